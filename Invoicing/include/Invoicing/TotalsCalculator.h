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
class LineInput {
public:
    LineInput(int64_t position, std::optional<std::string> title, std::string description,
              int64_t quantityMinutes, QuantityUnit unit, int64_t unitPriceCents,
              TaxTreatment taxTreatment);

    int64_t position() const { return position_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::string& description() const { return description_; }
    // 60 per unit of quantity, whatever the unit.
    int64_t quantityMinutes() const { return quantityMinutes_; }
    QuantityUnit unit() const { return unit_; }
    // Price of one hour or one piece; may be negative.
    int64_t unitPriceCents() const { return unitPriceCents_; }
    TaxTreatment taxTreatment() const { return taxTreatment_; }

    friend bool operator==(const LineInput& a, const LineInput& b);

private:
    int64_t position_;
    std::optional<std::string> title_;
    std::string description_;
    int64_t quantityMinutes_;
    QuantityUnit unit_;
    int64_t unitPriceCents_;
    TaxTreatment taxTreatment_;
};

// The result of one calculation.
class CalculatedTotals {
public:
    CalculatedTotals(std::vector<LineItem> items, std::vector<VATBucket> vatBreakdown,
                     InvoiceTotals totals);

    // One item per input line, in input order.
    const std::vector<LineItem>& items() const { return items_; }
    // One bucket per treatment that occurs, in order of first occurrence.
    const std::vector<VATBucket>& vatBreakdown() const { return vatBreakdown_; }
    const InvoiceTotals& totals() const { return totals_; }

    friend bool operator==(const CalculatedTotals& a, const CalculatedTotals& b);

private:
    std::vector<LineItem> items_;
    std::vector<VATBucket> vatBreakdown_;
    InvoiceTotals totals_;
};

struct TotalsCalculator {
    TotalsCalculator() = delete;

    // Items, buckets and totals of the lines. The currency code names the currency
    // of every amount; the result does not depend on it.
    static CalculatedTotals calculate(const std::vector<LineInput>& lines,
                                      std::string_view currencyCode);

    // unitPrice × hundredth hours / 100, rounded: the quantity is rounded to
    // hundredths first, the amount to cents second (20 min at 9999 -> 3300).
    static int64_t lineNetCents(int64_t quantityMinutes, int64_t unitPriceCents);

    // minutes × 100 / 60, rounded (90 -> 150, 20 -> 33, 1 -> 2, -1 -> -2).
    static int64_t quantityHundredthHours(int64_t quantityMinutes);

    // 0 for rate 0; else base × rate / 10000, rounded.
    static int64_t taxCents(int64_t baseCents, int64_t rateBasisPoints);

    // numerator / denominator rounded to the nearest integer, halves away from
    // zero (150/100 -> 2, -150/100 -> -2). A denominator below 1 raises
    // std::invalid_argument.
    static int64_t roundHalfUpDiv(int64_t numerator, int64_t denominator);
};

} // namespace ledra
