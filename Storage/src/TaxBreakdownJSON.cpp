/*
 * Encodes VAT buckets as a compact JSON array of objects holding treatment, baseCents and
 * taxCents, and gives no value for an empty list or a JSON library error.
 */
#include "Storage/TaxBreakdownJSON.h"

#include <nlohmann/json.hpp>

namespace ledra::TaxBreakdownJSON {

std::optional<std::string> encode(const std::vector<VATBucket>& buckets) {
    // An empty list is stored as no value, not as "[]".
    if (buckets.empty()) return std::nullopt;
    try {
        // nlohmann::json keeps object keys sorted; dump() without indent adds no whitespace.
        nlohmann::json array = nlohmann::json::array();
        for (const VATBucket& bucket : buckets) {
            array.push_back({{"treatment", rawValue(bucket.taxTreatment)},
                             {"baseCents", bucket.baseCents},
                             {"taxCents", bucket.taxCents}});
        }
        return array.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace ledra::TaxBreakdownJSON
