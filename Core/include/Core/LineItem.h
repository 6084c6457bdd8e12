#pragma once

// The amount-carrying values of an invoice: quantity unit, priced line, VAT bucket
// and totals. Amounts are int64 cents; quantities are minutes, 60 per unit of
// quantity for every unit (90 = 1.5 hours, 180 = 3 pieces). See TaxTreatment.h for
// the conventions shared by all Core headers.

#include "Core/TaxTreatment.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ledra {

enum class QuantityUnit {
    hours,
    piece,
};

inline constexpr std::array<QuantityUnit, 2> allQuantityUnits = {QuantityUnit::hours, QuantityUnit::piece};

// "hours", "piece".
std::string rawValue(QuantityUnit unit);
std::optional<QuantityUnit> quantityUnitFromRawValue(std::string_view text);
// UN/ECE Recommendation 20 code: "HUR" for hours, "C62" for piece.
std::string unitCode(QuantityUnit unit);

struct LineItem {
    // 1 for the first line, as the caller gave it.
    int64_t position = 0;
    std::optional<std::string> title;
    std::string description;
    int64_t quantityMinutes = 0;
    QuantityUnit unit = QuantityUnit::hours;
    // Price of one hour or one piece; may be negative.
    int64_t unitPriceCents = 0;
    TaxTreatment taxTreatment = TaxTreatment::standard19;
    int64_t netCents = 0;

    friend bool operator==(const LineItem& a, const LineItem& b);
};

struct VATBucket {
    TaxTreatment taxTreatment = TaxTreatment::standard19;
    int64_t baseCents = 0;
    int64_t taxCents = 0;

    friend bool operator==(const VATBucket& a, const VATBucket& b) = default;
};

struct InvoiceTotals {
    int64_t netCents = 0;
    int64_t taxCents = 0;
    int64_t grossCents = 0;

    friend bool operator==(const InvoiceTotals& a, const InvoiceTotals& b) = default;
};

std::size_t hashValue(const LineItem& item);
std::size_t hashValue(const VATBucket& bucket);
std::size_t hashValue(const InvoiceTotals& totals);

// JSON (keys in declared order, every number a JSON integer):
//   QuantityUnit: a string, "hours" or "piece"
//   LineItem: "position", "title"?, "description", "quantityMinutes", "unit",
//             "unitPriceCents", "taxTreatment", "netCents"
//   VATBucket: "taxTreatment", "baseCents", "taxCents"
//   InvoiceTotals: "netCents", "taxCents", "grossCents"
nlohmann::ordered_json toJson(QuantityUnit unit);
nlohmann::ordered_json toJson(const LineItem& item);
nlohmann::ordered_json toJson(const VATBucket& bucket);
nlohmann::ordered_json toJson(const InvoiceTotals& totals);

QuantityUnit quantityUnitFromJson(const nlohmann::json& json);
QuantityUnit quantityUnitFromJson(const nlohmann::ordered_json& json);
LineItem lineItemFromJson(const nlohmann::json& json);
LineItem lineItemFromJson(const nlohmann::ordered_json& json);
VATBucket vatBucketFromJson(const nlohmann::json& json);
VATBucket vatBucketFromJson(const nlohmann::ordered_json& json);
InvoiceTotals invoiceTotalsFromJson(const nlohmann::json& json);
InvoiceTotals invoiceTotalsFromJson(const nlohmann::ordered_json& json);

std::string encodeJson(const LineItem& item);
std::string encodeJson(const VATBucket& bucket);
std::string encodeJson(const InvoiceTotals& totals);
LineItem decodeLineItem(std::string_view text);
VATBucket decodeVATBucket(std::string_view text);
InvoiceTotals decodeInvoiceTotals(std::string_view text);

} // namespace ledra

template <>
struct std::hash<ledra::LineItem> {
    std::size_t operator()(const ledra::LineItem& value) const { return ledra::hashValue(value); }
};
template <>
struct std::hash<ledra::VATBucket> {
    std::size_t operator()(const ledra::VATBucket& value) const { return ledra::hashValue(value); }
};
template <>
struct std::hash<ledra::InvoiceTotals> {
    std::size_t operator()(const ledra::InvoiceTotals& value) const { return ledra::hashValue(value); }
};
