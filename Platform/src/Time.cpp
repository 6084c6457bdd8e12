/*
 * Converts between TimePoint and two text forms. The stored form is yyyy-MM-dd HH:mm:ss.SSS in UTC
 * with exactly millisecond precision; ISO 8601 has seconds, an optional fraction, and either Z or
 * a ±HH:mm offset. Both parsers go through readDateTime, which checks every field and yields
 * nanoseconds as __int128, and then through timePointFromNanoseconds, which truncates to the
 * clock's tick and returns nothing when the value does not fit. SystemClock reads the system
 * clock, while FixedClock returns a time that set and advance change under a mutex.
 */
#include "Platform/Time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace ledra {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Calendar fields of a UTC time; hour, minute and second are int64 because they come from a
// seconds count.
struct CivilTime {
    int year;
    unsigned month;
    unsigned day;
    int64_t hour;
    int64_t minute;
    int64_t second;
};

// Floors to the day first, so the time of day is never negative, even before the epoch; 3723 s
// into a day gives 01:02:03.
CivilTime civilTime(std::chrono::sys_time<milliseconds> time) {
    auto dayPoint = floor<days>(time);
    std::chrono::year_month_day date{dayPoint};
    auto secondsOfDay = floor<seconds>(time - dayPoint).count();
    return CivilTime{int(date.year()),    unsigned(date.month()),   unsigned(date.day()),
                     secondsOfDay / 3600, (secondsOfDay / 60) % 60, secondsOfDay % 60};
}

// Reads exactly `count` ASCII digits at `position`.
bool readDigits(std::string_view text, size_t position, size_t count, int64_t& value) {
    // Fails instead of reading past the end, and accepts no sign or space.
    if (position + count > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = position; i < position + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

// "yyyy-MM-dd?HH:mm:ss" at the start of text (separator `dateTimeSeparator`), as
// nanoseconds since the epoch of the UTC interpretation. Validates every field.
std::optional<__int128> readDateTime(std::string_view text, char dateTimeSeparator) {
    // Separators must sit at 4, 7, 10, 13 and 16, with digits everywhere else in the first 19
    // characters; anything after those 19 is left to the caller.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != dateTimeSeparator || text[13] != ':'
        || text[16] != ':') {
        return std::nullopt;
    }
    int64_t year, month, day, hour, minute, second;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) || !readDigits(text, 8, 2, day)
        || !readDigits(text, 11, 2, hour) || !readDigits(text, 14, 2, minute) || !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year(int(year)), std::chrono::month(unsigned(month)),
                                     std::chrono::day(unsigned(day))};
    // date.ok() rejects impossible days such as a 30th of February; hour 24 and second 60 are
    // rejected too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    int64_t dayCount = std::chrono::sys_days(date).time_since_epoch().count();
    // __int128 holds the nanosecond count of any four-digit year before timePointFromNanoseconds
    // narrows it.
    __int128 totalSeconds = __int128(dayCount) * 86400 + hour * 3600 + minute * 60 + second;
    return totalSeconds * 1'000'000'000;
}

// The time point for a nanosecond count, if the clock's duration can hold it.
std::optional<TimePoint> timePointFromNanoseconds(__int128 nanoseconds) {
    using Duration = TimePoint::duration;
    // Work in the clock's own tick unit.
    constexpr __int128 ticksPerSecond = Duration::period::den / Duration::period::num;
    static_assert(1'000'000'000 % ticksPerSecond == 0, "clock ticks coarser than expected");
    // Integer division truncates toward zero, so with microsecond ticks 1,999 ns becomes 1 tick
    // and -1,999 ns becomes -1 tick.
    __int128 ticks = nanoseconds / (1'000'000'000 / ticksPerSecond);
    // A count beyond the duration's representation gives nothing instead of wrapping.
    if (ticks < std::numeric_limits<Duration::rep>::min() || ticks > std::numeric_limits<Duration::rep>::max()) {
        return std::nullopt;
    }
    return TimePoint(Duration(static_cast<Duration::rep>(ticks)));
}

} // namespace

std::string formatStoredTime(TimePoint time) {
    // Floors rather than rounds to milliseconds, so formatting and then parsing returns the time
    // truncated to the millisecond.
    auto truncated = floor<milliseconds>(time);
    auto civil = civilTime(truncated);
    auto millisecond = (truncated - floor<seconds>(truncated)).count();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld", civil.year, civil.month,
                  civil.day, static_cast<long long>(civil.hour), static_cast<long long>(civil.minute),
                  static_cast<long long>(civil.second), static_cast<long long>(millisecond));
    return buffer;
}

