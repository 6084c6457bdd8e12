/*
 * Builds the cancellation document for a cancelled invoice. It mirrors the original with the sign
 * of every amount flipped through checkedNegate: each line's unit price and net, each VAT bucket's
 * base and tax, and the totals. Currency, parties, delivery period, payment terms text, notes and
 * attachments are copied as they are. The new document is typed as a corrected invoice, carries
 * the placeholder number, is due on its issue date and points back to the original's number and
 * issue date.
 */
#include "Invoicing/StornoBuilder.h"

#include "Platform/Checked.h"

#include <vector>

namespace ledra {

InvoiceDocument StornoBuilder::storno(const InvoiceDocument& cancelled, TimePoint issueDate) {
    std::vector<LineItem> items;
    items.reserve(cancelled.items.size());
    for (const LineItem& item : cancelled.items) {
        // Quantities stay positive and only prices and nets flip, so quantity times the negated
        // price still agrees with the negated net; titles are dropped while descriptions are kept.
        items.push_back(LineItem{
            .position = item.position,
            .title = std::nullopt,
            .description = item.description,
            .quantityMinutes = item.quantityMinutes,
            .unit = item.unit,
            .unitPriceCents = checkedNegate(item.unitPriceCents),
            .taxTreatment = item.taxTreatment,
            .netCents = checkedNegate(item.netCents),
        });
    }
    // Buckets keep the original's order and tax treatments.
    std::vector<VATBucket> buckets;
    buckets.reserve(cancelled.vatBreakdown.size());
    for (const VATBucket& bucket : cancelled.vatBreakdown) {
        buckets.push_back(VATBucket{
            .taxTreatment = bucket.taxTreatment,
            .baseCents = checkedNegate(bucket.baseCents),
            .taxCents = checkedNegate(bucket.taxCents),
        });
    }
    const InvoiceTotals& totals = cancelled.totals;
    // Totals are negated directly, not recomputed from the lines, so they equal the original's to
    // the cent with the opposite sign.
    InvoiceTotals negatedTotals{
        .netCents = checkedNegate(totals.netCents),
        .taxCents = checkedNegate(totals.taxCents),
        .grossCents = checkedNegate(totals.grossCents),
    };

    // The number is only the placeholder text; no real number is assigned here.
    return InvoiceDocument{
        .typeCode = InvoiceTypeCode::correctedInvoice,
        .number = std::string(numberPlaceholder),
        .currencyCode = cancelled.currencyCode,
        .issueDate = issueDate,
        .deliveryPeriod = cancelled.deliveryPeriod,
        .dueDate = issueDate,
        .paymentTermsText = cancelled.paymentTermsText,
        .seller = cancelled.seller,
        .buyer = cancelled.buyer,
        .items = std::move(items),
        .vatBreakdown = std::move(buckets),
        .totals = negatedTotals,
        .notes = cancelled.notes,
        .precedingInvoice = PrecedingInvoiceReference{.number = cancelled.number, .issueDate = cancelled.issueDate},
        .attachments = cancelled.attachments,
    };
}

} // namespace ledra
