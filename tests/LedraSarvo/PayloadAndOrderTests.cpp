// Webhook tokens and invoice payload, the invoice list order, and the pure JSON
// helpers of graph publishing and cancellation.
#include "LedraSarvo/InvoiceFinalizer.h"
#include "LedraSarvo/InvoiceListSorter.h"
#include "LedraSarvo/WebhookPayload.h"
#include "Platform/Checked.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

// The optional from parseISO8601 is dereferenced unchecked, so only well-formed literals may be
// passed.
TimePoint utc(const char* iso) { return *parseISO8601(iso); }

// The record has a fixed org URN and EUR; every other field keeps its default, so each test sets
// only what it needs.
InvoiceRecord invoice(std::string id, std::string state) {
    InvoiceRecord record;
    record.id = std::move(id);
    record.state = std::move(state);
    record.orgURN = "sarvo:core/org/acme";
    record.currencyCode = "EUR";
    return record;
}

TEST(WebhookPayload, TokensLabelsAndKeys) {
    EXPECT_EQ(WebhookEventToken::all.size(), 5u);
    // Known tokens map to German labels. A token that differs only in case is unknown and comes
    // back unchanged.
    EXPECT_EQ(WebhookEventToken::label("invoice_canceled"), "Rechnung storniert");
    EXPECT_EQ(WebhookEventToken::label("invoice_drafted"), "Entwurf erstellt");
    EXPECT_EQ(WebhookEventToken::label("INVOICE_PAID"), "INVOICE_PAID");

    auto draft = invoice("d1", "draft");
    draft.orgURN = "kein URN";
    draft.netCents = 100;
    draft.grossCents = 119;
    // The org URN is passed through even when it is no URN. number, issue_date and pdf_path keys
    // do not appear in this output when unset. The dump lists keys alphabetically, as the default
    // nlohmann::json object does.
    EXPECT_EQ(toJson(WebhookPayloadBuilder::payload(draft, "ACME")).dump(),
              R"({"currency":"EUR","invoice_id":"d1","org":{"name":"ACME","urn":"kein URN"},"state":"draft",)"
              R"("total_gross_cents":119,"total_net_cents":100})");

    auto storno = invoice("s1", "final");
    storno.number = "RE-2025-002";
    storno.issueDate = utc("2025-03-31T23:30:00Z"); // 1 April in Berlin summer time
    storno.netCents = -18000;
    storno.grossCents = -21420;
    storno.pdfPath = "/tmp/RE-2025-002.pdf";
    auto json = toJson(WebhookPayloadBuilder::payload(storno, "ACME"));
    EXPECT_EQ(json["issue_date"], "2025-04-01");
    EXPECT_EQ(json["number"], "RE-2025-002");
    EXPECT_EQ(json["pdf_path"], "/tmp/RE-2025-002.pdf");
    // A storno's negative totals appear in the payload as stored.
    EXPECT_EQ(json["total_net_cents"], -18000);
}

TEST(InvoiceListOrder, RanksDatesAndIds) {
    const TimePoint now = utc("2025-06-10T12:00:00Z");
    auto overdue = invoice("overdue", "sent");
    overdue.dueDate = now - std::chrono::hours(24);
    auto dueNow = invoice("dueNow", "final");
    dueNow.dueDate = now;
    dueNow.issueDate = utc("2025-06-01T00:00:00Z");
    auto noDue = invoice("noDue", "final");
    noDue.issueDate = utc("2025-05-01T00:00:00Z");
    auto newDraft = invoice("newDraft", "draft");
    newDraft.issueDate = utc("2025-06-02T00:00:00Z");
    auto createdDraft = invoice("createdDraft", "draft");
    createdDraft.createdAt = utc("2025-06-01T00:00:00Z");
    auto undatedB = invoice("b-undated", "draft");
    auto undatedA = invoice("a-undated", "draft");
    auto paid = invoice("paid", "paid");
    auto odd = invoice("odd", "archived");
    auto canceled = invoice("canceled", "canceled");
    auto storno = invoice("storno", "final");
    storno.stornoOfInvoiceID = "x";

    std::vector<InvoiceRecord> input{odd,      paid,  undatedB, canceled, createdDraft, undatedA,
                                     newDraft, noDue, storno,   dueNow,   overdue};
    std::vector<std::string> ids;
    for (const auto& record : InvoiceListSorter::sorted(input, now))
        ids.push_back(record.id);
    // Canceled invoices and stornos (stornoOfInvoiceID set) are dropped. The dated entries come
    // first in the order shown. The two undated drafts tie and end up in id order, "a-undated"
    // before "b-undated", even though the input has them reversed. Paid and archived come last.
    EXPECT_EQ(ids, (std::vector<std::string>{"overdue", "dueNow", "noDue", "newDraft", "createdDraft", "a-undated",
                                             "b-undated", "paid", "odd"}));
    // The input vector keeps all 11 records; sorted returns its result separately.
    EXPECT_EQ(input.size(), 11u);
    // A list of only canceled and storno invoices sorts to an empty result.
    EXPECT_TRUE(InvoiceListSorter::sorted({canceled, storno}, now).empty());
}

