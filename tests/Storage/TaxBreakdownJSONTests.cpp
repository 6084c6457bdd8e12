/*
 * Checks that TaxBreakdownJSON::encode returns nothing for an empty bucket list, and otherwise a
 * compact JSON array with one object per bucket in the order given, keys sorted alphabetically and
 * negative cents written as they are.
 */
#include "Storage/TaxBreakdownJSON.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

TEST(TaxBreakdownJSON, EncodesBucketsCompactWithSortedKeysInGivenOrder) {
    // An empty list gives no value at all, not an empty JSON array.
    EXPECT_EQ(TaxBreakdownJSON::encode({}), std::nullopt);
    EXPECT_EQ(TaxBreakdownJSON::encode(
                  {VATBucket{.taxTreatment = TaxTreatment::standard19, .baseCents = 10000, .taxCents = 1900}}),
              R"([{"baseCents":10000,"taxCents":1900,"treatment":"standard19"}])");
    EXPECT_EQ(TaxBreakdownJSON::encode(
                  {VATBucket{.taxTreatment = TaxTreatment::reverseCharge13b, .baseCents = 500, .taxCents = 0},
                   VATBucket{.taxTreatment = TaxTreatment::standard19, .baseCents = -15000, .taxCents = -2850}}),
              R"([{"baseCents":500,"taxCents":0,"treatment":"reverseCharge13b"},)"
              R"({"baseCents":-15000,"taxCents":-2850,"treatment":"standard19"}])");
}

} // namespace
} // namespace ledra
