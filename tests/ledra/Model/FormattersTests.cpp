#include "LedraModel/Formatters.h"

#include <gtest/gtest.h>

#include <cstdint>

using ledra::app::formatHours;
using ledra::app::formatMoney;

TEST(Formatters, Money) {
    const struct {
        int64_t cents;
        const char* currency;
        const char* text;
    } cases[] = {
        {0, "EUR", "0,00\u00A0€"},
        {5, "EUR", "0,05\u00A0€"},
        {123456, "EUR", "1.234,56\u00A0€"},
        {-1250, "EUR", "-12,50\u00A0€"},
        {100000000, "EUR", "1.000.000,00\u00A0€"},
        {INT64_MIN, "EUR", "-92.233.720.368.547.758,08\u00A0€"},
        {150, "eur!", "\u2013"},
        {150, "", "\u2013"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatMoney(c.cents, c.currency), c.text) << c.cents << " " << c.currency;
    }
    EXPECT_NE(formatMoney(150, "USD"), formatMoney(150, "EUR"));
}

TEST(Formatters, HoursRoundHalfToEven) {
    const struct {
        int64_t minutes;
        const char* text;
    } cases[] = {
        {0, "0 h"},
        {60, "1 h"},
        {90, "1,5 h"},
        {61, "1 h"},
        {20, "0,3 h"},
        {15, "0,2 h"},
        {45, "0,8 h"},
        {9, "0,2 h"},
        {3, "0 h"},
        {150000, "2.500 h"},
        {-90, "-1,5 h"},
        {-3, "0 h"},
        {-45, "-0,8 h"},
        {INT64_MAX, "153.722.867.280.912.930,1 h"},
        {INT64_MIN, "-153.722.867.280.912.930,1 h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatHours(c.minutes), c.text) << c.minutes;
    }
}
