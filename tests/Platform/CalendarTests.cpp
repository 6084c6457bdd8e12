#include "Platform/Calendar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ledra;
using namespace std::chrono;

namespace {

TimePoint utc(const char* iso) {
    auto parsed = parseISO8601(iso);
    if (!parsed) {
        throw std::invalid_argument(iso);
    }
    return *parsed;
}

} // namespace

TEST(BerlinCalendar, ComponentsAcrossDaylightSavingAndNewYear) {
    struct Case {
        const char* instant;
        DateComponents expected;
        const char* dayKey;
    };
    const Case cases[] = {
        // Spring forward on 2025-03-30 at 01:00 UTC: 02:00 CET becomes 03:00 CEST.
        {"2025-03-29T22:59:59.999Z", {2025, 3, 29, 23, 59, 59, 999}, "2025-03-29"},
        {"2025-03-29T23:00:00Z", {2025, 3, 30, 0, 0, 0, 0}, "2025-03-30"},
        {"2025-03-30T00:59:59Z", {2025, 3, 30, 1, 59, 59, 0}, "2025-03-30"},
        {"2025-03-30T01:00:00Z", {2025, 3, 30, 3, 0, 0, 0}, "2025-03-30"},
        {"2025-03-30T21:59:59Z", {2025, 3, 30, 23, 59, 59, 0}, "2025-03-30"},
        {"2025-03-30T22:00:00Z", {2025, 3, 31, 0, 0, 0, 0}, "2025-03-31"},
        // Fall back on 2025-10-26 at 01:00 UTC: 03:00 CEST becomes 02:00 CET.
        {"2025-10-25T21:59:59Z", {2025, 10, 25, 23, 59, 59, 0}, "2025-10-25"},
        {"2025-10-25T22:00:00Z", {2025, 10, 26, 0, 0, 0, 0}, "2025-10-26"},
        {"2025-10-26T00:59:59Z", {2025, 10, 26, 2, 59, 59, 0}, "2025-10-26"},
        {"2025-10-26T01:00:00Z", {2025, 10, 26, 2, 0, 0, 0}, "2025-10-26"},
        {"2025-10-26T22:59:59Z", {2025, 10, 26, 23, 59, 59, 0}, "2025-10-26"},
        {"2025-10-26T23:00:00Z", {2025, 10, 27, 0, 0, 0, 0}, "2025-10-27"},
        // New Year's Eve: 23:30 UTC is already next year in Berlin.
        {"2025-12-31T22:59:59.999Z", {2025, 12, 31, 23, 59, 59, 999}, "2025-12-31"},
        {"2025-12-31T23:00:00Z", {2026, 1, 1, 0, 0, 0, 0}, "2026-01-01"},
        {"2025-12-31T23:30:00Z", {2026, 1, 1, 0, 30, 0, 0}, "2026-01-01"},
        {"1969-12-31T23:30:00.000Z", {1970, 1, 1, 0, 30, 0, 0}, "1970-01-01"},
    };
    const Calendar berlin = Calendar::berlin();
    for (const auto& c : cases) {
        TimePoint time = utc(c.instant);
        EXPECT_EQ(berlin.components(time), c.expected) << c.instant;
        EXPECT_EQ(berlin.dayKey(time), c.dayKey) << c.instant;
    }
}

TEST(BerlinCalendar, DayAndYearBoundaries) {
    struct Case {
        const char* instant;
        const char* startOfDay;
        const char* startOfNextDay; // addingDays(1, startOfDay)
    };
    const Case cases[] = {
        {"2025-03-30T12:00:00Z", "2025-03-29T23:00:00Z", "2025-03-30T22:00:00Z"}, // 23-hour day
        {"2025-10-26T12:00:00Z", "2025-10-25T22:00:00Z", "2025-10-26T23:00:00Z"}, // 25-hour day
        {"2025-12-31T23:30:00Z", "2025-12-31T23:00:00Z", "2026-01-01T23:00:00Z"},
        {"2025-12-31T22:30:00Z", "2025-12-30T23:00:00Z", "2025-12-31T23:00:00Z"},
        {"2024-02-28T23:00:00Z", "2024-02-28T23:00:00Z", "2024-02-29T23:00:00Z"},
    };
    const Calendar berlin = Calendar::berlin();
    for (const auto& c : cases) {
        TimePoint start = berlin.startOfDay(utc(c.instant));
        EXPECT_EQ(start, utc(c.startOfDay)) << c.instant;
        EXPECT_EQ(berlin.addingDays(1, start), utc(c.startOfNextDay)) << c.instant;
        EXPECT_EQ(berlin.addingDays(-1, utc(c.startOfNextDay)), start) << c.instant;
    }
    EXPECT_EQ(berlin.date(2026, 1, 1), utc("2025-12-31T23:00:00Z"));
    EXPECT_EQ(berlin.date(2025, 12, 31, 23, 59, 59), utc("2025-12-31T22:59:59Z"));
    EXPECT_EQ(berlin.date(2025, 7, 1, 12), utc("2025-07-01T10:00:00Z"));
}

