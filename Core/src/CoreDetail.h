#pragma once

// Helpers shared by the Core sources: text hashing under canonical equivalence,
// hash combining, time point text and strict reads
// of nested values with the path of the failing value in the error text.

#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Platform/Time.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledra::core_detail {

using ledra::textEqual;

std::size_t hashText(std::string_view text);

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

inline void hashInto(std::size_t& seed, const std::string& text) { hashCombine(seed, hashText(text)); }
inline void hashInto(std::size_t& seed, const std::optional<std::string>& text) {
    hashCombine(seed, text ? 1u : 0u);
    if (text) {
        hashCombine(seed, hashText(*text));
    }
}
template <class T>
void hashInto(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

// ISO 8601 in UTC with Z; a fraction of a second (up to nanoseconds, trailing
// zeros dropped) only when the time has one.
std::string formatTime(TimePoint time);
std::optional<TimePoint> parseTime(std::string_view text);

using ledra::dumpCompact;
// Parses JSON text; malformed text raises JsonDecodeError.
nlohmann::json parseText(std::string_view text);

// Runs body, prefixing the text of a JsonDecodeError it raises with path.
template <class Body>
auto withPath(const std::string& path, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const JsonDecodeError& error) {
        throw JsonDecodeError(path + ": " + error.what());
    }
}

template <class J>
TimePoint requireTime(const J& object, std::string_view key) {
    std::string text = requireString(object, key);
    auto time = parseTime(text);
    if (!time) {
        throw JsonDecodeError("key \"" + std::string(key) + "\": \"" + text + "\" is not an ISO 8601 point in time");
    }
    return *time;
}

// A required string whose text must be one of an enumeration's raw values.
template <class Enum, class J, class Parse>
Enum requireEnumText(const J& object, std::string_view key, Parse parse, std::string_view what) {
    std::string text = requireString(object, key);
    auto value = parse(text);
    if (!value) {
        throw JsonDecodeError("key \"" + std::string(key) + "\": unknown " + std::string(what) + " \"" + text + "\"");
    }
    return *value;
}

// A single JSON string that must be one of an enumeration's raw values.
template <class Enum, class J, class Parse>
Enum enumFromJsonString(const J& json, Parse parse, std::string_view what) {
    if (!json.is_string()) {
        throw JsonDecodeError(std::string(what) + ": expected a string, found " + json.type_name());
    }
    std::string text = json.template get<std::string>();
    auto value = parse(text);
    if (!value) {
        throw JsonDecodeError("unknown " + std::string(what) + " \"" + text + "\"");
    }
    return *value;
}

// Decodes each element of a required array with decode, naming key[index] on failure.
template <class T, class J, class Decode>
std::vector<T> requireList(const J& object, std::string_view key, Decode decode) {
    const J& array = requireArray(object, key);
    std::vector<T> result;
    result.reserve(array.size());
    std::size_t index = 0;
    for (const auto& element : array) {
        result.push_back(
            withPath(std::string(key) + "[" + std::to_string(index) + "]", [&] { return decode(element); }));
        ++index;
    }
    return result;
}

// Decodes a required nested object with decode, naming key on failure.
template <class J, class Decode>
auto requireNested(const J& object, std::string_view key, Decode decode) {
    const J& value = requireObjectAt(object, key);
    return withPath(std::string(key), [&] { return decode(value); });
}

} // namespace ledra::core_detail
