#include "Invoicing/StornoBuilder.h"

#include "Invoicing/InvoiceNumber.h"

#include "Platform/Checked.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace ledra {
namespace {

using namespace std::chrono;

TimePoint at(int64_t seconds) {
    return TimePoint(duration_cast<system_clock::duration>(std::chrono::seconds(seconds)));
}

Seller seller() {
    return Seller("Anna Freelance", PostalAddress({"Hauptstr. 1"}, "10115", "Berlin", "DE"), "12/345/67890",
                  std::nullopt, "anna@example.org", std::nullopt, "DE02120300000000202051", std::nullopt,
                  std::nullopt, false);
}

Buyer buyer() {
    return Buyer("Müller GmbH", PostalAddress({}, "80331", "München", "DE"), "DE123456789", "REF-1", std::nullopt);
}

InvoiceDocument document(std::string number, std::string currency, std::vector<LineItem> items,
                         std::vector<VATBucket> buckets, InvoiceTotals totals,
                         std::optional<PrecedingInvoiceReference> preceding = std::nullopt) {
    return InvoiceDocument(InvoiceTypeCode::invoice, std::move(number), std::move(currency), at(1'740'000'000),
                           DeliveryPeriod(at(1'739'000'000), at(1'739'500'000)), at(1'741'000'000),
                           "Zahlbar innerhalb von 14 Tagen", seller(), buyer(), std::move(items), std::move(buckets),
                           totals, "Danke!", std::move(preceding),
                           {AttachmentRef(AttachmentKind::brenaRecap, "Recap", "file:///tmp/r.md")});
}

TEST(StornoBuilder, NegatesAmountsAndRefersToTheCancelledInvoice) {
    const auto original = document(
        "RE-2025-007", "EUR",
        {LineItem(1, "Website", "Konzept", 90, QuantityUnit::hours, 800, TaxTreatment::standard19, 1200),
         LineItem(2, std::nullopt, "Lizenz", 180, QuantityUnit::piece, 2500, TaxTreatment::reduced7, 7500)},
        {VATBucket(TaxTreatment::standard19, 1200, 228), VATBucket(TaxTreatment::reduced7, 7500, 525)},
        InvoiceTotals(8700, 753, 9453), PrecedingInvoiceReference("RE-2024-100", at(1'700'000'000)));
    const TimePoint issued = at(1'750'000'000);
    const InvoiceDocument storno = StornoBuilder::storno(original, issued);

    const InvoiceDocument expected(
        InvoiceTypeCode::correctedInvoice, "RE-NEU", "EUR", issued, original.deliveryPeriod(), issued,
        original.paymentTermsText(), original.seller(), original.buyer(),
        {LineItem(1, std::nullopt, "Konzept", 90, QuantityUnit::hours, -800, TaxTreatment::standard19, -1200),
         LineItem(2, std::nullopt, "Lizenz", 180, QuantityUnit::piece, -2500, TaxTreatment::reduced7, -7500)},
        {VATBucket(TaxTreatment::standard19, -1200, -228), VATBucket(TaxTreatment::reduced7, -7500, -525)},
        InvoiceTotals(-8700, -753, -9453), "Danke!", PrecedingInvoiceReference("RE-2025-007", original.issueDate()),
        original.attachments());
    EXPECT_EQ(storno, expected);
    EXPECT_EQ(InvoiceNumber::parse(storno.number()), std::nullopt);

    // Cancelling the cancellation gives positive amounts and refers to it.
    const InvoiceDocument back = StornoBuilder::storno(storno, at(1'760'000'000));
    EXPECT_EQ(back.items()[0].unitPriceCents(), 800);
    EXPECT_EQ(back.items()[0].netCents(), 1200);
    EXPECT_EQ(back.vatBreakdown(), original.vatBreakdown());
    EXPECT_EQ(back.totals(), original.totals());
    EXPECT_EQ(back.precedingInvoice(), PrecedingInvoiceReference("RE-NEU", issued));
    EXPECT_EQ(back.dueDate(), back.issueDate());
}

TEST(StornoBuilder, KeepsTheCancelledCurrencyAndHandlesEmptyDocuments) {
    const auto original = document("RE-2025-001", "CHF", {}, {}, InvoiceTotals(0, 0, 0));
    const auto storno = StornoBuilder::storno(original, at(1'750'000'000));
    EXPECT_EQ(storno.currencyCode(), "CHF");
    EXPECT_TRUE(storno.items().empty());
    EXPECT_TRUE(storno.vatBreakdown().empty());
    EXPECT_EQ(storno.totals(), InvoiceTotals(0, 0, 0));
}

TEST(StornoBuilder, MostNegativeAmountIsAnError) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const auto original = document("RE-2025-001", "EUR", {}, {}, InvoiceTotals(0, 0, kMin));
    EXPECT_THROW(StornoBuilder::storno(original, at(0)), ArithmeticOverflow);
}

} // namespace
} // namespace ledra
