/*
 * Reads typed values out of parsed JSON objects and reports every failure as a JsonDecodeError
 * that names the key or the caller's context. It also writes compact JSON text. The public readers
 * go through the json_detail helpers: requireKey for required members, where a missing member, a
 * null value or a non-object parent throws, and findValue for optional ones, where a missing or
 * null member gives nullptr but a non-object parent still throws. Integers pass through toInt64.
 * Every reader is templated on the JSON type, so nlohmann::json and nlohmann::ordered_json share
 * one code path, while hasValue and jsonTextArray report bad input by returning false or nullopt
 * rather than throwing.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// Strict reads over nlohmann::json and nlohmann::ordered_json. Every failure throws
// JsonDecodeError whose text names the key (or the context given).
class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compact JSON text (no white space). Invalid UTF-8 in a text is written as U+FFFD
// instead of failing.
inline std::string dumpCompact(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace json_detail {

template <class J>
const char* typeName(const J& value) {
    return value.type_name();
}

template <class J>
[[noreturn]] void throwWrongType(std::string_view key, std::string_view expected, const J& value) {
    throw JsonDecodeError("key \"" + std::string(key) + "\": expected " + std::string(expected) + ", found "
                          + typeName(value));
}

template <class J>
const J& requireKey(const J& object, std::string_view key) {
    // A non-object parent is an error here, unlike in hasValue, so a required member looked up
    // under an array or a number is reported with its key.
    if (!object.is_object()) {
        throw JsonDecodeError("key \"" + std::string(key) + "\": enclosing value is not an object");
    }
    auto it = object.find(key);
    if (it == object.end()) {
        throw JsonDecodeError("missing key \"" + std::string(key) + "\"");
    }
    // A present null counts as a failure for required reads, so {"a": null} fails with a message
    // about the null rather than about the type.
    if (it->is_null()) {
        throw JsonDecodeError("key \"" + std::string(key) + "\": value is null");
    }
    return *it;
}

template <class J>
const J* findValue(const J& object, std::string_view key) {
    if (!object.is_object()) {
        throw JsonDecodeError("key \"" + std::string(key) + "\": enclosing value is not an object");
    }
    auto it = object.find(key);
    // Missing and null are treated alike here, which is how every optional reader maps both to
    // nullopt.
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

template <class J>
int64_t toInt64(const J& value, std::string_view key) {
    // nlohmann stores parsed non-negative integers as unsigned, so this is the usual branch.
    // 9223372036854775808 (2^63) exceeds the int64 maximum and is rejected instead of wrapping to
    // a negative value.
    if (value.is_number_unsigned()) {
        auto u = value.template get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw JsonDecodeError("key \"" + std::string(key) + "\": integer out of range");
        }
        return static_cast<int64_t>(u);
    }
    // Reached for negative integers. Floating-point numbers fail both checks, so 1.0 is rejected
    // even though it is whole.
    if (value.is_number_integer()) {
        return value.template get<int64_t>();
    }
    // throwWrongType is [[noreturn]], so the function needs no return after it.
    throwWrongType(key, "an integer", value);
}

} // namespace json_detail

template <class J>
const J& requireObject(const J& value, std::string_view context) {
    if (!value.is_object()) {
        throw JsonDecodeError(std::string(context) + ": expected an object, found " + value.type_name());
    }
    return value;
}

// Present and not null.
template <class J>
bool hasValue(const J& object, std::string_view key) {
    // Unlike the require and optional readers, a non-object parent answers false here instead of
    // throwing.
    if (!object.is_object()) {
        return false;
    }
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

template <class J>
std::string requireString(const J& object, std::string_view key) {
    const J& value = json_detail::requireKey(object, key);
    if (!value.is_string()) {
        json_detail::throwWrongType(key, "a string", value);
    }
    return value.template get<std::string>();
}

// Missing or null -> nullopt; any other non-string -> error.
template <class J>
std::optional<std::string> optionalString(const J& object, std::string_view key) {
    const J* value = json_detail::findValue(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        json_detail::throwWrongType(key, "a string", *value);
    }
    return value->template get<std::string>();
}

// Integer JSON numbers only (no fractions, strings or bools), within int64.
template <class J>
int64_t requireInt64(const J& object, std::string_view key) {
    return json_detail::toInt64(json_detail::requireKey(object, key), key);
}

template <class J>
std::optional<int64_t> optionalInt64(const J& object, std::string_view key) {
    const J* value = json_detail::findValue(object, key);
    if (!value) {
        return std::nullopt;
    }
    return json_detail::toInt64(*value, key);
}

template <class J>
int64_t requireInt64InRange(const J& object, std::string_view key, int64_t min, int64_t max) {
    // min and max are inclusive: with 1...12, both 1 and 12 pass, while 13 throws with "13 is
    // outside 1...12".
    int64_t value = requireInt64(object, key);
    if (value < min || value > max) {
        throw JsonDecodeError("key \"" + std::string(key) + "\": " + std::to_string(value) + " is outside "
                              + std::to_string(min) + "..." + std::to_string(max));
    }
    return value;
}

template <class J>
bool requireBool(const J& object, std::string_view key) {
    const J& value = json_detail::requireKey(object, key);
    if (!value.is_boolean()) {
        json_detail::throwWrongType(key, "a boolean", value);
    }
    return value.template get<bool>();
}

template <class J>
std::optional<bool> optionalBool(const J& object, std::string_view key) {
    const J* value = json_detail::findValue(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        json_detail::throwWrongType(key, "a boolean", *value);
    }
    return value->template get<bool>();
}

template <class J>
const J& requireArray(const J& object, std::string_view key) {
    const J& value = json_detail::requireKey(object, key);
    if (!value.is_array()) {
        json_detail::throwWrongType(key, "an array", value);
    }
    return value;
}

template <class J>
const J& requireObjectAt(const J& object, std::string_view key) {
    const J& value = json_detail::requireKey(object, key);
    if (!value.is_object()) {
        json_detail::throwWrongType(key, "an object", value);
    }
    return value;
}

// The texts of a JSON array of texts (as the invoice lines store their URN lists);
// nothing when the text is absent, is not JSON or is not an array holding only texts.
inline std::optional<std::vector<std::string>> jsonTextArray(const std::optional<std::string>& json) {
    if (!json) return std::nullopt;
    // With exceptions off, malformed text parses to a discarded value, which is not an array, so
    // bad JSON ends as nullopt instead of throwing.
    const nlohmann::json document = nlohmann::json::parse(*json, nullptr, /*allow_exceptions=*/false);
    if (!document.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(document.size());
    for (const nlohmann::json& element : document) {
        // One non-text element voids the whole list: ["a", 1] gives nullopt, not ["a"]. An empty
        // array gives an empty vector.
        if (!element.is_string()) return std::nullopt;
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

} // namespace ledra
