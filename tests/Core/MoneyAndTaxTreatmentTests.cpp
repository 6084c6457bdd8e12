/*
 * Tests the TaxTreatment enum against a single expectation table, and the Money value type. For
 * Money it checks German formatting, negation, equality and hashing, and strict JSON decoding.
 * kTreatments gives the order allTaxTreatments must have, and each row's raw text, rate in basis
 * points, category code and optional legal note. A new treatment therefore needs a new row here.
 * Money pairs an int64 cent count with a currency code string, and the tests fix both its text
 * output and its behaviour at the int64 limits.
 */
#include "CoreFixtures.h"

#include "Core/Money.h"
#include "Core/TaxTreatment.h"
#include "Platform/Checked.h"
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_set>

namespace ledra {
namespace {

struct TreatmentCase {
    TaxTreatment treatment;
    const char* text;
    // Basis points: 1900 is 19.00 % and 700 is 7.00 %.
    int64_t rate;
    const char* category;
    const char* note; // nullptr: no legal note
};

const TreatmentCase kTreatments[] = {
    {TaxTreatment::standard19, "standard19", 1900, "S", nullptr},
    {TaxTreatment::reduced7, "reduced7", 700, "S", nullptr},
    {TaxTreatment::zero, "zero", 0, "Z", nullptr},
    {TaxTreatment::reverseCharge13b, "reverseCharge13b", 0, "AE",
     "Steuerschuldnerschaft des Leistungsempf\u00E4ngers, \u00A7 13b UStG"},
    {TaxTreatment::kleinunternehmer, "kleinunternehmer", 0, "E",
     "Gem\u00E4\u00DF \u00A7 19 UStG wird keine Umsatzsteuer berechnet"},
};

// Row i must equal allTaxTreatments[i], so the table also fixes the enum order. Each treatment
// encodes as its bare raw text, not as an object.
TEST(TaxTreatment, PropertiesTextsAndOrderFollowTheTable) {
    ASSERT_EQ(allTaxTreatments.size(), std::size(kTreatments));
    for (std::size_t i = 0; i < std::size(kTreatments); ++i) {
        const auto& c = kTreatments[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(allTaxTreatments[i], c.treatment);
        EXPECT_EQ(rawValue(c.treatment), c.text);
        EXPECT_EQ(taxTreatmentFromRawValue(c.text), c.treatment);
        EXPECT_EQ(rateBasisPoints(c.treatment), c.rate);
        EXPECT_EQ(categoryCode(c.treatment), c.category);
        if (c.note) {
            EXPECT_EQ(legalNote(c.treatment), std::optional<std::string>(c.note));
        } else {
            EXPECT_EQ(legalNote(c.treatment), std::nullopt);
        }
        EXPECT_EQ(taxTreatmentFromJson(nlohmann::json(c.text)), c.treatment);
        EXPECT_EQ(toJson(c.treatment), nlohmann::ordered_json(c.text));
    }
    // The UTF-8 lengths of the notes (non-ASCII letters and the section sign).
    EXPECT_EQ(legalNote(TaxTreatment::reverseCharge13b)->size(), 59u);
    EXPECT_EQ(legalNote(TaxTreatment::kleinunternehmer)->size(), 52u);
}

// As with units, only the exact raw text parses. A number or a JSON null is rejected as well.
TEST(TaxTreatment, RejectsEveryInexactText) {
    for (const char* text :
         {"", "Standard19", "standard19 ", " zero", "ZERO", "reverseCharge13B", "kleinUnternehmer", "standard"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(taxTreatmentFromRawValue(text), std::nullopt);
        EXPECT_THROW(taxTreatmentFromJson(nlohmann::json(text)), JsonDecodeError);
    }
    EXPECT_THROW(taxTreatmentFromJson(nlohmann::json(1900)), JsonDecodeError);
    EXPECT_THROW(taxTreatmentFromJson(nlohmann::json()), JsonDecodeError);
}

struct FormatCase {
    int64_t cents;
    const char* currency;
    const char* expected;
};

// Thousands are grouped with '.', cents follow ',', and a plain space comes before the euro sign.
// The int64 minimum must print ending in ,08, one more than the maximum's ,07, even though its
// magnitude has no int64 value.
TEST(Money, FormattedDEUsesGermanDigitsAndAPlainSpace) {
    const FormatCase cases[] = {
        {123456, "EUR", "1.234,56 \u20AC"},
        {-123456, "EUR", "-1.234,56 \u20AC"},
        {0, "EUR", "0,00 \u20AC"},
        {1, "EUR", "0,01 \u20AC"},
        {-5, "EUR", "-0,05 \u20AC"},
        {100, "EUR", "1,00 \u20AC"},
        {99999999, "EUR", "999.999,99 \u20AC"},
        {std::numeric_limits<int64_t>::max(), "EUR", "92.233.720.368.547.758,07 \u20AC"},
        {std::numeric_limits<int64_t>::min(), "EUR", "-92.233.720.368.547.758,08 \u20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cents);
        EXPECT_EQ((Money{.cents = c.cents, .currencyCode = c.currency}).formattedDE(), c.expected);
    }
}

// For any currency, including unknown or empty codes, the text is non-empty and contains neither
// U+00A0 nor U+202F. Only a plain space may separate its parts.
TEST(Money, FormattedDENeverHoldsANoBreakSpace) {
    for (const char* currency : {"EUR", "USD", "CHF", "GBP", "JPY", "XXX", "QQQ", ""}) {
        for (int64_t cents : {int64_t(0), int64_t(-123456789), int64_t(123456789)}) {
            std::string text = Money{.cents = cents, .currencyCode = currency}.formattedDE();
            SCOPED_TRACE(std::string(currency) + " -> " + text);
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.find("\u00A0"), std::string::npos);
            EXPECT_EQ(text.find("\u202F"), std::string::npos);
        }
    }
}

// negated flips the sign and keeps the currency, and applying it twice gives back the original.
// Money::euro(n) is n cents in EUR.
TEST(Money, NegatedAndEuro) {
    Money m{.cents = -1999, .currencyCode = "USD"};
    EXPECT_EQ(m.negated(), (Money{.cents = 1999, .currencyCode = "USD"}));
    EXPECT_EQ(m.negated().negated(), m);
    EXPECT_EQ(Money::euro(0), (Money{.cents = 0, .currencyCode = "EUR"}));
    EXPECT_EQ(Money::euro(std::numeric_limits<int64_t>::max()).negated().cents, -std::numeric_limits<int64_t>::max());
    // The most negative amount has no negation: an error, never a wrapped value.
    EXPECT_THROW(Money::euro(std::numeric_limits<int64_t>::min()).negated(), ArithmeticOverflow);
}

// The same cents in another currency is a different value, so the duplicate euro(5) is the only
// one that collapses, leaving 3. The code is compared as given, so lower-case "eur" is not EUR.
TEST(Money, EqualityAndHashingUseBothFields) {
    std::unordered_set<Money> set = {Money::euro(5), Money{.cents = 5, .currencyCode = "USD"}, Money::euro(6),
                                     Money::euro(5)};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_NE(Money::euro(5), (Money{.cents = 5, .currencyCode = "eur"}));
}

// Key order in the input does not matter and unknown keys such as "extra" are ignored. Anything
// not exactly a two-key object with an integer and a text throws, including a number one past the
// int64 maximum and truncated JSON.
TEST(Money, JsonRoundTripAndStrictDecoding) {
    Money m{.cents = -42, .currencyCode = "EUR"};
    EXPECT_EQ(encodeJson(m), R"({"cents":-42,"currencyCode":"EUR"})");
    EXPECT_EQ(decodeMoney(encodeJson(m)), m);
    EXPECT_EQ(decodeMoney(R"({"currencyCode":"EUR","cents":7,"extra":[1]})"), Money::euro(7));

    for (const char* text : {
             R"({"cents":7})",                                        // missing currency
             R"({"cents":null,"currencyCode":"EUR"})",                // null required
             R"({"cents":7.5,"currencyCode":"EUR"})",                 // fraction
             R"({"cents":"7","currencyCode":"EUR"})",                 // string
             R"({"cents":9223372036854775808,"currencyCode":"EUR"})", // beyond int64
             R"([7,"EUR"])",
             R"({"cents":7,"currencyCode":"EUR")", // malformed
         }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeMoney(text), JsonDecodeError);
    }
}

} // namespace
} // namespace ledra
