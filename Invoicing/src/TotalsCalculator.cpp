#include "Invoicing/TotalsCalculator.h"

#include "Platform/Checked.h"
#include "Platform/Text.h"

#include <stdexcept>
#include <utility>

namespace ledra {

namespace {

bool equalOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || equalNFC(*a, *b);
}

} // namespace

LineInput::LineInput(int64_t position, std::optional<std::string> title, std::string description,
                     int64_t quantityMinutes, QuantityUnit unit, int64_t unitPriceCents,
                     TaxTreatment taxTreatment)
    : position_(position), title_(std::move(title)), description_(std::move(description)),
      quantityMinutes_(quantityMinutes), unit_(unit), unitPriceCents_(unitPriceCents),
      taxTreatment_(taxTreatment) {}

bool operator==(const LineInput& a, const LineInput& b) {
    return a.position_ == b.position_ && equalOptionalText(a.title_, b.title_)
        && equalNFC(a.description_, b.description_) && a.quantityMinutes_ == b.quantityMinutes_
        && a.unit_ == b.unit_ && a.unitPriceCents_ == b.unitPriceCents_
        && a.taxTreatment_ == b.taxTreatment_;
}

CalculatedTotals::CalculatedTotals(std::vector<LineItem> items, std::vector<VATBucket> vatBreakdown,
                                   InvoiceTotals totals)
    : items_(std::move(items)), vatBreakdown_(std::move(vatBreakdown)), totals_(totals) {}

bool operator==(const CalculatedTotals& a, const CalculatedTotals& b) {
    return a.items_ == b.items_ && a.vatBreakdown_ == b.vatBreakdown_ && a.totals_ == b.totals_;
}

int64_t TotalsCalculator::roundHalfUpDiv(int64_t numerator, int64_t denominator) {
    if (denominator < 1) {
        throw std::invalid_argument("roundHalfUpDiv: denominator " + std::to_string(denominator)
                                    + " is below 1");
    }
    return roundedDivide(numerator, denominator);
}

int64_t TotalsCalculator::quantityHundredthHours(int64_t quantityMinutes) {
    return roundHalfUpDiv(checkedMul(quantityMinutes, 100), 60);
}

int64_t TotalsCalculator::lineNetCents(int64_t quantityMinutes, int64_t unitPriceCents) {
    return roundHalfUpDiv(checkedMul(unitPriceCents, quantityHundredthHours(quantityMinutes)), 100);
}

int64_t TotalsCalculator::taxCents(int64_t baseCents, int64_t rateBasisPoints) {
    if (rateBasisPoints == 0) {
        return 0;
    }
    return roundHalfUpDiv(checkedMul(baseCents, rateBasisPoints), 10000);
}

CalculatedTotals TotalsCalculator::calculate(const std::vector<LineInput>& lines,
                                             std::string_view /*currencyCode*/) {
    std::vector<LineItem> items;
    items.reserve(lines.size());
    // At most one entry per treatment, in order of first occurrence.
    std::vector<std::pair<TaxTreatment, int64_t>> sums;
    for (const LineInput& line : lines) {
        int64_t net = lineNetCents(line.quantityMinutes(), line.unitPriceCents());
        items.emplace_back(line.position(), line.title(), line.description(), line.quantityMinutes(),
                           line.unit(), line.unitPriceCents(), line.taxTreatment(), net);
        auto it = sums.begin();
        while (it != sums.end() && it->first != line.taxTreatment()) {
            ++it;
        }
        if (it == sums.end()) {
            sums.emplace_back(line.taxTreatment(), 0);
            it = sums.end() - 1;
        }
        it->second = checkedAdd(it->second, net);
    }

    std::vector<VATBucket> buckets;
    buckets.reserve(sums.size());
    int64_t netTotal = 0;
    int64_t taxTotal = 0;
    for (const auto& [treatment, base] : sums) {
        int64_t tax = taxCents(base, rateBasisPoints(treatment));
        buckets.emplace_back(treatment, base, tax);
        netTotal = checkedAdd(netTotal, base);
        taxTotal = checkedAdd(taxTotal, tax);
    }
    InvoiceTotals totals(netTotal, taxTotal, checkedAdd(netTotal, taxTotal));
    return CalculatedTotals(std::move(items), std::move(buckets), totals);
}

} // namespace ledra
