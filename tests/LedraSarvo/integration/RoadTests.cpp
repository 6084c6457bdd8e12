// The whole road on real files: unbilled time in a suite container, automatic
// drafts, user edits that survive, finalising, publishing, cancelling, sent and paid.
#include "LedraSarvoFixture.h"

#include <nlohmann/json.hpp>

namespace ledra::testing {
namespace {

// Writes one suite to real files in SetUp. The single test then walks one acme and one beta draft
// through refresh, edits, finalising, publishing, storno, sent and paid.
class RoadTest : public LedraSarvoTest {
protected:
    // A member, so the test can add t4 later and write the whole suite again.
    SuiteFixtureBuilder suite;

    void SetUp() override {
        LedraSarvoTest::SetUp();
        // Only acme gets an address and a VAT id; the buyer snapshot checks read them back after
        // finalising.
        suite.organization("acme", "ACME GmbH", "Werkstr. 5, 20095 Hamburg", "DE111")
            .organization("beta", "Beta AG")
            .engagement("web", "Website", "acme")
            .engagement("adv", "Beratung", "beta")
            .timeEntry({.id = "t1",
                        .orgId = "acme",
                        .engagementId = "web",
                        .startTime = "2025-12-01T09:00:00.000Z",
                        .billedMinutes = 90,
                        .rateCents = 12000,
                        .description = "Entwurf"})
            .timeEntry({.id = "t2",
                        .orgId = "acme",
                        .engagementId = "web",
                        .startTime = "2025-12-02T10:00:00Z",
                        .billedMinutes = 60,
                        .rateCents = 12000,
                        .description = "Umsetzung"})
            .timeEntry({.id = "t3",
                        .orgId = "beta",
                        .engagementId = "adv",
                        .startTime = "2025-12-03T08:00:00.000Z",
                        .billedMinutes = 120,
                        .rateCents = 9000,
                        .description = "Workshop"})
            // Neither of these is billed: not billable, already invoiced.
            .timeEntry({.id = "t8",
                        .orgId = "beta",
                        .engagementId = "adv",
                        .startTime = "2025-12-03T12:00:00.000Z",
                        .billable = false})
            .timeEntry({.id = "t9",
                        .orgId = "acme",
                        .engagementId = "web",
                        .startTime = "2025-11-03T12:00:00.000Z",
                        .invoiceRef = "RE-2025-007"});
        suite.write();
        // The seller snapshot that finalize stores comes from this profile.
        saveSellerProfile();
    }

