// Invoice document assembly over a real (in-memory) invoice database.
#include "LedraModel/InvoiceAssembly.h"

#include "Platform/Calendar.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/InvoiceRecords.h"
#include "Storage/SettingsStore.h"
#include "Support/SellerProfileFixture.h"

#include <gtest/gtest.h>

namespace ledra::app {
namespace {

// Every test builds dates in the same Berlin calendar, so expected dates and assembled dates use
// one time zone and day arithmetic.
const Calendar berlin = Calendar::berlin();
// Fixed clock passed as the assembly's current time; drafts without stored dates take this value,
// which keeps expectations deterministic.
const TimePoint now = berlin.date(2025, 3, 10, 9, 30);

// Minimal draft for the acme organisation in EUR; every other field stays unset so each test adds
// only what it checks.
InvoiceRecord draft(std::string id = "inv-1") {
    InvoiceRecord invoice;
    invoice.id = std::move(id);
    invoice.state = "draft";
    invoice.orgURN = "sarvo:core/org/acme";
    invoice.currencyCode = "EUR";
    return invoice;
}

// Position and minutes are optional so the tests can leave them out; the id falls back to "l0"
// when there is no position.
InvoiceLineRecord line(std::optional<int64_t> position, std::optional<int64_t> minutes, int64_t price,
                       std::optional<std::string> unit = "hours", std::optional<std::string> tax = "standard19") {
    InvoiceLineRecord record;
    record.id = "l" + std::to_string(position.value_or(0));
    record.invoiceID = "inv-1";
    record.position = position;
    record.origin = "auto";
    record.title = "Beratung";
    record.quantityMinutes = minutes;
    record.unit = std::move(unit);
    record.unitPriceCents = price;
    record.taxTreatment = std::move(tax);
    // Deliberately wrong stored net of 1 cent; the tests expect assembly to recompute each line's
    // net from quantity and price instead.
    record.netCents = 1;
    return record;
}

class AssemblyTest : public ::testing::Test {
protected:
    // A fresh in-memory database per test, because gtest builds a new fixture object for each
    // test.
    AppDatabase db = AppDatabase::makeInMemory();
    // Supplies exactly one organisation option, "acme", which the buyer lookup falls back to when
    // no snapshot or billing rule applies.
    AssemblyInputs inputs() const {
        OrgOption acme;
        acme.id = "acme";
        acme.name = "Acme GmbH";
        acme.address = "Hauptstr. 1";
        return AssemblyInputs{.db = db, .organizations = {acme}, .now = now, .calendar = berlin};
    }
    // Writes the complete seller profile from the shared fixture; tests call it only after
    // checking the behaviour when no profile exists.
    void saveProfile() { SettingsStore(db).saveSellerProfile(ledra::testing::completeSellerProfile()); }
};

TEST_F(AssemblyTest, DraftTakesNowEntwurfAndPaymentDaysForItsDates) {
    InvoiceRecord invoice = draft();
    invoice.paymentTermsDays = 30;
    // No stored issue or delivery dates, so both come from the clock, and the due date is the
    // clock plus 30 days.
    const InvoiceDocument doc = InvoiceAssembly::makeDocument(invoice, {line(1, 60, 10000)}, inputs());
    EXPECT_EQ(doc.number, "Entwurf");
    EXPECT_EQ(doc.issueDate, now);
    EXPECT_EQ(doc.deliveryPeriod, (DeliveryPeriod{.start = now, .end = now}));
    EXPECT_EQ(doc.paymentTermsText, "Zahlbar innerhalb von 30 Tagen.");
    EXPECT_EQ(doc.dueDate, berlin.addingDays(30, now));
    EXPECT_FALSE(doc.precedingInvoice.has_value());
    EXPECT_TRUE(doc.attachments.empty());

    invoice.paymentTermsDays.reset();
    // Without payment days the assembly uses 14 days for both the text and the due date.
    const InvoiceDocument fallback = InvoiceAssembly::makeDocument(invoice, {}, inputs());
    EXPECT_EQ(fallback.paymentTermsText, "Zahlbar innerhalb von 14 Tagen.");
    EXPECT_EQ(fallback.dueDate, berlin.addingDays(14, now));

    // A stored due date stands, even when it does not match the payment days.
    invoice.issueDate = berlin.date(2025, 1, 2);
    invoice.dueDate = berlin.date(2025, 1, 5);
    // Only the delivery start is stored, so the expected delivery end is the stored issue date, 2
    // January.
    invoice.deliveryStart = berlin.date(2024, 12, 1);
    const InvoiceDocument stored = InvoiceAssembly::makeDocument(invoice, {}, inputs());
    EXPECT_EQ(stored.dueDate, berlin.date(2025, 1, 5));
    EXPECT_EQ(stored.deliveryPeriod.start, berlin.date(2024, 12, 1));
    EXPECT_EQ(stored.deliveryPeriod.end, berlin.date(2025, 1, 2));
}

TEST_F(AssemblyTest, LinesAreMappedWithFallbacksAndPricedAnew) {
    const std::vector<InvoiceLineRecord> lines = {
        line(1, 90, 10000), // 1.5 h at 100 EUR, stored net 1 cent
        line(std::nullopt, std::nullopt, 5000, "days", "luxury"),
        line(7, 120, 2500, "piece", "reduced7"),
    };
    // Line two has no position, minutes, known unit or known tax; the expectations show it gets
    // position 2, 0 minutes, hours and standard19.
    const InvoiceDocument doc = InvoiceAssembly::makeDocument(draft(), lines, inputs());
    ASSERT_EQ(doc.items.size(), 3u);
    EXPECT_EQ(doc.items[0].position, 1);
    EXPECT_EQ(doc.items[0].netCents, 15000);
    EXPECT_EQ(doc.items[1].position, 2);
    EXPECT_EQ(doc.items[1].unit, QuantityUnit::hours);
    EXPECT_EQ(doc.items[1].taxTreatment, TaxTreatment::standard19);
    EXPECT_EQ(doc.items[1].quantityMinutes, 0);
    // The record's title is set, yet the expected description is empty.
    EXPECT_EQ(doc.items[1].description, "");
    EXPECT_EQ(doc.items[2].position, 7);
    EXPECT_EQ(doc.items[2].unit, QuantityUnit::piece);
    EXPECT_EQ(doc.items[2].taxTreatment, TaxTreatment::reduced7);
    // Line two contributes 0 × 5000 = 0; line three is 120 minutes as pieces, so 2 × 2500 = 5000.
    EXPECT_EQ(doc.totals.netCents, 15000 + 5000);
    // Tax per line: 19% of 15000 is 2850 and 7% of 5000 is 350.
    EXPECT_EQ(doc.totals.grossCents, 15000 + 2850 + 5000 + 350);
}

TEST_F(AssemblyTest, TypeCodes) {
    const std::vector<std::pair<int64_t, InvoiceTypeCode>> cases = {
        {380, InvoiceTypeCode::invoice},
        {384, InvoiceTypeCode::correctedInvoice},
        {381, InvoiceTypeCode::creditNote},
        {999, InvoiceTypeCode::invoice},
    };
    for (const auto& [stored, expected] : cases) {
        InvoiceRecord invoice = draft();
        invoice.typeCode = stored;
        EXPECT_EQ(InvoiceAssembly::makeDocument(invoice, {}, inputs()).typeCode, expected) << stored;
    }
}

TEST_F(AssemblyTest, SellerFromSnapshotElseProfileElsePlaceholder) {
    InvoiceRecord invoice = draft();
    // Malformed snapshot JSON must not fail assembly; it is ignored and the next seller source is
    // used.
    invoice.sellerSnapshotJSON = "{not json";
    // No profile row: the placeholder seller.
    Seller seller = InvoiceAssembly::makeDocument(invoice, {}, inputs()).seller;
    // Placeholder seller: a dash name, German country code, no address lines and an empty IBAN.
    EXPECT_EQ(seller.name, "\u2013");
    EXPECT_EQ(seller.address.countryCode, "DE");
    EXPECT_TRUE(seller.address.lines.empty());
    EXPECT_EQ(seller.iban, "");

    saveProfile();
    seller = InvoiceAssembly::makeDocument(invoice, {}, inputs()).seller;
    EXPECT_EQ(seller.name, "Anna Muster");
    EXPECT_EQ(seller.address.city, "Berlin");
    EXPECT_EQ(seller.iban, "DE02120300000000202051");
    EXPECT_FALSE(seller.bic.has_value());

    // A snapshot that decodes wins over the current profile.
    Seller snapshot = seller;
    snapshot.name = "Anna Muster (damals)";
    // The snapshot round-trips through the same JSON encoding that assembly decodes, so equality
    // covers every seller field.
    invoice.sellerSnapshotJSON = encodeJson(snapshot);
    EXPECT_EQ(InvoiceAssembly::makeDocument(invoice, {}, inputs()).seller, snapshot);
}

TEST_F(AssemblyTest, BuyerFromSnapshotElseRuleElseOrganisationElseUrn) {
    InvoiceRecord invoice = draft();
    // With no snapshot and no billing rule, the buyer name and address come from the acme
    // organisation option.
    EXPECT_EQ(InvoiceAssembly::makeDocument(invoice, {}, inputs()).buyer.name, "Acme GmbH");
    EXPECT_EQ(InvoiceAssembly::makeDocument(invoice, {}, inputs()).buyer.address.lines,
              std::vector<std::string>{"Hauptstr. 1"});

    BillingRuleRecord rule = BillingRuleRecord::defaultRule(invoice.orgURN);
    rule.billingName = "Acme Holding";
    BillingRuleStore(db).save(rule);
    // A saved billing rule for the organisation takes priority over the organisation option's
    // name.
    EXPECT_EQ(InvoiceAssembly::makeDocument(invoice, {}, inputs()).buyer.name, "Acme Holding");

    InvoiceRecord unknown = draft();
    unknown.orgURN = "sarvo:core/org/nobody";
    // An organisation with no option and no rule shows its raw URN as the buyer name.
    EXPECT_EQ(InvoiceAssembly::makeDocument(unknown, {}, inputs()).buyer.name, "sarvo:core/org/nobody");

    invoice.buyerSnapshotJSON =
        R"({"name":"Snapshot AG","address":{"lines":[],"postalCode":"","city":"","countryCode":"AT"}})";
    // A decodable buyer snapshot takes priority over the billing rule saved earlier in this test.
    EXPECT_EQ(InvoiceAssembly::makeDocument(invoice, {}, inputs()).buyer.name, "Snapshot AG");
}

TEST_F(AssemblyTest, CancellationNamesTheInvoiceItCancelsAsItsPrecedingInvoice) {
    InvoiceRecord cancelled = draft("inv-cancelled");
    cancelled.state = "canceled";
    cancelled.number = "RE-2026-001";
    cancelled.issueDate = berlin.date(2026, 1, 1, 0, 15);
    InvoiceRecord unnumbered = draft("inv-unnumbered");
    // Both referenced invoices are stored in the database, so assembly must look the cancelled
    // invoice up by id.
    db.writer()->write([&](sql::Connection& c) {
        cancelled.insert(c);
        unnumbered.insert(c);
    });

    struct Case {
        const char* label;
        std::optional<std::string> cancels;
        std::optional<PrecedingInvoiceReference> expected;
    };
    // Only a reference to an existing row that has a number yields a preceding invoice, carrying
    // that row's number and issue date.
    const Case cases[] = {
        {"a cancellation", "inv-cancelled",
         PrecedingInvoiceReference{.number = "RE-2026-001", .issueDate = berlin.date(2026, 1, 1, 0, 15)}},
        {"an invoice that cancels nothing", std::nullopt, std::nullopt},
        {"a reference to no row", "inv-gone", std::nullopt},
        {"a reference to a row without number", "inv-unnumbered", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InvoiceRecord storno = draft("inv-storno");
        storno.typeCode = 384;
        storno.number = "RE-2026-006";
        storno.stornoOfInvoiceID = c.cancels;
        // The negative line price models a cancellation that reverses the original amount.
        EXPECT_EQ(InvoiceAssembly::makeDocument(storno, {line(1, 60, -10000)}, inputs()).precedingInvoice, c.expected);
    }
}

TEST_F(AssemblyTest, PreviewTakesFirstDraftWithLinesElseFirstFinishedElseSample) {
    InvoiceRecord empty = draft("d-empty");
    InvoiceRecord withLines = draft("d-lines");
    withLines.paymentTermsDays = 21;
    // Preview lines come from this map, keyed by invoice id; "d-empty" has none, so the second
    // draft is chosen.
    const std::map<std::string, std::vector<InvoiceLineRecord>> cached = {{"d-empty", {}},
                                                                          {"d-lines", {line(1, 60, 100)}}};
    EXPECT_EQ(InvoiceAssembly::previewDocument({empty, withLines}, {}, cached, inputs()).paymentTermsText,
              "Zahlbar innerhalb von 21 Tagen.");

    // A first finished invoice without lines gives the sample, even when a later one has lines.
    InvoiceRecord first = draft("f-1");
    first.number = "RE-2025-001";
    first.state = "final";
    InvoiceRecord second = draft("f-2");
    second.number = "RE-2025-002";
    second.state = "draft";
    // Lines exist in the database only for "f-2", so the first finished invoice, "f-1", has none.
    db.writer()->write([&](sql::Connection& c) {
        first.insert(c);
        second.insert(c);
        InvoiceLineRecord l = line(1, 60, 100);
        l.invoiceID = "f-2";
        l.insert(c);
    });
    // The drafts offer no lines, and only the first finished invoice is considered, so the preview
    // falls back to the sample document.
    EXPECT_EQ(InvoiceAssembly::previewDocument({empty}, {first, second}, cached, inputs()),
              InvoiceContextBuilder::sampleDocument());
}

} // namespace
} // namespace ledra::app
