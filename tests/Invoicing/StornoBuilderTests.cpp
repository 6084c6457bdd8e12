/*
 * Tests StornoBuilder::storno, which turns an invoice into a cancellation document. The type code
 * becomes correctedInvoice, the number becomes "RE-NEU", and every amount is negated. Issue and
 * due dates come from the time passed in, and the preceding-invoice reference points at the
 * cancelled document. Fixture helpers build a complete InvoiceDocument with fixed parties and
 * timestamps, so tests vary only the number, currency and amounts. Negation is checked, so the one
 * int64 value without a positive counterpart raises ArithmeticOverflow.
 */
#include "Invoicing/StornoBuilder.h"

#include "Invoicing/InvoiceNumber.h"

#include "Platform/Checked.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace ledra {
namespace {

using namespace std::chrono;

// Turns whole seconds since the system_clock epoch into a TimePoint; duration_cast makes the
// conversion to the clock's tick explicit.
TimePoint at(int64_t seconds) {
    return TimePoint(duration_cast<system_clock::duration>(std::chrono::seconds(seconds)));
}

// Fixed seller with a tax number but no VAT id, and not flagged as Kleinunternehmer.
Seller seller() {
    return Seller{
        .name = "Anna Freelance",
        .address =
            PostalAddress{.lines = {"Hauptstr. 1"}, .postalCode = "10115", .city = "Berlin", .countryCode = "DE"},
        .taxNumber = "12/345/67890",
        .vatId = std::nullopt,
        .contactEmail = "anna@example.org",
        .contactPhone = std::nullopt,
        .iban = "DE02120300000000202051",
        .bic = std::nullopt,
        .bankName = std::nullopt,
        .isKleinunternehmer = false,
    };
}

// Fixed buyer with a VAT id and buyer reference but no address lines.
Buyer buyer() {
    return Buyer{
        .name = "Müller GmbH",
        .address = PostalAddress{.lines = {}, .postalCode = "80331", .city = "München", .countryCode = "DE"},
        .vatId = "DE123456789",
        .buyerReference = "REF-1",
        .email = std::nullopt,
    };
}

// Issue date, delivery period, due date, terms and notes are fixed. The preceding reference
// defaults to none. One attachment is included so tests can see attachments carried over.
InvoiceDocument document(std::string number, std::string currency, std::vector<LineItem> items,
                         std::vector<VATBucket> buckets, InvoiceTotals totals,
                         std::optional<PrecedingInvoiceReference> preceding = std::nullopt) {
    return InvoiceDocument(
        InvoiceTypeCode::invoice, std::move(number), std::move(currency), at(1'740'000'000),
        DeliveryPeriod(at(1'739'000'000), at(1'739'500'000)), at(1'741'000'000), "Zahlbar innerhalb von 14 Tagen",
        seller(), buyer(), std::move(items), std::move(buckets), totals, "Danke!", std::move(preceding),
        {AttachmentRef{.kind = AttachmentKind::brenaRecap, .displayName = "Recap", .fileURL = "file:///tmp/r.md"}});
}

// The original has its own preceding reference to "RE-2024-100"; the storno must replace it with a
// reference to the original itself.
TEST(StornoBuilder, NegatesAmountsAndRefersToTheCancelledInvoice) {
    const auto original =
        document("RE-2025-007", "EUR",
                 {LineItem{
                      .position = 1,
                      .title = "Website",
                      .description = "Konzept",
                      .quantityMinutes = 90,
                      .unit = QuantityUnit::hours,
                      .unitPriceCents = 800,
                      .taxTreatment = TaxTreatment::standard19,
                      .netCents = 1200,
                  },
                  LineItem{
                      .position = 2,
                      .title = std::nullopt,
                      .description = "Lizenz",
                      .quantityMinutes = 180,
                      .unit = QuantityUnit::piece,
                      .unitPriceCents = 2500,
                      .taxTreatment = TaxTreatment::reduced7,
                      .netCents = 7500,
                  }},
                 {VATBucket{.taxTreatment = TaxTreatment::standard19, .baseCents = 1200, .taxCents = 228},
                  VATBucket{.taxTreatment = TaxTreatment::reduced7, .baseCents = 7500, .taxCents = 525}},
                 InvoiceTotals{.netCents = 8700, .taxCents = 753, .grossCents = 9453},
                 PrecedingInvoiceReference("RE-2024-100", at(1'700'000'000)));
    // The storno issue time lies after the original's due date, so copied dates are easy to tell
    // from new ones.
    const TimePoint issued = at(1'750'000'000);
    const InvoiceDocument storno = StornoBuilder::storno(original, issued);

    // Titles are dropped: position 1 had "Website" and now has none. Quantities keep their sign
    // while unit prices and nets flip, so 90 minutes at -800 still yields the net -1200. The due
    // date equals the issue date. Delivery period, terms, parties, notes and attachments are
    // copied unchanged.
    const InvoiceDocument expected{
        .typeCode = InvoiceTypeCode::correctedInvoice,
        .number = "RE-NEU",
        .currencyCode = "EUR",
        .issueDate = issued,
        .deliveryPeriod = original.deliveryPeriod,
        .dueDate = issued,
        .paymentTermsText = original.paymentTermsText,
        .seller = original.seller,
        .buyer = original.buyer,
        .items = {LineItem{
                      .position = 1,
                      .title = std::nullopt,
                      .description = "Konzept",
                      .quantityMinutes = 90,
                      .unit = QuantityUnit::hours,
                      .unitPriceCents = -800,
                      .taxTreatment = TaxTreatment::standard19,
                      .netCents = -1200,
                  },
                  LineItem{
                      .position = 2,
                      .title = std::nullopt,
                      .description = "Lizenz",
                      .quantityMinutes = 180,
                      .unit = QuantityUnit::piece,
                      .unitPriceCents = -2500,
                      .taxTreatment = TaxTreatment::reduced7,
                      .netCents = -7500,
                  }},
        .vatBreakdown = {VATBucket{.taxTreatment = TaxTreatment::standard19, .baseCents = -1200, .taxCents = -228},
                         VATBucket{.taxTreatment = TaxTreatment::reduced7, .baseCents = -7500, .taxCents = -525}},
        .totals = InvoiceTotals{.netCents = -8700, .taxCents = -753, .grossCents = -9453},
        .notes = "Danke!",
        .precedingInvoice = PrecedingInvoiceReference{.number = "RE-2025-007", .issueDate = original.issueDate},
        .attachments = original.attachments,
    };
    EXPECT_EQ(storno, expected);
    // parse rejects "RE-NEU", so a storno never carries a number in the regular invoice format.
    EXPECT_EQ(InvoiceNumber::parse(storno.number), std::nullopt);

    // Cancelling the cancellation gives positive amounts and refers to it.
    const InvoiceDocument back = StornoBuilder::storno(storno, at(1'760'000'000));
    EXPECT_EQ(back.items[0].unitPriceCents, 800);
    EXPECT_EQ(back.items[0].netCents, 1200);
    EXPECT_EQ(back.vatBreakdown, original.vatBreakdown);
    EXPECT_EQ(back.totals, original.totals);
    // The second storno refers to the first by its number "RE-NEU" and the issue time given to the
    // first call. The reference is therefore taken from the source document's own fields.
    EXPECT_EQ(back.precedingInvoice, (PrecedingInvoiceReference{.number = "RE-NEU", .issueDate = issued}));
    EXPECT_EQ(back.dueDate, back.issueDate);
}

// The currency comes from the source document, not a default. Empty items and buckets stay empty,
// and zero totals negate to zero.
TEST(StornoBuilder, KeepsTheCancelledCurrencyAndHandlesEmptyDocuments) {
    const auto original =
        document("RE-2025-001", "CHF", {}, {}, InvoiceTotals{.netCents = 0, .taxCents = 0, .grossCents = 0});
    const auto storno = StornoBuilder::storno(original, at(1'750'000'000));
    EXPECT_EQ(storno.currencyCode, "CHF");
    EXPECT_TRUE(storno.items.empty());
    EXPECT_TRUE(storno.vatBreakdown.empty());
    EXPECT_EQ(storno.totals, (InvoiceTotals{.netCents = 0, .taxCents = 0, .grossCents = 0}));
}

// int64 runs from -2^63 to 2^63-1, so negating the minimum cannot be represented and must throw
// rather than wrap. Items are empty and net and tax are zero. If gross were recomputed from the
// lines it would be 0 and nothing would throw, so the stored gross must be negated directly.
TEST(StornoBuilder, MostNegativeAmountIsAnError) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const auto original =
        document("RE-2025-001", "EUR", {}, {}, InvoiceTotals{.netCents = 0, .taxCents = 0, .grossCents = kMin});
    EXPECT_THROW(StornoBuilder::storno(original, at(0)), ArithmeticOverflow);
}

} // namespace
} // namespace ledra
