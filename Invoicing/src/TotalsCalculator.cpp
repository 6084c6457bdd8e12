/*
 * Computes line nets, VAT buckets per tax treatment and invoice totals in integer cents. A
 * quantity in minutes is converted to hundredths of an hour and multiplied by the unit price; the
 * result is then divided back to cents, rounding at each division. Nets are summed per treatment,
 * and tax is computed once per bucket from its summed base. The invoice totals are the sums over
 * all buckets, and all sums and products go through the checked helpers.
 */
#include "Invoicing/TotalsCalculator.h"

#include "Platform/Checked.h"
#include "Platform/Text.h"

#include <stdexcept>
#include <utility>

namespace ledra {

// Titles and descriptions compare under NFC equivalence through textEqual; every other field must
// match exactly.
bool operator==(const LineInput& a, const LineInput& b) {
    return a.position == b.position && textEqual(a.title, b.title) && textEqual(a.description, b.description)
           && a.quantityMinutes == b.quantityMinutes && a.unit == b.unit && a.unitPriceCents == b.unitPriceCents
           && a.taxTreatment == b.taxTreatment;
}

bool operator==(const CalculatedTotals& a, const CalculatedTotals& b) {
    return a.items == b.items && a.vatBreakdown == b.vatBreakdown && a.totals == b.totals;
}

// A zero or negative denominator is rejected before roundedDivide runs, so every caller's divisor
// must be at least 1.
int64_t TotalsCalculator::roundHalfUpDiv(int64_t numerator, int64_t denominator) {
    if (denominator < 1) {
        throw std::invalid_argument("roundHalfUpDiv: denominator " + std::to_string(denominator) + " is below 1");
    }
    return roundedDivide(numerator, denominator);
}

// Example: 50 minutes gives 5000 / 60 = 83.33, rounded to 83 hundredths of an hour.
int64_t TotalsCalculator::quantityHundredthHours(int64_t quantityMinutes) {
    return roundHalfUpDiv(checkedMul(quantityMinutes, 100), 60);
}

// Example: 90 minutes is 150 hundredths of an hour; at 8000 cents per hour that is 8000 × 150 =
// 1,200,000, and dividing by 100 gives 12000 cents.
int64_t TotalsCalculator::lineNetCents(int64_t quantityMinutes, int64_t unitPriceCents) {
    return roundHalfUpDiv(checkedMul(unitPriceCents, quantityHundredthHours(quantityMinutes)), 100);
}

// The rate is in basis points. Example: a base of 12000 at 1900 gives 12000 × 1900 / 10000 = 2280
// cents. A zero rate returns 0 without any arithmetic.
int64_t TotalsCalculator::taxCents(int64_t baseCents, int64_t rateBasisPoints) {
    if (rateBasisPoints == 0) {
        return 0;
    }
    return roundHalfUpDiv(checkedMul(baseCents, rateBasisPoints), 10000);
}

CalculatedTotals TotalsCalculator::calculate(const std::vector<LineInput>& lines) {
    std::vector<LineItem> items;
    items.reserve(lines.size());
    // At most one entry per treatment, in order of first occurrence.
    std::vector<std::pair<TaxTreatment, int64_t>> sums;
    for (const LineInput& line : lines) {
        int64_t net = lineNetCents(line.quantityMinutes, line.unitPriceCents);
        items.push_back(LineItem{
            .position = line.position,
            .title = line.title,
            .description = line.description,
            .quantityMinutes = line.quantityMinutes,
            .unit = line.unit,
            .unitPriceCents = line.unitPriceCents,
            .taxTreatment = line.taxTreatment,
            .netCents = net,
        });
        // A linear search keeps the buckets in first-occurrence order.
        auto it = sums.begin();
        while (it != sums.end() && it->first != line.taxTreatment) {
            ++it;
        }
        if (it == sums.end()) {
            sums.emplace_back(line.taxTreatment, 0);
            it = sums.end() - 1;
        }
        it->second = checkedAdd(it->second, net);
    }

    std::vector<VATBucket> buckets;
    buckets.reserve(sums.size());
    int64_t netTotal = 0;
    int64_t taxTotal = 0;
    for (const auto& [treatment, base] : sums) {
        // Tax is rounded once per bucket on the summed base, not per line, so per-line rounding
        // differences do not add up in the tax.
        int64_t tax = taxCents(base, rateBasisPoints(treatment));
        buckets.push_back(VATBucket{.taxTreatment = treatment, .baseCents = base, .taxCents = tax});
        netTotal = checkedAdd(netTotal, base);
        taxTotal = checkedAdd(taxTotal, tax);
    }
    // Gross is always net plus tax, with each side taken from the bucket sums.
    InvoiceTotals totals{.netCents = netTotal, .taxCents = taxTotal, .grossCents = checkedAdd(netTotal, taxTotal)};
    return CalculatedTotals{.items = std::move(items), .vatBreakdown = std::move(buckets), .totals = totals};
}

} // namespace ledra
