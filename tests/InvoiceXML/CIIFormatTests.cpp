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

TEST(CIIFormatDate, UsesTheUTCDayWhateverTheLocalZone) {
    const Calendar utc("UTC");
    // A process zone far east of UTC must not move the day.
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    EXPECT_EQ(formatDate(utc.date(2025, 3, 1, 12)), "20250301");
    EXPECT_EQ(formatDate(utc.date(2025, 2, 28, 23, 30)), "20250228");
    EXPECT_EQ(formatDate(utc.date(2024, 12, 31, 23, 59, 59)), "20241231");
    EXPECT_EQ(formatDate(utc.date(2024, 2, 29)), "20240229");
    EXPECT_EQ(formatDate(utc.date(1969, 12, 31, 23, 59, 59)), "19691231");
    // 00:30 in Berlin is still the previous day in UTC.
    EXPECT_EQ(formatDate(Calendar::berlin().date(2025, 3, 1, 0, 30)), "20250228");
    ::unsetenv("TZ");
}

} // namespace
} // namespace ledra
