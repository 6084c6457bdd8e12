/*
 * Tests the time helpers. The stored-text format is UTC with milliseconds, floored toward the
 * past, and its parser is strict. The other helpers are ISO 8601 formatting and parsing with
 * offsets, and the fixed and system clocks. fromNanoseconds builds each TimePoint from a signed
 * count since 1970, so times before and after the epoch are written the same way. The round-trip
 * and ordering tests only hold because formatting floors rather than truncates, which is why
 * negative counts recur in every group.
 */
#include "Platform/Time.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ledra;
using namespace std::chrono;

namespace {

// Turns a signed nanosecond count since 1970 into the clock's own duration; a negative count is a
// time before the epoch.
TimePoint fromNanoseconds(int64_t ns) { return TimePoint(duration_cast<TimePoint::duration>(nanoseconds(ns))); }

} // namespace

// Formatting floors to the millisecond. 999,999 ns is still inside the first millisecond, so it
// shows .000. -1 ns floors to -1 ms, the last millisecond of the previous day. -1,000,001 ns
// floors to -2 ms, so it shows .998.
TEST(StoredTime, FormatsInUTCAndTruncatesTowardThePast) {
    struct Case {
        int64_t nanosecondsSinceEpoch;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00.000"},
        {999'999, "1970-01-01 00:00:00.000"},
        {1'999'999, "1970-01-01 00:00:00.001"},
        {-1, "1969-12-31 23:59:59.999"},
        {-1'000'000, "1969-12-31 23:59:59.999"},
        {-1'000'001, "1969-12-31 23:59:59.998"},
        {-86'400'000'000'000, "1969-12-31 00:00:00.000"},
        {1'767'223'800'123'999'999, "2025-12-31 23:30:00.123"},
        {951'782'400'000'000'000, "2000-02-29 00:00:00.000"},
    };
    for (const auto& c : cases) {
        // The nanosecond count is streamed into the failure message so a failing row can be told
        // apart.
        EXPECT_EQ(formatStoredTime(fromNanoseconds(c.nanosecondsSinceEpoch)), c.text) << c.nanosecondsSinceEpoch;
    }
}

// Formatting then parsing gives back the time floored to whole milliseconds, because the text
// keeps only three fraction digits. The samples include sub-millisecond negatives and times far on
// each side of 1970.
TEST(StoredTime, RoundTripsToTheMillisecond) {
    const int64_t samples[] = {0,
                               1,
                               -1,
                               123'456'789,
                               -123'456'789,
                               -2'208'988'800'000'000'001,
                               1'767'223'800'123'999'999,
                               4'102'444'799'999'999'999};
    for (int64_t ns : samples) {
        TimePoint time = fromNanoseconds(ns);
        auto parsed = parseStoredTime(formatStoredTime(time));
        ASSERT_TRUE(parsed.has_value()) << ns;
        // floor is used, not duration_cast, because -1 ns must come back as -1 ms, not as 0.
        EXPECT_EQ(*parsed, floor<milliseconds>(time)) << ns;
    }
}

// EXPECT_LT compares the std::string texts lexicographically. Fixed-width, zero-padded fields make
// that the same as time order.
TEST(StoredTime, TextOrderIsTimeOrder) {
    // Includes times on both sides of 1970, where naive truncation toward zero breaks order.
    std::vector<int64_t> ns = {-86'400'000'000'001, -1'000'001, -1, 0, 1'000'000, 1'767'223'800'000'000'000};
    for (size_t i = 1; i < ns.size(); ++i) {
        EXPECT_LT(formatStoredTime(fromNanoseconds(ns[i - 1])), formatStoredTime(fromNanoseconds(ns[i])));
    }
}

// Only the exact form YYYY-MM-DD HH:MM:SS.mmm is accepted. Rejected: a wrong number of fraction
// digits, a T separator, a zone suffix, leading space, unpadded fields, an impossible month or
// day, hour 24, minute or second 60, and a sign in the year. A date the clock cannot hold is
// rejected as well.
TEST(StoredTime, ParsingIsStrict) {
    const char* rejected[] = {
        "",
        "2025-01-31 23:30:00",
        "2025-01-31 23:30:00.12",
        "2025-01-31 23:30:00.1234",
        "2025-01-31T23:30:00.123",
        "2025-01-31 23:30:00.123Z",
        " 2025-01-31 23:30:00.123",
        "2025-1-31 23:30:00.1234",
        "2025-13-01 00:00:00.000",
        "2025-02-29 00:00:00.000",
        "2025-04-31 00:00:00.000",
        "2025-01-00 00:00:00.000",
        "2025-01-31 24:00:00.000",
        "2025-01-31 23:60:00.000",
        "2025-01-31 23:59:60.000",
        "2025-01-31 23:59:5x.000",
        "+025-01-31 23:59:59.000",
        "9999-12-31 23:59:59.999", // beyond the clock's range
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(parseStoredTime(text).has_value()) << text;
    }
    // A leap day in a leap year parses, which is the counterpart of the rejected leap day in a
    // common year.
    EXPECT_TRUE(parseStoredTime("2024-02-29 12:00:00.000").has_value());
}

// The fraction is dropped, not rounded, so 999 ms stays in the same second. -1 ns floors into the
// last second before the epoch.
TEST(ISO8601, FormatsWholeSecondsInUTC) {
    EXPECT_EQ(formatISO8601(fromNanoseconds(1'738'366'200'999'000'000)), "2025-01-31T23:30:00Z");
    EXPECT_EQ(formatISO8601(fromNanoseconds(-1)), "1969-12-31T23:59:59Z");
}

// An offset is subtracted to reach UTC: 00:30 at +01:00 and 18:00 at -05:30 are both 23:30Z. A
// fraction of any length is read, with digits past the ninth ignored.
TEST(ISO8601, ParsesOffsetsAndFractions) {
    struct Case {
        const char* text;
        int64_t expectedNanoseconds;
    };
    const Case cases[] = {
        {"2025-01-31T23:30:00Z", 1'738'366'200'000'000'000},
        {"2025-02-01T00:30:00+01:00", 1'738'366'200'000'000'000},
        {"2025-01-31T18:00:00-05:30", 1'738'366'200'000'000'000},
        {"2025-01-31T23:30:00.5Z", 1'738'366'200'500'000'000},
        {"2025-01-31T23:30:00.123456789123Z", 1'738'366'200'123'456'789},
        {"1969-12-31T23:59:59.999Z", -1'000'000},
    };
    for (const auto& c : cases) {
        auto parsed = parseISO8601(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, fromNanoseconds(c.expectedNanoseconds)) << c.text;
    }
    // Rejected: no zone, a space for T, a dot with no digits, an offset without a colon, an offset
    // hour of 24, missing seconds, a lowercase z and trailing characters.
    const char* rejected[] = {"2025-01-31T23:30:00",      "2025-01-31 23:30:00Z",      "2025-01-31T23:30:00.Z",
                              "2025-01-31T23:30:00+0100", "2025-01-31T23:30:00+24:00", "2025-01-31T23:30Z",
                              "2025-01-31T23:30:00z",     "2025-01-31T23:30:00ZZ"};
    for (const char* text : rejected) {
        EXPECT_FALSE(parseISO8601(text).has_value()) << text;
    }
}

// FixedClock is read through a Clock reference, advance adds to the held time, and set is called
// from another thread. join orders that write before the next read.
TEST(Clocks, FixedClockIsSettableAcrossThreads) {
    FixedClock clock(fromNanoseconds(0));
    const Clock& asClock = clock;
    EXPECT_EQ(asClock.now(), fromNanoseconds(0));
    clock.advance(milliseconds(1500));
    EXPECT_EQ(formatStoredTime(clock.now()), "1970-01-01 00:00:01.500");
    std::thread writer([&] { clock.set(fromNanoseconds(86'400'000'000'000)); });
    writer.join();
    EXPECT_EQ(formatISO8601(clock.now()), "1970-01-02T00:00:00Z");

    // SystemClock follows system_clock, so its reading is no earlier than one taken just before
    // it.
    SystemClock system;
    auto before = system_clock::now();
    EXPECT_LE(before, system.now());
}
