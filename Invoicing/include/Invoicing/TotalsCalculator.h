#pragma once

// Prices invoice lines and sums them into VAT buckets and totals, in integer cents
// with one rounding rule (half away from zero). VAT is computed once per tax
// treatment on the summed net of its lines, never per line.
//
// Every product and sum is checked: a result outside the int64 range raises
// ArithmeticOverflow (Platform/Checked.h) instead of wrapping.

#include "Core/LineItem.h"
#include "Core/TaxTreatment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// One raw invoice line.
struct LineInput {
    int64_t position = 0;
    std::optional<std::string> title;
    std::string description;
    // 60 per unit of quantity, whatever the unit.
    int64_t quantityMinutes = 0;
    QuantityUnit unit = QuantityUnit::hours;
    // Price of one hour or one piece; may be negative.
    int64_t unitPriceCents = 0;
    TaxTreatment taxTreatment = TaxTreatment::standard19;

    friend bool operator==(const LineInput& a, const LineInput& b);
};

// The result of one calculation.
struct CalculatedTotals {
    // One item per input line, in input order.
    std::vector<LineItem> items;
    // One bucket per treatment that occurs, in order of first occurrence.
    std::vector<VATBucket> vatBreakdown;
    InvoiceTotals totals;

    friend bool operator==(const CalculatedTotals& a, const CalculatedTotals& b);
};

namespace TotalsCalculator {

// Items, buckets and totals of the lines (all amounts in one currency).
CalculatedTotals calculate(const std::vector<LineInput>& lines);

// unitPrice × hundredth hours / 100, rounded: the quantity is rounded to
// hundredths first, the amount to cents second (20 min at 9999 -> 3300).
int64_t lineNetCents(int64_t quantityMinutes, int64_t unitPriceCents);

// minutes × 100 / 60, rounded (90 -> 150, 20 -> 33, 1 -> 2, -1 -> -2).
int64_t quantityHundredthHours(int64_t quantityMinutes);

// 0 for rate 0; else base × rate / 10000, rounded.
int64_t taxCents(int64_t baseCents, int64_t rateBasisPoints);

// numerator / denominator rounded to the nearest integer, halves away from
// zero (150/100 -> 2, -150/100 -> -2). A denominator below 1 raises
// std::invalid_argument.
int64_t roundHalfUpDiv(int64_t numerator, int64_t denominator);
} // namespace TotalsCalculator

} // namespace ledra
