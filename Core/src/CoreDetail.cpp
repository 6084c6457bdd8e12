#include "CoreDetail.h"

#include "Platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace ledra::core_detail {

namespace {

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

bool textEqual(std::string_view a, std::string_view b)
{
    if (a == b) {
        return true;
    }
    if (isASCII(a) && isASCII(b)) {
        return false;
    }
    return equalNFC(a, b);
}

bool textEqual(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || textEqual(std::string_view(*a), std::string_view(*b));
}

bool textEqual(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return textEqual(x, y); });
}

std::size_t hashText(std::string_view text)
{
    if (isASCII(text)) {
        return std::hash<std::string_view>{}(text);
    }
    return std::hash<std::string>{}(toNFC(text));
}

std::string formatTime(TimePoint time)
{
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(time);
    auto fraction = duration_cast<nanoseconds>(time - seconds).count();
    std::string text = formatISO8601(seconds);
    if (fraction == 0) {
        return text;
    }
    std::string digits = std::to_string(fraction);
    digits.insert(0, 9 - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
    }
    // formatISO8601 always ends with "Z".
    text.insert(text.size() - 1, "." + digits);
    return text;
}

std::optional<TimePoint> parseTime(std::string_view text)
{
    // The fraction of a second may only follow the seconds; parseISO8601 reads it
    // to the nanosecond (finer digits are dropped).
    return parseISO8601(text);
}

std::string dumpCompact(const nlohmann::ordered_json& json)
{
    // Invalid UTF-8 in a text is written as U+FFFD instead of failing.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::json parseText(std::string_view text)
{
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        throw JsonDecodeError(std::string("malformed JSON: ") + error.what());
    }
}

} // namespace ledra::core_detail