TEST(BerlinCalendar, AddingDaysKeepsTheWallClockAcrossDaylightSaving) {
    const Calendar berlin = Calendar::berlin();
    // Noon before each change to noon after it.
    EXPECT_EQ(berlin.addingDays(1, utc("2025-03-29T11:00:00Z")), utc("2025-03-30T10:00:00Z"));
    EXPECT_EQ(berlin.addingDays(1, utc("2025-10-25T10:00:00Z")), utc("2025-10-26T11:00:00Z"));
    // 14 payment days across the spring change, and a month's worth back across the autumn one.
    EXPECT_EQ(berlin.dayKey(berlin.addingDays(14, berlin.date(2025, 3, 20))), "2025-04-03");
    EXPECT_EQ(berlin.components(berlin.addingDays(14, berlin.date(2025, 3, 20))).hour, 0);
    EXPECT_EQ(berlin.addingDays(-31, berlin.date(2025, 11, 15, 9)), berlin.date(2025, 10, 15, 9));
    EXPECT_EQ(berlin.dayKey(berlin.addingDays(1, utc("2025-12-31T12:00:00Z"))), "2026-01-01");
}

TEST(BerlinCalendar, LocalTimesInTheGapAndTheOverlap) {
    const Calendar berlin = Calendar::berlin();
    // 02:30 does not exist on 2025-03-30; it is read with the winter offset (03:30 CEST).
    EXPECT_EQ(berlin.date(2025, 3, 30, 2, 30), utc("2025-03-30T01:30:00Z"));
    // 02:30 happens twice on 2025-10-26; the first occurrence is meant.
    EXPECT_EQ(berlin.date(2025, 10, 26, 2, 30), utc("2025-10-26T00:30:00Z"));
    // Out-of-range fields roll over.
    EXPECT_EQ(berlin.date(2025, 13, 1), berlin.date(2026, 1, 1));
}

TEST(Calendars, ZonesAreExplicitAndUnknownZonesFail) {
    Calendar utcCalendar("UTC");
    EXPECT_EQ(utcCalendar.dayKey(utc("2025-12-31T23:30:00Z")), "2025-12-31");
    Calendar tokyo("Asia/Tokyo");
    EXPECT_EQ(tokyo.components(utc("2025-12-31T15:00:00Z")).year, 2026);
    EXPECT_EQ(tokyo.timeZoneId(), "Asia/Tokyo");
    EXPECT_THROW(Calendar("Europe/Atlantis"), CalendarError);
    // Beyond what a time point can hold: an error, not a wrapped value.
    EXPECT_THROW(tokyo.date(300000, 1, 1), CalendarError);
    EXPECT_THROW(tokyo.addingDays(200 * 366, utc("2200-01-01T00:00:00Z")), CalendarError);

    Calendar copy = tokyo;
    copy = Calendar::berlin();
    EXPECT_EQ(copy.timeZoneId(), "Europe/Berlin");
    EXPECT_EQ(tokyo.timeZoneId(), "Asia/Tokyo");
}

TEST(Calendars, OneCalendarServesManyThreads) {
    const Calendar berlin = Calendar::berlin();
    const TimePoint base = utc("2025-01-01T11:00:00Z");
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int day = 0; day < 400; ++day) {
                TimePoint time = berlin.addingDays(day, base);
                auto parts = berlin.components(time);
                if (parts.hour != 12 || berlin.date(parts.year, parts.month, parts.day, 12) != time) {
                    ++mismatches;
                }
                (void)t;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}