    std::vector<InvoiceLineRecord> allLines(const std::string& id) const { return store.fetchAllLines(id); }
};

TEST_F(RoadTest, FromUnbilledTimeToPaidAndCancelledInvoices) {
    // Refresh: one draft per customer (one engagement each), one line per day.
    refreshService().refresh();
    auto acme = drafts("acme");
    auto beta = drafts("beta");
    ASSERT_EQ(acme.size(), 1u);
    ASSERT_EQ(beta.size(), 1u);
    EXPECT_EQ(acme[0].engagementURN, SuiteFixtureBuilder::engagementURN("web"));
    EXPECT_EQ(acme[0].paymentTermsDays, 14);
    EXPECT_EQ(acme[0].netCents, 30000); // 1.5 h and 1 h at 120 €
    // 30000 net plus 19 % tax (5700) gives 35700.
    EXPECT_EQ(acme[0].grossCents, 35700);
    EXPECT_EQ(acme[0].taxBreakdownJSON, R"([{"baseCents":30000,"taxCents":5700,"treatment":"standard19"}])");
    // deliveryStart is the Berlin midnight that opens t1's day, 1 December. deliveryEnd is the
    // Berlin midnight that opens t2's day, 2 December.
    EXPECT_EQ(acme[0].deliveryStart, utc("2025-11-30T23:00:00Z")); // Berlin midnights
    EXPECT_EQ(acme[0].deliveryEnd, utc("2025-12-01T23:00:00Z"));
    // Only t3 counts: 120 minutes at 90 € is 18000 cents, and 18000 × 1.19 is 21420. t8 is not
    // billable.
    EXPECT_EQ(beta[0].netCents, 18000);
    EXPECT_EQ(beta[0].grossCents, 21420);
    auto acmeLines = allLines(acme[0].id);
    ASSERT_EQ(acmeLines.size(), 2u);
    // Positions start at 1 and follow the day order.
    EXPECT_EQ(acmeLines[0].position, 1);
    EXPECT_EQ(acmeLines[0].origin, "auto");
    EXPECT_EQ(acmeLines[0].quantityMinutes, 90);
    // The line records its source entry as a URN built from the entry id.
    EXPECT_EQ(acmeLines[0].sourceTimeEntryURNsJSON, R"(["sarvo:vamo/timeentry/t1"])");
    EXPECT_EQ(acmeLines[1].quantityMinutes, 60);

    // A second refresh over the same data changes nothing.
    auto invoicesBefore = store.fetchAll(InvoiceState::draft);
    auto linesBefore = allLines(acme[0].id);
    refreshService().refresh();
    EXPECT_EQ(store.fetchAll(InvoiceState::draft), invoicesBefore);
    EXPECT_EQ(allLines(acme[0].id), linesBefore);

    // The user edits the first line and hides the second; then new time arrives.
    InvoiceLineRecord edited = acmeLines[0];
    edited.description = "Konzept und Entwurf";
    // Saving an edited line makes it a "user" line, which later refreshes keep as it is.
    store.saveLine(edited);
    // Hides t2's line; as a tombstone it stays in the draft but is not billed.
    store.tombstoneLine(acmeLines[1].id);
    // New time on 5 December: 30 minutes at 120 €.
    suite.timeEntry({.id = "t4",
                     .orgId = "acme",
                     .engagementId = "web",
                     .startTime = "2025-12-05T09:00:00.000Z",
                     .billedMinutes = 30,
                     .rateCents = 12000,
                     .description = "Korrektur"});
    suite.write();
    refreshService().refresh();
    auto lines = allLines(acme[0].id);
    // Three lines: the kept user line, the tombstone, and one new auto line for t4.
    ASSERT_EQ(lines.size(), 3u);
    auto byOrigin = [&](const std::string& origin) {
        std::vector<InvoiceLineRecord> found;
        for (const auto& line : lines) {
            if (line.origin == origin) found.push_back(line);
        }
        return found;
    };
    ASSERT_EQ(byOrigin("user").size(), 1u);
    EXPECT_EQ(byOrigin("user")[0].description, "Konzept und Entwurf");
    // The new auto line takes position 1 and the user line moves to 2; the tombstone has no
    // position.
    EXPECT_EQ(byOrigin("user")[0].position, 2);
    ASSERT_EQ(byOrigin("tombstone").size(), 1u);
    EXPECT_EQ(byOrigin("tombstone")[0].position, std::nullopt);
    ASSERT_EQ(byOrigin("auto").size(), 1u);
    EXPECT_EQ(byOrigin("auto")[0].sourceTimeEntryURNsJSON, R"(["sarvo:vamo/timeentry/t4"])");
    EXPECT_EQ(byOrigin("auto")[0].position, 1);
    auto acmeDraft = *store.fetch(acme[0].id);
    // t1's 90 minutes at 120 € (18000) plus t4's 30 minutes (6000); the tombstoned t2 adds
    // nothing.
    EXPECT_EQ(acmeDraft.netCents, 18000 + 6000);
    // 2025-12-04T23:00Z is the Berlin midnight that opens 5 December, t4's day.
    EXPECT_EQ(acmeDraft.deliveryEnd, utc("2025-12-04T23:00:00Z"));

    // Finalising at 23:30 UTC on New Year's Eve counts in Berlin's 2026.
    auto final = finalizer.finalize(acme[0].id, std::nullopt, utc("2025-12-31T23:30:00Z"));
    // The first number of Berlin's year 2026.
    EXPECT_EQ(final.number, "RE-2026-001");
    EXPECT_EQ(final.state, "final");
    EXPECT_EQ(final.finalizedAt, utc("2025-12-31T23:30:00Z"));
    // Due 14 days after the finalising instant, matching the draft's paymentTermsDays.
    EXPECT_EQ(final.dueDate, Calendar::current().addingDays(14, utc("2025-12-31T23:30:00Z")));
    auto buyer = decodeBuyer(*final.buyerSnapshotJSON);
    EXPECT_EQ(buyer.name, "ACME GmbH");
    EXPECT_EQ(buyer.address.lines, std::vector<std::string>{"Werkstr. 5, 20095 Hamburg"});
    EXPECT_EQ(buyer.vatId, "DE111");
    EXPECT_EQ(decodeSeller(*final.sellerSnapshotJSON).iban, "DE02120300000000202051");
    EXPECT_EQ(*store.fetch(final.id), final);
    // Frozen: amounts, lines and the invoice itself can no longer change.
    db.writer()->write([&](sql::Connection& c) {
        EXPECT_THROW(c.execute("UPDATE invoice SET net_cents = 1 WHERE id = ?1", {final.id}), sql::SqlError);
        EXPECT_THROW(c.execute("DELETE FROM invoice_line WHERE invoice_id = ?1", {final.id}), sql::SqlError);
        EXPECT_THROW(c.execute("DELETE FROM invoice WHERE id = ?1", {final.id}), sql::SqlError);
    });

    // Publishing twice: one node, one covers edge per distinct entry, one event.
    finalizer.publish(final.id, utc("2026-01-01T00:00:00Z"));
    // The second publish must not add a node, edge or event.
    finalizer.publish(final.id, utc("2026-01-01T00:05:00Z"));
    auto node = invoiceNode(final.id);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->title, "RE-2026-001");
    // The gross amount, 24000 net plus 19 % (28560 cents), written in German notation.
    EXPECT_EQ(node->subtitle, "285,60 €");
    // The invoice number followed by the buyer organisation's URN.
    EXPECT_EQ(node->searchText, "RE-2026-001 sarvo:core/org/acme");
    EXPECT_EQ(nlohmann::json::parse(node->propsJSON)["state"], "final");
    std::string invoiceURN = InvoiceFinalizer::invoiceURN(final.id).description();
    auto covers =
        coreRows("SELECT toUrn FROM edges WHERE fromUrn = ?1 AND type = 'covers' ORDER BY toUrn", {invoiceURN});
    ASSERT_EQ(covers.size(), 2u); // t1 (the user line) and t4; the tombstone's t2 is not billed
    EXPECT_EQ(covers[0].get<std::string>("toUrn"), "sarvo:vamo/timeentry/t1");
    EXPECT_EQ(covers[1].get<std::string>("toUrn"), "sarvo:vamo/timeentry/t4");
    EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE fromUrn = ?1 AND type = 'billed_to' "
                        "AND toUrn = 'sarvo:core/org/acme'",
                        {invoiceURN}),
              1);
    // One invoice.issued event although publish ran twice.
    auto issued =
        coreRows("SELECT payloadJSON FROM event_log WHERE type = 'invoice.issued' AND urn = ?1", {invoiceURN});
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(issued[0].get<std::string>("payloadJSON"))["entryURNs"],
              nlohmann::json({"sarvo:vamo/timeentry/t1", "sarvo:vamo/timeentry/t4"}));

    // Cancelling: a numbered storno with negated amounts, and the graph follows.
    auto storno = finalizer.storno(final.id, utc("2026-01-02T10:00:00Z"));
    EXPECT_EQ(storno.number, "RE-2026-002");
    EXPECT_EQ(storno.typeCode, 384);
    EXPECT_EQ(storno.state, "final");
    // The finalised 24000 net and 28560 gross, negated.
    EXPECT_EQ(storno.netCents, -24000);
    EXPECT_EQ(storno.grossCents, -28560);
    EXPECT_EQ(storno.notes, "Stornorechnung zu RE-2026-001");
    EXPECT_EQ(storno.taxBreakdownJSON, R"([{"baseCents":-24000,"taxCents":-4560,"treatment":"standard19"}])");
    auto stornoLines = store.fetchAllLines(storno.id);
    ASSERT_EQ(stornoLines.size(), 2u);
    // Each storno line is a user line with a negative quantity and a positive unit price, so its
    // amount is negative. It has no source entries.
    for (const auto& line : stornoLines) {
        EXPECT_EQ(line.origin, "user");
        EXPECT_LT(*line.quantityMinutes, 0);
        EXPECT_GT(*line.unitPriceCents, 0);
        EXPECT_EQ(line.sourceTimeEntryURNsJSON, std::nullopt);
    }
    // The original is marked canceled at the storno's time; its node props follow.
    EXPECT_EQ(store.fetch(final.id)->state, "canceled");
    EXPECT_EQ(store.fetch(final.id)->canceledAt, utc("2026-01-02T10:00:00Z"));
    EXPECT_EQ(nlohmann::json::parse(invoiceNode(final.id)->propsJSON)["state"], "canceled");
    // The storno is published as a node of its own.
    ASSERT_TRUE(invoiceNode(storno.id));
    auto canceled =
        coreRows("SELECT payloadJSON FROM event_log WHERE type = 'invoice.canceled' AND urn = ?1", {invoiceURN});
    ASSERT_EQ(canceled.size(), 1u);
    auto canceledPayload = nlohmann::json::parse(canceled[0].get<std::string>("payloadJSON"));
    EXPECT_EQ(canceledPayload["stornoNumber"], "RE-2026-002");
    EXPECT_EQ(canceledPayload["number"], "RE-2026-001");

    // Sent and paid: state, time stamps and graph.
    auto betaFinal = finalizer.finalize(beta[0].id, std::nullopt, utc("2026-01-03T09:00:00Z"));
    // The number after the storno's 002: invoices and stornos draw on one sequence.
    EXPECT_EQ(betaFinal.number, "RE-2026-003");
    finalizer.publish(betaFinal.id, utc("2026-01-03T09:00:00Z"));
    // Each step sets its time stamp and moves the node's state along.
    finalizer.markSent(betaFinal.id, utc("2026-01-04T09:00:00Z"));
    EXPECT_EQ(store.fetch(betaFinal.id)->sentAt, utc("2026-01-04T09:00:00Z"));
    EXPECT_EQ(nlohmann::json::parse(invoiceNode(betaFinal.id)->propsJSON)["state"], "sent");
    finalizer.markPaid(betaFinal.id, utc("2026-01-20T09:00:00Z"));
    auto paid = *store.fetch(betaFinal.id);
    EXPECT_EQ(paid.state, "paid");
    EXPECT_EQ(paid.paidAt, utc("2026-01-20T09:00:00Z"));
    EXPECT_EQ(nlohmann::json::parse(invoiceNode(betaFinal.id)->propsJSON)["state"], "paid");
    std::string betaURN = InvoiceFinalizer::invoiceURN(betaFinal.id).description();
    // Exactly one invoice.paid event for the beta invoice.
    EXPECT_EQ(coreCount("SELECT count(*) FROM event_log WHERE type = 'invoice.paid' AND urn = ?1", {betaURN}), 1);

    // The cancelled invoice's time is unbilled again and comes back as a new draft; the
    // paid invoice's time stays billed although the time tracker has not marked it yet.
    refreshService().refresh();
    ASSERT_EQ(drafts("acme").size(), 1u);
    // A fresh draft with a new id, not the canceled invoice's draft.
    EXPECT_NE(drafts("acme")[0].id, acme[0].id);
    // No beta draft: t3 counts as billed through the paid invoice.
    EXPECT_TRUE(drafts("beta").empty());
}

} // namespace
} // namespace ledra::testing
