/*
 * Checks Calendar, which converts between UTC time points and local date components in one named
 * time zone. It is tested against fixed Berlin cases around daylight-saving changes and year ends,
 * against ICU GregorianCalendar fields across several zones and centuries, and from many threads
 * at once. The utc helper parses ISO 8601 text and throws on text parseISO8601 rejects, so a
 * mistyped case fails loudly instead of testing some default instant. Expected local times are
 * written as UTC instants, so each case also fixes the offset in force: for example, 23:00Z is
 * local midnight in Berlin in winter.
 */
#include "Platform/Calendar.h"

#include <gtest/gtest.h>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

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
        // Fields in the order year, month, day, hour, minute, second, millisecond, the same order
        // the ICU comparison builds them in.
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
        // The instant is streamed into the failure message so a failing row can be identified.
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
    // In the fourth row, 22:30Z on 31 December is still 23:30 local on the 31st, so its day starts
    // at 23:00Z on the 30th.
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
        // Stepping back one day must undo the step forward, including across the 23-hour and
        // 25-hour days.
        EXPECT_EQ(berlin.addingDays(-1, utc(c.startOfNextDay)), start) << c.instant;
    }
    // date takes local fields; the first instant of 2026 in Berlin is 23:00Z the day before, at
    // the winter offset.
    EXPECT_EQ(berlin.date(2026, 1, 1), utc("2025-12-31T23:00:00Z"));
    EXPECT_EQ(berlin.date(2025, 12, 31, 23, 59, 59), utc("2025-12-31T22:59:59Z"));
    // July is summer time, one hour further ahead of UTC, so local 12:00 is 10:00Z.
    EXPECT_EQ(berlin.date(2025, 7, 1, 12), utc("2025-07-01T10:00:00Z"));
}

TEST(BerlinCalendar, AddingDaysKeepsTheWallClockAcrossDaylightSaving) {
    const Calendar berlin = Calendar::berlin();
    // Noon before each change to noon after it.
    EXPECT_EQ(berlin.addingDays(1, utc("2025-03-29T11:00:00Z")), utc("2025-03-30T10:00:00Z"));
    // 10:00Z is noon in summer time; the next noon is 11:00Z, 25 real hours later, because the
    // offset shrank.
    EXPECT_EQ(berlin.addingDays(1, utc("2025-10-25T10:00:00Z")), utc("2025-10-26T11:00:00Z"));
    // 14 payment days across the spring change, and a month's worth back across the autumn one.
    EXPECT_EQ(berlin.dayKey(berlin.addingDays(14, berlin.date(2025, 3, 20))), "2025-04-03");
    // Local midnight on 20 March stays local midnight after crossing the spring change.
    EXPECT_EQ(berlin.components(berlin.addingDays(14, berlin.date(2025, 3, 20))).hour, 0);
    // Going 31 days back from 15 November 09:00 lands on 15 October 09:00, even though the offsets
    // differ.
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
    // In UTC, 23:30 on 31 December is still the 31st, whereas Berlin is already on 1 January.
    EXPECT_EQ(utcCalendar.dayKey(utc("2025-12-31T23:30:00Z")), "2025-12-31");
    Calendar tokyo("Asia/Tokyo");
    // Tokyo is nine hours ahead of UTC, so 15:00Z on 31 December is local midnight of 2026.
    EXPECT_EQ(tokyo.components(utc("2025-12-31T15:00:00Z")).year, 2026);
    EXPECT_EQ(tokyo.timeZoneId(), "Asia/Tokyo");
    // An unknown zone id throws at construction instead of falling back to some default zone.
    EXPECT_THROW(Calendar("Europe/Atlantis"), CalendarError);
    // Beyond what a time point can hold: an error, not a wrapped value.
    EXPECT_THROW(tokyo.date(300000, 1, 1), CalendarError);
    // Adding 73,200 days to 2200 lands around 2400, and this must throw too, so addingDays is
    // range-checked as well as date.
    EXPECT_THROW(tokyo.addingDays(200 * 366, utc("2200-01-01T00:00:00Z")), CalendarError);

    // Copy construction and copy assignment give independent calendars; reassigning the copy
    // leaves the original's zone as it was.
    Calendar copy = tokyo;
    copy = Calendar::berlin();
    EXPECT_EQ(copy.timeZoneId(), "Europe/Berlin");
    EXPECT_EQ(tokyo.timeZoneId(), "Asia/Tokyo");
}

