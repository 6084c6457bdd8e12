/*
 * Implements the column readers. Each one looks the column up by name and then converts according
 * to the value's storage class. Text and number conversions copy SQLite's rules, and date text is
 * parsed by hand into UTC seconds plus nanoseconds. The optional readers wrap these so that a NULL
 * or missing column can be told apart from a value that fails to read.
 */
#include "RowReading.h"

#include "SarvoGraph/MigrationLock.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

namespace ledra::graph::rows {

namespace {

// Reads exactly count ASCII digits starting at position at; a short text, a sign or a blank gives
// false. Example: "1999" at 0 with count 4 gives 1999.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::string realText(double value) {
    // SQLite writes a REAL as "%!.15g": fifteen significant digits, ".0" for whole numbers.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Example: 3.0 prints as "3" and becomes "3.0". 2.5 and "1e+20" are kept as they are, and
    // "inf" and "nan" get no suffix.
    if (std::isfinite(value) && text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// SQLite's text-to-number conversion: the longest numeric prefix after blanks, else 0.
double textNumber(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    text.remove_prefix(start);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Without a digit or point after the sign the result is 0. from_chars stops at the first
    // non-numeric byte, so "  -12.5kg" gives -12.5, while "abc" and the out-of-range "1e999" give
    // 0.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) return 0;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return 0;
    return negative ? -value : value;
}

} // namespace

// The date part sits at fixed positions; the optional time part is walked with at as a cursor. Any
// bytes left after the last accepted piece reject the whole text.
std::optional<TimePoint> parseDateText(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() < 10 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-'
        || !digits(text, 8, 2, d)) {
        return std::nullopt;
    }
    std::size_t at = 10;
    int64_t nanos = 0;
    // A time needs at least hours and minutes, so "2024-05-01T10" is rejected.
    if (at < text.size() && (text[at] == ' ' || text[at] == 'T')) {
        if (!digits(text, at + 1, 2, h) || at + 3 >= text.size() || text[at + 3] != ':'
            || !digits(text, at + 4, 2, mi)) {
            return std::nullopt;
        }
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!digits(text, at + 1, 2, s)) return std::nullopt;
            at += 3;
            if (at < text.size() && text[at] == '.') {
                ++at;
                std::size_t first = at;
                // Fraction digits are scaled down from tenths of a second. Past nine digits the
                // scale reaches 0, so extra digits are accepted but ignored. Example: ".25" gives
                // 250,000,000 ns.
                int64_t scale = 100'000'000;
                while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
                    nanos += (text[at] - '0') * scale;
                    scale /= 10;
                    ++at;
                }
                if (at == first) return std::nullopt;
            }
        }
        // A trailing Z is accepted only after a time, so "2024-05-01Z" fails the final check.
        if (at < text.size() && text[at] == 'Z') ++at;
    }
    if (at != text.size()) return std::nullopt;
    year_month_day day{year(y), month(static_cast<unsigned>(mo)), std::chrono::day(static_cast<unsigned>(d))};
    // day.ok() rejects impossible dates such as 2023-02-29; the time fields are range-checked by
    // hand, so a seconds value of 60 fails.
    if (!day.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    // Whole seconds never overflow here; the clock's own range is checked last.
    int64_t wholeSeconds = sys_days(day).time_since_epoch().count() * int64_t{86400} + h * 3600 + mi * 60 + s;
    return timePointFromUnix(wholeSeconds, nanos);
}

std::optional<std::string> text(const sql::Row& row, std::string_view column) {
    const sql::Value* value = row.find(column);
    if (!value) return std::nullopt;
    switch (value->type()) {
    case sql::Value::Type::null: return std::nullopt;
    case sql::Value::Type::integer: return std::to_string(value->asInt64());
    case sql::Value::Type::real: return realText(value->asDouble());
    case sql::Value::Type::text:
    case sql::Value::Type::blob: return value->asBytes();
    }
    return std::nullopt;
}

// Numbers are read as seconds since 1970 through a double; NULL and BLOB give nullopt.
std::optional<TimePoint> date(const sql::Row& row, std::string_view column) {
    const sql::Value* value = row.find(column);
    if (!value) return std::nullopt;
    switch (value->type()) {
    case sql::Value::Type::integer:
    case sql::Value::Type::real: {
        return timePointFromSeconds(value->asDouble());
    }
    case sql::Value::Type::text: return parseDateText(value->asText());
    default: return std::nullopt;
    }
}

// Blobs convert like text and never give nullopt: a blob holding "42" reads as 42, and one holding
// no number reads as 0.
std::optional<double> number(const sql::Row& row, std::string_view column) {
    const sql::Value* value = row.find(column);
    if (!value) return std::nullopt;
    switch (value->type()) {
    case sql::Value::Type::integer:
    case sql::Value::Type::real: return value->asDouble();
    case sql::Value::Type::text:
    case sql::Value::Type::blob: return textNumber(value->asBytes());
    case sql::Value::Type::null: return std::nullopt;
    }
    return std::nullopt;
}

// The missing-or-NULL check runs first, so those cases give an engaged outer optional; only a
// present value that text() cannot read gives nullopt.
std::optional<std::optional<std::string>> optionalText(const sql::Row& row, std::string_view column) {
    const sql::Value* value = row.find(column);
    if (!value || value->isNull()) return std::optional<std::string>();
    return text(row, column);
}

// Example: "yesterday" gives nullopt and fails the row, while NULL gives an engaged empty value.
std::optional<std::optional<TimePoint>> optionalDate(const sql::Row& row, std::string_view column) {
    const sql::Value* value = row.find(column);
    if (!value || value->isNull()) return std::optional<TimePoint>();
    auto parsed = date(row, column);
    if (!parsed) return std::nullopt;
    return std::optional<TimePoint>(*parsed);
}

// Unlike the other optional forms this is a plain optional: NULL and a missing column both give
// nullopt, exactly as number() does.
std::optional<double> optionalNumber(const sql::Row& row, std::string_view column) { return number(row, column); }

sql::Value dateValue(TimePoint date) { return sql::Value(formatStoredTime(date)); }

sql::Value dateValue(const std::optional<TimePoint>& date) { return date ? dateValue(*date) : sql::Value(); }

void prepareConnection(sql::Connection& connection) { setBusyTimeout(connection); }

} // namespace ledra::graph::rows
