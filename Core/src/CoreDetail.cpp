/*
 * Implements the shared Core helpers. Text hashing here agrees with equality under canonical
 * equivalence. It also produces the ISO 8601 text used by every JSON time field, and turns
 * nlohmann parse errors into JsonDecodeError.
 */
#include "CoreDetail.h"

#include "Platform/Format.h"
#include "Platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace ledra::core_detail {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

// ASCII text is already in NFC, and std::hash gives the same value for a string and a string_view
// of equal characters, so the fast path and the normalised path agree. Canonically equivalent
// texts, which compare equal, hash equal.
std::size_t hashText(std::string_view text) {
    if (isASCII(text)) {
        return std::hash<std::string_view>{}(text);
    }
    return std::hash<std::string>{}(toNFC(text));
}

std::string formatTime(TimePoint time) {
    using namespace std::chrono;
    // floor rather than truncation keeps the fraction non-negative for times before the epoch.
    auto seconds = floor<std::chrono::seconds>(time);
    auto fraction = duration_cast<nanoseconds>(time - seconds).count();
    std::string text = formatISO8601(seconds);
    if (fraction == 0) {
        return text;
    }
    // Example: 23:30:00.25 gives 250000000 nanoseconds, padded to nine digits, trimmed to "25",
    // then placed before the Z.
    std::string digits = zeroPadded(fraction, 9);
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
    }
    // formatISO8601 always ends with "Z".
    text.insert(text.size() - 1, "." + digits);
    return text;
}

std::optional<TimePoint> parseTime(std::string_view text) {
    // The fraction of a second may only follow the seconds; parseISO8601 reads it
    // to the nanosecond (finer digits are dropped).
    return parseISO8601(text);
}

// Only parse errors are translated.
nlohmann::json parseText(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        throw JsonDecodeError(std::string("malformed JSON: ") + error.what());
    }
}

} // namespace ledra::core_detail
