#include "InvoiceXML/CIIFormat.h"

#include "Platform/Calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>

namespace ledra {
namespace {

TEST(CIIFormatAmount, WritesSignedHundredthsWithTwoDigits) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0.00"},
        {5, "0.05"},
        {99, "0.99"},
        {100, "1.00"},
        {123456, "1234.56"},
        {-1, "-0.01"},
        {-5, "-0.05"},
        {-99, "-0.99"},
        {-100, "-1.00"},
        {-123456, "-1234.56"},
        {1900, "19.00"},
        {700, "7.00"},
        {std::numeric_limits<int64_t>::max(), "92233720368547758.07"},
        {std::numeric_limits<int64_t>::min() + 1, "-92233720368547758.07"},
    };
    for (const auto& [cents, text] : cases)
        EXPECT_EQ(formatAmount(cents), text) << cents;
    EXPECT_THROW(formatAmount(std::numeric_limits<int64_t>::min()), CIIFormatError);
}

TEST(CIIFormatQuantity, WritesWholePiecesAsIntegersAndEverythingElseAsHundredthsOfAnHour) {
    struct Case {
        int64_t minutes;
        QuantityUnit unit;
        const char* text;
    };
    const Case cases[] = {
        {180, QuantityUnit::piece, "3"},    {-120, QuantityUnit::piece, "-2"},   {0, QuantityUnit::piece, "0"},
        {90, QuantityUnit::piece, "1.50"},  {150, QuantityUnit::piece, "2.50"},  {120, QuantityUnit::hours, "2.00"},
        {0, QuantityUnit::hours, "0.00"},   {90, QuantityUnit::hours, "1.50"},   {50, QuantityUnit::hours, "0.83"},
        {10, QuantityUnit::hours, "0.17"},  {5, QuantityUnit::hours, "0.08"},    {-90, QuantityUnit::hours, "-1.50"},
        {-5, QuantityUnit::hours, "-0.08"}, {-50, QuantityUnit::hours, "-0.83"}, {1, QuantityUnit::hours, "0.02"},
        {-1, QuantityUnit::piece, "-0.02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatQuantity(c.minutes, c.unit), c.text) << c.minutes;
    }
}

TEST(CIIFormatQuantity, RefusesMinuteCountsWhoseHundredthsLeave64Bits) {
    const int64_t largest = std::numeric_limits<int64_t>::max() / 100;
    EXPECT_NO_THROW(formatQuantity(largest, QuantityUnit::hours));
    EXPECT_NO_THROW(formatQuantity(-largest, QuantityUnit::hours));
    EXPECT_THROW(formatQuantity(largest + 1, QuantityUnit::hours), CIIFormatError);
    EXPECT_THROW(formatQuantity(std::numeric_limits<int64_t>::min() + 1, QuantityUnit::piece), CIIFormatError);
    // Whole pieces need no hundredths and stay writable.
    const int64_t pieces = largest / 60 + 1;
    EXPECT_EQ(formatQuantity(pieces * 60, QuantityUnit::piece), std::to_string(pieces));
}

// Every date of the XML is the day in Berlin, the zone that numbers and prints the
// invoice: instants just before or after Berlin midnight, in winter and summer time,
// and the Berlin midnights that the draft builder stores.
TEST(CIIFormatDate, WritesTheBerlinDayWhateverTheProcessZone) {
    const Calendar utc("UTC");
    const std::pair<TimePoint, const char*> cases[] = {
        {utc.date(2026, 2, 28, 23, 30), "20260301"},  // 00:30 CET on 1 March
        {utc.date(2025, 12, 31, 23, 15), "20260101"}, // 00:15 CET on New Year's Day
        {utc.date(2025, 12, 31, 22, 59, 59), "20251231"},
        {utc.date(2026, 6, 30, 22, 30), "20260701"}, // 00:30 CEST
        {utc.date(2026, 6, 30, 21, 59, 59), "20260630"},
        {utc.date(2025, 12, 1, 23), "20251202"}, // a stored Berlin midnight
        {utc.date(2025, 12, 15, 23), "20251216"},
        {utc.date(2026, 3, 29, 1, 30), "20260329"},   // 03:30 CEST after the change
        {utc.date(2026, 10, 24, 22, 30), "20261025"}, // the night the clocks go back
        {utc.date(2024, 2, 28, 23, 0), "20240229"},
        {utc.date(2025, 3, 1, 12), "20250301"},
        {utc.date(1969, 12, 31, 23, 30), "19700101"},
    };
    // A process zone far from Berlin must not move the day.
    for (const char* zone : {"Pacific/Kiritimati", "America/Los_Angeles", "UTC"}) {
        ::setenv("TZ", zone, 1);
        for (const auto& [time, text] : cases)
            EXPECT_EQ(formatDate(time), text) << zone << " " << text;
    }
    ::unsetenv("TZ");
}

} // namespace
} // namespace ledra
