#include "Storage/TaxBreakdownJSON.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

TEST(TaxBreakdownJSON, EncodesBucketsCompactWithSortedKeysInGivenOrder) {
    EXPECT_EQ(TaxBreakdownJSON::encode({}), std::nullopt);
    EXPECT_EQ(TaxBreakdownJSON::encode({VATBucket(TaxTreatment::standard19, 10000, 1900)}),
              R"([{"baseCents":10000,"taxCents":1900,"treatment":"standard19"}])");
    EXPECT_EQ(TaxBreakdownJSON::encode({VATBucket(TaxTreatment::reverseCharge13b, 500, 0),
                                        VATBucket(TaxTreatment::standard19, -15000, -2850)}),
              R"([{"baseCents":500,"taxCents":0,"treatment":"reverseCharge13b"},)"
              R"({"baseCents":-15000,"taxCents":-2850,"treatment":"standard19"}])");
}

} // namespace
} // namespace ledra
