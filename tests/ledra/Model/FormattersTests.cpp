#include "LedraModel/Formatters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using ledra::app::CurrencySums;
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

// A figure over amounts of several currencies shows one sum per currency, euros first.
TEST(Formatters, SumsPerCurrency) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, int64_t>> amounts;
        const char* text;
    } cases[] = {
        {"euros only", {{"EUR", 100000}, {"EUR", 197301}}, "2.973,01\u00A0€"},
        {"dollars only", {{"USD", 67500}}, "675,00\u00A0$"},
        {"dollars never add to euros", {{"USD", 67500}, {"EUR", 100000}, {"EUR", 197301}},
         "2.973,01\u00A0€ + 675,00\u00A0$"},
        {"other codes in text order after euros", {{"USD", 100}, {"CHF", 200}, {"EUR", 300}},
         "3,00\u00A0€ + 2,00\u00A0CHF + 1,00\u00A0$"},
        {"nothing", {}, "0,00\u00A0€"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CurrencySums sums;
        for (const auto& [currency, cents] : c.amounts)
            sums.add(currency, cents);
        EXPECT_EQ(sums.text(), c.text);
    }
    CurrencySums saturated;
    saturated.add("EUR", INT64_MAX);
    saturated.add("EUR", 1);
    saturated.add("USD", 5);
    EXPECT_EQ(saturated.cents("EUR"), INT64_MAX);
    EXPECT_EQ(saturated.cents("USD"), 5);
    EXPECT_EQ(saturated.cents("CHF"), 0);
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