TEST(GraphPayloads, NodeEventAndNegatedBreakdown) {
    auto record = invoice("ABC-1", "final");
    record.engagementURN = "sarvo:core/engagement/Web";
    record.grossCents = 123456;
    record.netCents = 103744;
    auto urn = InvoiceFinalizer::invoiceURN(record.id);
    // The id is lower-cased in the URN: "ABC-1" becomes "abc-1".
    EXPECT_EQ(urn.description(), "sarvo:ledra/invoice/abc-1");
    auto node = InvoiceFinalizer::invoiceNode(record, "RE-2025-001", urn, utc("2025-06-10T12:00:00Z"));
    // 123456 gross cents render as "1.234,56 €", with a dot for thousands and a comma for
    // decimals.
    EXPECT_EQ(node.subtitle, "1.234,56 €");
    EXPECT_EQ(node.timestamp, utc("2025-06-10T12:00:00Z")); // no issue date yet
    // engagementId and orgId are the lower-cased last path segment of their URNs:
    // "sarvo:core/engagement/Web" gives "web".
    EXPECT_EQ(node.propsJSON, R"({"currencyCode":"EUR","engagementId":"web","grossCents":123456,)"
                              R"("netCents":103744,"number":"RE-2025-001","orgId":"acme","state":"final"})");

    InvoiceLineRecord user{.id = "l1",
                           .invoiceID = "ABC-1",
                           .position = 1,
                           .origin = "user",
                           .title = std::nullopt,
                           .description = std::nullopt,
                           .quantityMinutes = std::nullopt,
                           .unit = std::nullopt,
                           .unitPriceCents = std::nullopt,
                           .taxTreatment = std::nullopt,
                           .netCents = std::nullopt,
                           .sourceTimeEntryURNsJSON = R"(["b","a","b"])",
                           .sourceMeetingURNsJSON = std::nullopt,
                           .lineKey = std::nullopt};
    auto tombstone = user;
    tombstone.origin = "tombstone";
    tombstone.sourceTimeEntryURNsJSON = R"(["c"])";
    auto broken = user;
    broken.sourceTimeEntryURNsJSON = "{oops";
    // The user line's ["b","a","b"] becomes sorted, unique "a","b". The tombstone's "c" is left
    // out, and the unreadable JSON of the broken line adds nothing without throwing.
    auto urns = InvoiceFinalizer::timeEntryURNs({user, tombstone, broken});
    EXPECT_EQ(urns, (std::vector<std::string>{"a", "b"}));
    // Extra members are merged over the payload: "number" becomes "X" instead of "RE-2025-001",
    // and "a/b" keeps its slash unescaped.
    EXPECT_EQ(InvoiceFinalizer::eventPayloadJSON(record, "RE-2025-001", urns, {{"number", "X"}, {"extra", "a/b"}}),
              R"({"currencyCode":"EUR","entryURNs":["a","b"],"extra":"a/b","grossCents":123456,)"
              R"("invoiceURN":"sarvo:ledra/invoice/abc-1","number":"X","orgURN":"sarvo:core/org/acme"})");

    // baseCents and taxCents are negated, and all other members are kept as they are.
    EXPECT_EQ(InvoiceFinalizer::negatedTaxBreakdownJSON(
                  R"([{"baseCents":18000,"taxCents":3420,"treatment":"standard19","note":"x/y"}])"),
              R"([{"baseCents":-18000,"note":"x/y","taxCents":-3420,"treatment":"standard19"}])");
    // Empty text, an object, an array of non-objects and non-JSON all give nullopt.
    for (const char* unreadable : {"", "{}", "[1]", "nope"}) {
        EXPECT_EQ(InvoiceFinalizer::negatedTaxBreakdownJSON(std::string(unreadable)), std::nullopt) << unreadable;
    }
    EXPECT_EQ(InvoiceFinalizer::negatedTaxBreakdownJSON(std::nullopt), std::nullopt);
    // INT64_MIN has no positive counterpart in 64 bits, so negating it throws ArithmeticOverflow
    // instead of wrapping.
    EXPECT_THROW(InvoiceFinalizer::negatedTaxBreakdownJSON(R"([{"baseCents":-9223372036854775808}])"),
                 ArithmeticOverflow);
    // In Berlin winter time (UTC+1), 22:59:59Z on 31 December is still 2025 locally, and 23:00:00Z
    // is midnight on 1 January 2026.
    EXPECT_EQ(InvoiceFinalizer::numberYear(utc("2025-12-31T22:59:59Z")), 2025);
    EXPECT_EQ(InvoiceFinalizer::numberYear(utc("2025-12-31T23:00:00Z")), 2026);
}

} // namespace
} // namespace ledra
