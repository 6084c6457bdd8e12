#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ledra {

// One top-level member of a JSON object as a single-pass reader leaves it. Numbers
// are kept as nlohmann::json keeps them: integers without sign in `unsignedInteger`,
// negative ones in `integer`, numbers with a fraction or an exponent, and integers
// outside 64 bits, in `real`.
struct JsonMember {
    enum class Kind { absent, null, boolean, integer, unsignedInteger, real, string, structured };
    Kind kind = Kind::absent;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double real = 0;
    std::string text; // Kind::string only
};

// Reads the JSON object `json` in one pass and sets values[i] to its member
// names[i]: the last one where a name repeats, `absent` where there is none, and
// only `structured` for an object or array. Returns false, leaving `values`
// unspecified, when `json` is not an object or not JSON as nlohmann::json::parse
// accepts it (a leading UTF-8 byte order mark is allowed, as there). `values` must
// be at least as long as `names`.
bool readJsonMembers(std::string_view json, std::span<const std::string_view> names, std::span<JsonMember> values);

} // namespace ledra
