/*
 * Tests the invoice-line model. It covers the quantity-unit enum's texts and exact parsing, and
 * LineItem's JSON encoding order and strict decoding. It checks round trips up to the int64
 * limits, equality and hashing over every field and under canonical Unicode equivalence, and the
 * JSON and hashing of VATBucket and InvoiceTotals. sampleLine builds the baseline record that most
 * tests vary one field at a time, so its values are tied to the literal JSON expected by the
 * encoding test. Decoding runs both from text (the decode functions) and from a parsed json value
 * (the FromJson functions).
 */
#include "CoreFixtures.h"

#include "Core/LineItem.h"
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace ledra {
namespace {

// Baseline line whose net agrees with quantity times price: 90 minutes is 1.5 hours, and 1.5 ×
// 9500 = 14250 cents. Passing std::nullopt gives the same line without a title.
LineItem sampleLine(std::optional<std::string> title = "Beratung") {
    return LineItem{
        .position = 1,
        .title = std::move(title),
        .description = "Review",
        .quantityMinutes = 90,
        .unit = QuantityUnit::hours,
        .unitPriceCents = 9500,
        .taxTreatment = TaxTreatment::standard19,
        .netCents = 14250,
    };
}

// The unit list has a fixed order, and raw values match byte for byte. Other case, surrounding
// spaces, plurals and abbreviations all give nullopt, and the JSON decoder turns the same texts
// into JsonDecodeError rather than falling back to a unit.
TEST(QuantityUnit, TextsCodesAndExactParsing) {
    ASSERT_EQ(allQuantityUnits.size(), 2u);
    EXPECT_EQ(allQuantityUnits[0], QuantityUnit::hours);
    EXPECT_EQ(allQuantityUnits[1], QuantityUnit::piece);
    EXPECT_EQ(rawValue(QuantityUnit::hours), "hours");
    EXPECT_EQ(rawValue(QuantityUnit::piece), "piece");
    EXPECT_EQ(unitCode(QuantityUnit::hours), "HUR");
    EXPECT_EQ(unitCode(QuantityUnit::piece), "C62");
    EXPECT_EQ(quantityUnitFromRawValue("piece"), QuantityUnit::piece);
    for (const char* text : {"", "Hours", " hours", "hours ", "HOURS", "pieces", "Piece", "pcs"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(quantityUnitFromRawValue(text), std::nullopt);
        EXPECT_THROW(quantityUnitFromJson(nlohmann::json(text)), JsonDecodeError);
    }
}

// Keys are written in member declaration order, which is why the whole string can be compared. An
// absent title drops its key instead of writing null, leaving 7 of the 8 keys.
TEST(LineItem, EncodesInDeclaredOrderAndOmitsAbsentTitle) {
    EXPECT_EQ(encodeJson(sampleLine()),
              R"({"position":1,"title":"Beratung","description":"Review","quantityMinutes":90,)"
              R"("unit":"hours","unitPriceCents":9500,"taxTreatment":"standard19","netCents":14250})");
    auto json = toJson(sampleLine(std::nullopt));
    EXPECT_EQ(json.size(), 7u);
    EXPECT_FALSE(json.contains("title"));
}

// Every line must survive both the text path (encodeJson then decodeLineItem) and the tree path
// (toJson then lineItemFromJson). An empty title stays present, unlike nullopt, and the int64
// minimum and maximum only come back exactly if they are kept as 64-bit integers.
TEST(LineItem, RoundTripsNegativeAndExtremeValues) {
    // Piece quantities are still stored as minutes: 180 minutes is 3 pieces, and 3 × 2500 = 7500
    // net. The negative price and net model a cancellation line.
    const LineItem lines[] = {
        sampleLine(),
        sampleLine(std::nullopt),
        LineItem{
            .position = 2,
            .title = "St\u00FCck",
            .description = "3 Lizenzen",
            .quantityMinutes = 180,
            .unit = QuantityUnit::piece,
            .unitPriceCents = 2500,
            .taxTreatment = TaxTreatment::reduced7,
            .netCents = 7500,
        },
        LineItem{
            .position = 3,
            .title = std::nullopt,
            .description = "Storno",
            .quantityMinutes = 60,
            .unit = QuantityUnit::piece,
            .unitPriceCents = -2500,
            .taxTreatment = TaxTreatment::kleinunternehmer,
            .netCents = -2500,
        },
        LineItem{
            .position = std::numeric_limits<int64_t>::min(),
            .title = "",
            .description = "",
            .quantityMinutes = std::numeric_limits<int64_t>::max(),
            .unit = QuantityUnit::hours,
            .unitPriceCents = std::numeric_limits<int64_t>::min(),
            .taxTreatment = TaxTreatment::reverseCharge13b,
            .netCents = std::numeric_limits<int64_t>::max(),
        },
    };
    for (const auto& line : lines) {
        // The encoded text is the trace, so a failure shows which record broke.
        SCOPED_TRACE(encodeJson(line));
        EXPECT_EQ(decodeLineItem(encodeJson(line)), line);
        EXPECT_EQ(lineItemFromJson(toJson(line)), line);
    }
}

// Decoding never coerces. A missing required key, null for a required value, a float or numeric
// string where an integer belongs, a bool for an integer, a number for a text and an inexact enum
// text all throw JsonDecodeError.
TEST(LineItem, DecodingIsStrict) {
    // The base is parsed from the encoder's own output, so each case below differs from a valid
    // document in exactly one key.
    nlohmann::json base = nlohmann::json::parse(encodeJson(sampleLine()));
    // null or missing title reads as absent; unknown keys are ignored.
    {
        // A copy, so the next case starts again from the valid document.
        auto j = base;
        j["title"] = nullptr;
        j["comment"] = "ignored";
        EXPECT_EQ(lineItemFromJson(j), sampleLine(std::nullopt));
    }
    // With remove set, the key is erased; otherwise value replaces whatever the key held.
    struct Case {
        const char* key;
        nlohmann::json value; // discarded when remove is true
        bool remove;
    };
    const Case failures[] = {
        {"netCents", {}, true},
        {"position", {}, true},
        {"description", {}, true},
        {"unit", {}, true},
        {"taxTreatment", {}, true},
        {"netCents", nullptr, false},
        {"quantityMinutes", 1.5, false},
        {"unitPriceCents", "9500", false},
        {"position", true, false},
        {"title", 5, false},
        {"unit", "pieces", false},
        {"taxTreatment", "Standard19", false},
        {"description", nlohmann::json::array(), false},
    };
    for (const auto& c : failures) {
        // The trace names the key and either that it was removed or the dumped value that was put
        // in.
        SCOPED_TRACE(std::string(c.key) + (c.remove ? " removed" : " = " + c.value.dump()));
        auto j = base;
        if (c.remove) {
            j.erase(c.key);
        } else {
            j[c.key] = c.value;
        }
        EXPECT_THROW(lineItemFromJson(j), JsonDecodeError);
    }
}

// Each variant differs from sampleLine() in exactly one field, in declaration order, so an
// operator== or hash that skips a field lets that variant match. The description variant differs
// only in letter case, so text comparison must be case-sensitive.
TEST(LineItem, EqualityCoversEveryField) {
    const LineItem a = sampleLine();
    const LineItem variants[] = {
        LineItem{
            .position = 2,
            .title = "Beratung",
            .description = "Review",
            .quantityMinutes = 90,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 9500,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 14250,
        },
        sampleLine(std::nullopt),
        LineItem{
            .position = 1,
            .title = "Beratung",
            .description = "review",
            .quantityMinutes = 90,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 9500,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 14250,
        },
        LineItem{
            .position = 1,
            .title = "Beratung",
            .description = "Review",
            .quantityMinutes = 91,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 9500,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 14250,
        },
        LineItem{
            .position = 1,
            .title = "Beratung",
            .description = "Review",
            .quantityMinutes = 90,
            .unit = QuantityUnit::piece,
            .unitPriceCents = 9500,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 14250,
        },
        LineItem{
            .position = 1,
            .title = "Beratung",
            .description = "Review",
            .quantityMinutes = 90,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 9501,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 14250,
        },
        LineItem{
            .position = 1,
            .title = "Beratung",
            .description = "Review",
            .quantityMinutes = 90,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 9500,
            .taxTreatment = TaxTreatment::reduced7,
            .netCents = 14250,
        },
        LineItem{
            .position = 1,
            .title = "Beratung",
            .description = "Review",
            .quantityMinutes = 90,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 9500,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 14251,
        },
    };
    // Every variant must land in the set beside a: 1 + 8 = 9 entries. Two entries that compared
    // equal would collapse into one.
    std::unordered_set<LineItem> set = {a};
    for (const auto& v : variants) {
        EXPECT_NE(v, a);
        set.insert(v);
    }
    EXPECT_EQ(set.size(), 1 + std::size(variants));
    // Two fresh calls build equal records, so sampleLine itself is deterministic.
    EXPECT_EQ(sampleLine(), a);
}

// Texts are compared after canonical Unicode equivalence: the two titles differ in bytes but must
// compare equal. Their hashes must agree too, or equal items could sit in different buckets of an
// unordered_set.
TEST(LineItem, TextsCompareUnderCanonicalEquivalence) {
    // "é" precomposed and as e + combining acute accent.
    LineItem composed{
        .position = 1,
        .title = "Caf\u00E9",
        .description = "x",
        .quantityMinutes = 60,
        .unit = QuantityUnit::piece,
        .unitPriceCents = 1,
        .taxTreatment = TaxTreatment::zero,
        .netCents = 1,
    };
    LineItem decomposed{
        .position = 1,
        .title = "Cafe\u0301",
        .description = "x",
        .quantityMinutes = 60,
        .unit = QuantityUnit::piece,
        .unitPriceCents = 1,
        .taxTreatment = TaxTreatment::zero,
        .netCents = 1,
    };
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<LineItem>{}(composed), std::hash<LineItem>{}(decomposed));
}

// Both types encode in declaration order, and every key is required. A missing taxCents, null, the
// text "null" as a treatment, and 1e2 all fail; 1e2 fails even though it equals 100, because it is
// written as a floating-point number.
TEST(VATBucketAndTotals, JsonRoundTripAndRequiredKeys) {
    VATBucket bucket{.taxTreatment = TaxTreatment::reverseCharge13b, .baseCents = -5000, .taxCents = 0};
    EXPECT_EQ(encodeJson(bucket), R"({"taxTreatment":"reverseCharge13b","baseCents":-5000,"taxCents":0})");
    EXPECT_EQ(decodeVATBucket(encodeJson(bucket)), bucket);
    InvoiceTotals totals{.netCents = 10000, .taxCents = 1900, .grossCents = 11900};
    EXPECT_EQ(encodeJson(totals), R"({"netCents":10000,"taxCents":1900,"grossCents":11900})");
    EXPECT_EQ(decodeInvoiceTotals(encodeJson(totals)), totals);

    EXPECT_THROW(decodeVATBucket(R"({"taxTreatment":"zero","baseCents":1})"), JsonDecodeError);
    EXPECT_THROW(decodeVATBucket(R"({"taxTreatment":"null","baseCents":1,"taxCents":0})"), JsonDecodeError);
    EXPECT_THROW(decodeInvoiceTotals(R"({"netCents":1,"taxCents":0,"grossCents":null})"), JsonDecodeError);
    EXPECT_THROW(decodeInvoiceTotals(R"({"netCents":1,"taxCents":0,"grossCents":1e2})"), JsonDecodeError);

    // The third bucket equals the first and collapses; the second differs only in treatment, so 2
    // remain.
    std::unordered_set<VATBucket> buckets = {
        bucket, VATBucket{.taxTreatment = TaxTreatment::zero, .baseCents = -5000, .taxCents = 0},
        VATBucket{.taxTreatment = TaxTreatment::reverseCharge13b, .baseCents = -5000, .taxCents = 0}};
    EXPECT_EQ(buckets.size(), 2u);
    // Totals that differ in grossCents alone are unequal.
    EXPECT_NE((InvoiceTotals{.netCents = 1, .taxCents = 2, .grossCents = 3}),
              (InvoiceTotals{.netCents = 1, .taxCents = 2, .grossCents = 4}));
}

} // namespace
} // namespace ledra
