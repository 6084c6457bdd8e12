#include "Invoicing/StornoBuilder.h"

#include "Platform/Checked.h"

#include <vector>

namespace ledra {

InvoiceDocument StornoBuilder::storno(const InvoiceDocument& cancelled, TimePoint issueDate) {
    std::vector<LineItem> items;
    items.reserve(cancelled.items().size());
    for (const LineItem& item : cancelled.items()) {
        items.emplace_back(item.position(), std::nullopt, item.description(), item.quantityMinutes(), item.unit(),
                           checkedNegate(item.unitPriceCents()), item.taxTreatment(),
                           checkedNegate(item.netCents()));
    }
    std::vector<VATBucket> buckets;
    buckets.reserve(cancelled.vatBreakdown().size());
    for (const VATBucket& bucket : cancelled.vatBreakdown()) {
        buckets.emplace_back(bucket.taxTreatment(), checkedNegate(bucket.baseCents()),
                             checkedNegate(bucket.taxCents()));
    }
    const InvoiceTotals& totals = cancelled.totals();
    InvoiceTotals negatedTotals(checkedNegate(totals.netCents()), checkedNegate(totals.taxCents()),
                                checkedNegate(totals.grossCents()));

    return InvoiceDocument(InvoiceTypeCode::correctedInvoice, std::string(numberPlaceholder),
                           cancelled.currencyCode(), issueDate, cancelled.deliveryPeriod(), issueDate,
                           cancelled.paymentTermsText(), cancelled.seller(), cancelled.buyer(), std::move(items),
                           std::move(buckets), negatedTotals, cancelled.notes(),
                           PrecedingInvoiceReference(cancelled.number(), cancelled.issueDate()),
                           cancelled.attachments());
}

} // namespace ledra
