#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ledra {

using TimePoint = std::chrono::system_clock::time_point;

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC with Latin digits. Sub-millisecond parts are
// dropped toward the past (also before 1970), so text order is time order.
std::string formatStoredTime(TimePoint time);

// Parses exactly the shape written by formatStoredTime; anything else gives nullopt.
std::optional<TimePoint> parseStoredTime(std::string_view text);

// "2025-01-31T23:30:00Z": UTC, letter Z, whole seconds (truncated toward the past).
std::string formatISO8601(TimePoint time);

// Accepts "yyyy-MM-ddTHH:mm:ss" with an optional fraction and either "Z" or a
// "+hh:mm"/"-hh:mm" offset. Anything else gives nullopt.
std::optional<TimePoint> parseISO8601(std::string_view text);

// The time `seconds` after 1970-01-01 00:00 UTC, to the microsecond; nullopt when
// not finite or outside what a TimePoint holds (about 1677 to 2262).
std::optional<TimePoint> timePointFromSeconds(double seconds);

// The time `seconds` plus `nanoseconds` after 1970-01-01 00:00 UTC; nullopt when
// outside what a TimePoint holds.
std::optional<TimePoint> timePointFromUnix(int64_t seconds, int64_t nanoseconds = 0);

// Source of the current time; injectable so that code that looks at the clock can be tested.
struct Clock {
    virtual ~Clock();
    virtual TimePoint now() const = 0;
};

struct SystemClock : Clock {
    TimePoint now() const override;
};

// A clock that stands still until set() is called. Safe to use from several threads.
struct FixedClock : Clock {
    explicit FixedClock(TimePoint time);
    TimePoint now() const override;
    void set(TimePoint time);
    // Moves the clock forward (or back, for a negative duration).
    void advance(std::chrono::milliseconds by);

private:
    mutable std::mutex mutex_;
    TimePoint time_;
};

} // namespace ledra
