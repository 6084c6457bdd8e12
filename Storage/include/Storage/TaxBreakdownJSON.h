#pragma once

#include "Core/LineItem.h"

#include <optional>
#include <string>
#include <vector>

namespace ledra {

// The stored text of an invoice's VAT breakdown (column tax_breakdown_json): a compact
// JSON array with one object per bucket, in the order given, each with the sorted keys
// "baseCents", "taxCents" and "treatment", e.g.
//   [{"baseCents":10000,"taxCents":1900,"treatment":"standard19"}]
namespace TaxBreakdownJSON {

// nullopt for an empty list (stored as NULL) or when the JSON writer fails.
std::optional<std::string> encode(const std::vector<VATBucket>& buckets);

} // namespace TaxBreakdownJSON

} // namespace ledra