// Components are worked out from the zone's offset; ICU's own calendar fields are
// the reference, in zones with half-hour DST, odd offsets, a skipped day and
// local mean time, from 1680 to 2260, at many times of day.
TEST(Calendars, ComponentsMatchTheICUCalendarFields) {
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "Asia/Kathmandu", "Pacific/Apia",
                             "America/St_Johns", "Europe/Amsterdam", "UTC"}) {
        const Calendar calendar(zone);
        UErrorCode status = U_ZERO_ERROR;
        // The GregorianCalendar constructor takes ownership of the created zone, and status
        // reports whether construction failed.
        icu::GregorianCalendar reference(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
        ASSERT_TRUE(U_SUCCESS(status)) << zone;
        auto fields = [&](TimePoint time) {
            // ICU takes milliseconds since the epoch as a double, so the time point is cast to
            // milliseconds first.
            reference.setTime(static_cast<UDate>(duration_cast<milliseconds>(time.time_since_epoch()).count()), status);
            // EXTENDED_YEAR is a signed continuous year rather than an era-relative one, and ICU
            // months start at zero, hence the +1.
            return DateComponents{reference.get(UCAL_EXTENDED_YEAR, status), reference.get(UCAL_MONTH, status) + 1,
                                  reference.get(UCAL_DATE, status),         reference.get(UCAL_HOUR_OF_DAY, status),
                                  reference.get(UCAL_MINUTE, status),       reference.get(UCAL_SECOND, status),
                                  reference.get(UCAL_MILLISECOND, status)};
        };
        int mismatches = 0;
        // Every mismatch is counted, but only the first five are reported, so a systematic error
        // does not flood the log.
        auto compare = [&](TimePoint time) {
            if (calendar.components(time) != fields(time) && ++mismatches <= 5)
                ADD_FAILURE() << zone << " at " << formatISO8601(time);
        };
        // Every 2 days, 1 h, 7 min, 13.457 s from 1680 on: all times of day over the years.
        const auto step = hours(49) + minutes(7) + milliseconds(13'457);
        // A step of 176,833.457 s over 580 years gives about 104,000 samples per zone.
        for (TimePoint time = utc("1680-01-01T00:00:00Z"); time < utc("2260-01-01T00:00:00Z"); time += step)
            compare(time);
        // Every 15 minutes, and a millisecond either side, through 2011 and 2025.
        for (const char* year : {"2011-01-01T00:00:00Z", "2025-01-01T00:00:00Z"}) {
            const TimePoint start = utc(year);
            // 366 days of 15-minute steps is 35,136 instants, each also checked 1 ms before and
            // after, to catch errors just at a transition.
            for (TimePoint time = start; time < start + hours(24 * 366); time += minutes(15)) {
                compare(time - milliseconds(1));
                compare(time);
                compare(time + milliseconds(1));
            }
        }
        // ICU leaves status set once a call fails, so this one check covers every setTime and get
        // above.
        EXPECT_TRUE(U_SUCCESS(status)) << zone;
        EXPECT_EQ(mismatches, 0) << zone;
    }
}

TEST(Calendars, OneCalendarServesManyThreads) {
    // One const Calendar is shared by eight threads without locking, so components, date and
    // addingDays must be callable concurrently.
    const Calendar berlin = Calendar::berlin();
    const TimePoint base = utc("2025-01-01T11:00:00Z");
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int day = 0; day < 400; ++day) {
                // 11:00Z on 1 January is local noon; adding days keeps local noon through both
                // 2025 changes, so the hour is 12, and rebuilding the date at 12:00 must give back
                // the same instant.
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