std::optional<TimePoint> parseStoredTime(std::string_view text) {
    // Exactly 23 characters: 19 for date and time, the dot, then three millisecond digits; a
    // fraction of any other length fails.
    if (text.size() != 23 || text[19] != '.') {
        return std::nullopt;
    }
    auto base = readDateTime(text, ' ');
    int64_t millisecond;
    if (!base || !readDigits(text, 20, 3, millisecond)) {
        return std::nullopt;
    }
    return timePointFromNanoseconds(*base + __int128(millisecond) * 1'000'000);
}

// Whole seconds only, with the fraction floored away, always in UTC with Z.
std::string formatISO8601(TimePoint time) {
    auto civil = civilTime(floor<seconds>(time));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", civil.year, civil.month, civil.day,
                  static_cast<long long>(civil.hour), static_cast<long long>(civil.minute),
                  static_cast<long long>(civil.second));
    return buffer;
}

std::optional<TimePoint> parseISO8601(std::string_view text) {
    auto base = readDateTime(text, 'T');
    if (!base) {
        return std::nullopt;
    }
    __int128 nanoseconds = *base;
    // Index 19 is just past the seconds field.
    size_t position = 19;
    if (position < text.size() && text[position] == '.') {
        ++position;
        size_t digits = 0;
        int64_t fraction = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            // Digits past the ninth are consumed but ignored, so precision stops at nanoseconds;
            // the loop below then scales the fraction to nine digits, so .5 becomes 500,000,000
            // ns.
            if (digits < 9) {
                fraction = fraction * 10 + (text[position] - '0');
            }
            ++digits;
            ++position;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        for (size_t i = digits; i < 9; ++i) {
            fraction *= 10;
        }
        nanoseconds += fraction;
    }
    // After the fraction only Z or a six-character ±HH:mm may follow; an empty suffix or a
    // lowercase z fails.
    std::string_view zone = text.substr(position);
    if (zone == "Z") {
        return timePointFromNanoseconds(nanoseconds);
    }
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
        return std::nullopt;
    }
    int64_t offsetHours, offsetMinutes;
    if (!readDigits(zone, 1, 2, offsetHours) || !readDigits(zone, 4, 2, offsetMinutes) || offsetHours > 23
        || offsetMinutes > 59) {
        return std::nullopt;
    }
    // +02:00 gives 7,200 s, which the line below subtracts from the local time.
    __int128 offset = __int128(offsetHours * 3600 + offsetMinutes * 60) * 1'000'000'000;
    // Local time = UTC + offset, so UTC = local - offset.
    return timePointFromNanoseconds(zone[0] == '+' ? nanoseconds - offset : nanoseconds + offset);
}

std::optional<TimePoint> timePointFromSeconds(double seconds) {
    // Checked before any conversion: the bound keeps the microsecond count and its
    // nanosecond form inside int64.
    constexpr double limit = 9'223'372'036.0;
    if (!(seconds > -limit && seconds < limit)) {
        return std::nullopt;
    }
    // Rounds to the nearest microsecond, with halves going away from zero, before widening to
    // nanoseconds.
    auto micros = static_cast<int64_t>(std::llround(seconds * 1e6));
    return timePointFromNanoseconds(__int128(micros) * 1000);
}

std::optional<TimePoint> timePointFromUnix(int64_t seconds, int64_t nanoseconds) {
    // nanoseconds is added as given, so a value outside 0 to 999,999,999 shifts the result by that
    // amount.
    return timePointFromNanoseconds(__int128(seconds) * 1'000'000'000 + nanoseconds);
}

Clock::~Clock() = default;

TimePoint SystemClock::now() const { return std::chrono::system_clock::now(); }

FixedClock::FixedClock(TimePoint time) : time_(time) {}

TimePoint FixedClock::now() const {
    // The mutex serialises now, set and advance across threads.
    std::lock_guard lock(mutex_);
    return time_;
}

void FixedClock::set(TimePoint time) {
    std::lock_guard lock(mutex_);
    time_ = time;
}

void FixedClock::advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    time_ += by;
}

} // namespace ledra
