// The finaliser's checks and their German messages, numbering, parties, the
// cancellation's edge cases and the graph catching up after a failed write.
#include "LedraSarvoFixture.h"

#include "LedraSarvo/LedraSarvoTexts.h"
#include "Platform/Checked.h"
#include "Platform/Crypto.h"
#include "Storage/BillingRuleStore.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace ledra::testing {
namespace {

// Every finalisation uses the same fixed `now`.
class FinalizerTest : public LedraSarvoTest {
protected:
    const TimePoint now = utc("2025-06-10T10:00:00Z");

    // An invoice row written directly (drafts accept every write), then moved to `state`.
    std::string insertInvoice(const std::string& state, std::optional<std::string> number = std::nullopt,
                              int64_t netCents = 18000, int64_t grossCents = 21420,
                              std::optional<int64_t> paymentTermsDays = 14,
                              const std::string& orgURN = "sarvo:core/org/acme",
                              const std::function<void(sql::Connection&, const std::string&)>& whileDraft = {}) {
        // The defaults are 18000 net and 21420 gross, 19 % being 3420; the breakdown stays at
        // these amounts even when other amounts are passed in.
        InvoiceRecord invoice;
        invoice.id = randomUUID();
        invoice.number = number;
        invoice.state = "draft";
        invoice.orgURN = orgURN;
        invoice.currencyCode = "EUR";
        invoice.netCents = netCents;
        invoice.grossCents = grossCents;
        invoice.taxBreakdownJSON = R"([{"baseCents":18000,"taxCents":3420,"treatment":"standard19"}])";
        invoice.paymentTermsDays = paymentTermsDays;
        invoice.createdAt = now;
        // Insert, first line, the caller's extra rows and the state change run in one write, so
        // every row is in place before the invoice leaves draft.
        db.writer()->write([&](sql::Connection& c) {
            invoice.insert(c);
            // 90 minutes at 120.00 an hour is 180.00, the default net.
            addLine(c, invoice.id, "auto", 1, 90, 12000, 18000);
            if (whileDraft) whileDraft(c, invoice.id);
            if (state != "draft") c.execute("UPDATE invoice SET state = ?1 WHERE id = ?2", {state, invoice.id});
        });
        return invoice.id;
    }

    // By default, 60 minutes at 100.00 gives 10000 net, sourced from one time entry.
    static void addLine(sql::Connection& c, const std::string& invoiceID, const std::string& origin,
                        std::optional<int64_t> position, int64_t minutes = 60, int64_t price = 10000,
                        int64_t net = 10000, std::optional<std::string> entries = R"(["sarvo:vamo/timeentry/t1"])") {
        InvoiceLineRecord line;
        line.id = randomUUID();
        line.invoiceID = invoiceID;
        line.position = position;
        line.origin = origin;
        line.description = "Arbeit";
        line.quantityMinutes = minutes;
        line.unit = "hours";
        line.unitPriceCents = price;
        line.taxTreatment = "standard19";
        line.netCents = net;
        line.sourceTimeEntryURNsJSON = entries;
        line.insert(c);
    }

    // Runs fn and returns the German text for whatever it throws, or "no error" when it throws
    // nothing.
    std::string message(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& error) {
            return LedraSarvoTexts::finalizeErrorMessage(error);
        }
        return "no error";
    }
};

TEST_F(FinalizerTest, EachRefusalHasItsCaseAndGermanText) {
    saveSellerProfile();
    const Buyer buyer{
        .name = "ACME", .address = {}, .vatId = std::nullopt, .buyerReference = std::nullopt, .email = std::nullopt};
    // Returns a callable so the same call goes to both expectFinalizeError and message; id is
    // copied because the outer parameter ends with the call.
    auto finalize = [&](const std::string& id) { return [&, id] { finalizer.finalize(id, buyer, now); }; };

    EXPECT_EQ(expectFinalizeError(finalize("missing")), FinalizeError::notFound("missing"));
    // Without a buyer, a missing invoice is still reported as notFound.
    EXPECT_EQ(expectFinalizeError([&] { finalizer.finalize("missing", std::nullopt, now); }),
              FinalizeError::notFound("missing"));
    // notFound has no own text: the generic prefix carries its English description.
    EXPECT_EQ(message(finalize("missing")), "Festschreiben fehlgeschlagen: invoice not found: missing");

    // Each non-draft state gives notADraft with its state name, and all share one message.
    for (const char* state : {"final", "sent", "paid", "canceled"}) {
        // The number only has to differ per state.
        auto id = insertInvoice(state, std::string("RE-2025-0") + state);
        EXPECT_EQ(expectFinalizeError(finalize(id)), FinalizeError::notADraft(id, state));
        EXPECT_EQ(message(finalize(id)), "Diese Rechnung ist bereits festgeschrieben.");
    }

    // Tombstones and lines without a position do not count.
    auto hollow = insertInvoice("draft");
    // Every row is removed, then only rows that do not count are added.
    db.writer()->write([&](sql::Connection& c) {
        c.execute("DELETE FROM invoice_line WHERE invoice_id = ?1", {hollow});
        addLine(c, hollow, "tombstone", std::nullopt);
        addLine(c, hollow, "user", std::nullopt);
    });
    EXPECT_EQ(expectFinalizeError(finalize(hollow)), FinalizeError::emptyDraft(hollow));
    EXPECT_EQ(message(finalize(hollow)), "Der Entwurf hat keine Positionen.");

    auto original = insertInvoice("final", "RE-2025-100");
    // The first storno succeeds; the second is refused, naming the storno that already exists.
    auto storno = finalizer.storno(original, now);
    EXPECT_EQ(expectFinalizeError([&] { finalizer.storno(original, now); }),
              FinalizeError::stornoAlreadyExists(original, storno.id));
    EXPECT_EQ(message([&] { finalizer.storno(original, now); }),
              "Zu dieser Rechnung existiert bereits eine Stornorechnung.");
    // A draft and a paid invoice both give alreadyCanceled, whose message starts with the generic
    // prefix.
    for (const char* state : {"draft", "paid"}) {
        auto id = insertInvoice(state, state == std::string("draft") ? std::nullopt
                                                                     : std::optional<std::string>("RE-2025-200"));
        EXPECT_EQ(expectFinalizeError([&] { finalizer.storno(id, now); }), FinalizeError::alreadyCanceled(id));
        EXPECT_EQ(message([&] { finalizer.storno(id, now); }).rfind("Festschreiben fehlgeschlagen: ", 0), 0u);
    }
    auto draft = insertInvoice("draft");
    // publish needs an invoice that has already been finalised.
    EXPECT_EQ(expectFinalizeError([&] { finalizer.publish(draft, now); }), FinalizeError::notFinalized(draft));
    // Any other error keeps its own description.
    EXPECT_EQ(LedraSarvoTexts::finalizeErrorMessage(sql::SqlError(5, "database is locked")),
              "SQLite error 5: database is locked");
}

TEST_F(FinalizerTest, IncompleteSellerProfileNamesTheMissingPartAndConsumesNoNumber) {
    auto draft = insertInvoice("draft");
    auto refused = [&] { return expectFinalizeError([&] { finalizer.finalize(draft, std::nullopt, now); }); };
    // With no profile stored, "Profil" names the whole profile as missing.
    EXPECT_EQ(refused(), FinalizeError::incompleteSellerProfile("Profil"));
    EXPECT_EQ(message([&] { finalizer.finalize(draft, std::nullopt, now); }),
              "Stammdaten unvollständig (Profil) \u2014 bitte in den Einstellungen ergänzen.");

    SellerProfileRecord profile;
    SettingsStore(db).saveSellerProfile(profile);
    EXPECT_EQ(refused(), FinalizeError::incompleteSellerProfile("Name")); // name is checked before the IBAN
    profile.name = "Eva";
    // An empty IBAN counts as missing, and it is checked once the name is present.
    profile.iban = "";
    SettingsStore(db).saveSellerProfile(profile);
    EXPECT_EQ(refused(), FinalizeError::incompleteSellerProfile("IBAN"));
    EXPECT_EQ(message([&] { finalizer.finalize(draft, std::nullopt, now); }),
              "Stammdaten unvollständig (IBAN) \u2014 bitte in den Einstellungen ergänzen.");
    // Refused finalisations leave the draft a draft.
    EXPECT_EQ(store.fetch(draft)->state, "draft");

    profile.iban = " "; // blanks count as present
    SettingsStore(db).saveSellerProfile(profile);
    // The first number issued is 001, so none of the refused attempts used one up.
    EXPECT_EQ(finalizer.finalize(draft, std::nullopt, now).number, "RE-2025-001");
}

// VAT shown on an invoice is owed: a draft that still charges VAT is not finalised
// while the seller profile says Kleinunternehmer; a § 19 draft is.
TEST_F(FinalizerTest, AKleinunternehmerCannotFinaliseADraftThatChargesVAT) {
    saveSellerProfile();
    auto profile = *SettingsStore(db).sellerProfile();
    profile.isKleinunternehmer = true;
    SettingsStore(db).saveSellerProfile(profile);

    // The default line is standard19, so this draft charges VAT.
    auto draft = insertInvoice("draft");
    EXPECT_EQ(expectFinalizeError([&] { finalizer.finalize(draft, std::nullopt, now); }),
              FinalizeError::vatFromKleinunternehmer(draft));
    EXPECT_EQ(message([&] { finalizer.finalize(draft, std::nullopt, now); }),
              "Als Kleinunternehmer (§ 19 UStG) darf die Rechnung keine Umsatzsteuer ausweisen. Bitte den Entwurf "
              "aktualisieren oder in den Einstellungen unter \u201EProfil\u201C die Einstellung "
              "\u201EKleinunternehmer (§ 19 UStG)\u201C prüfen.");
    EXPECT_EQ(store.fetch(draft)->state, "draft");
    // The refused draft gets no number.
    EXPECT_EQ(store.fetch(draft)->number, std::nullopt);

    // A hidden line does not count; every kept line under § 19 finalises.
    db.writer()->write([&](sql::Connection& c) {
        // Every line moves to § 19; the tombstone then added keeps addLine's standard19.
        c.execute("UPDATE invoice_line SET tax_treatment = 'kleinunternehmer' WHERE invoice_id = ?1", {draft});
        addLine(c, draft, "tombstone", std::nullopt);
    });
    EXPECT_EQ(finalizer.finalize(draft, std::nullopt, now).number, "RE-2025-001") << "no number was used up";
}

TEST_F(FinalizerTest, NumbersDueDatesAndBuyerFallbacks) {
    saveSellerProfile();
    // One draft has no payment days and an organization URN with id "ACME-7"; the other has 0 days
    // and an org string that is no URN.
    auto defaultTerms = insertInvoice("draft", std::nullopt, 1, 1, std::nullopt, "sarvo:core/org/ACME-7");
    auto noTerms = insertInvoice("draft", std::nullopt, 1, 1, 0, "not a urn");
    auto first = finalizer.finalize(defaultTerms, std::nullopt, now);
    auto second = finalizer.finalize(noTerms, std::nullopt, now);
    EXPECT_EQ(first.number, "RE-2025-001");
    EXPECT_EQ(second.number, "RE-2025-002");
    // Missing payment days fall back to 14, while 0 days makes the due date the finalisation time.
    EXPECT_EQ(first.dueDate, Calendar::current().addingDays(14, now));
    EXPECT_EQ(second.dueDate, now);
    // Without an organisation in the directory the buyer is named by the id.
    auto buyer = decodeBuyer(*first.buyerSnapshotJSON);
    // The name is the URN's id, lowercased, and the address is empty with country DE.
    EXPECT_EQ(buyer.name, "acme-7");
    EXPECT_EQ(buyer.address, (PostalAddress{.lines = {}, .postalCode = "", .city = "", .countryCode = "DE"}));
    // A string that is no URN is used as the name as it stands.
    EXPECT_EQ(decodeBuyer(*second.buyerSnapshotJSON).name, "not a urn");
    // Snapshots are stored with sorted keys.
    EXPECT_EQ(first.sellerSnapshotJSON->find("{\"address\":"), 0u);

    // The first finalisation of a new Berlin year starts at 1 again.
    auto nextYear = insertInvoice("draft");
    // 08:00 UTC on 1 January is 09:00 in Berlin, already in the new year, so numbering restarts.
    EXPECT_EQ(finalizer.finalize(nextYear, std::nullopt, utc("2026-01-01T08:00:00Z")).number, "RE-2026-001");
}

TEST_F(FinalizerTest, BuyerComposition) {
    OrgOption org{.id = "acme", .name = "ACME GmbH", .color = std::nullopt, .vatId = "DE1", .address = "Werkstr. 5"};
    BillingRuleRecord rule = BillingRuleRecord::defaultRule("sarvo:core/org/acme");
    // The default rule adds nothing, so name, VAT id and a one-line address all come from the
    // directory entry.
    EXPECT_EQ(buyerSnapshot(org, "acme", rule),
              (Buyer{.name = "ACME GmbH",
                     .address = {.lines = {"Werkstr. 5"}, .postalCode = "", .city = "", .countryCode = "DE"},
                     .vatId = "DE1",
                     .buyerReference = std::nullopt,
                     .email = std::nullopt}));
    rule.billingName = "ACME Buchhaltung";
    rule.billingAddressJSON = R"({"lines":["Postfach 1"],"postalCode":"20095","city":"Hamburg","countryCode":"DE"})";
    rule.vatId = "DE2";
    rule.buyerReference = "04011000-12345-67";
    // An empty email is treated as none.
    rule.buyerEmail = "";
    auto buyer = buyerSnapshot(org, "acme", rule);
    EXPECT_EQ(buyer.name, "ACME Buchhaltung");
    EXPECT_EQ(buyer.address.city, "Hamburg");
    EXPECT_EQ(buyer.vatId, "DE2");
    EXPECT_EQ(buyer.buyerReference, "04011000-12345-67");
    EXPECT_EQ(buyer.email, std::nullopt);
    // Address JSON that cannot be parsed falls back to the directory's address.
    rule.billingAddressJSON = "{not json";
    EXPECT_EQ(buyerSnapshot(org, "acme", rule).address.lines, std::vector<std::string>{"Werkstr. 5"});
}

TEST_F(FinalizerTest, CancellationCopiesKeptLinesNegated) {
    // The original has the default auto line (18000), a tombstone, an unpositioned user line, and
    // a user line at 2 (30 min at 100.00 = 5000, no entries).
    auto original = insertInvoice("sent", "RE-2025-010", 18000, 21420, 14, "sarvo:core/org/acme",
                                  [](sql::Connection& c, const std::string& id) {
                                      addLine(c, id, "tombstone", std::nullopt);
                                      addLine(c, id, "user", std::nullopt);
                                      addLine(c, id, "user", 2, 30, 10000, 5000, std::nullopt);
                                  });
    auto storno = finalizer.storno(original, now);
    EXPECT_EQ(storno.number, "RE-2025-011"); // follows the last number of the year
    auto lines = store.fetchAllLines(storno.id);
    ASSERT_EQ(lines.size(), 2u);
    // Only the two positioned, non-tombstone lines are copied, renumbered 1 and 2 and negated.
    EXPECT_EQ(lines[0].position, 1);
    EXPECT_EQ(lines[1].position, 2);
    std::multiset<int64_t> nets{*lines[0].netCents, *lines[1].netCents};
    EXPECT_EQ(nets, (std::multiset<int64_t>{-18000, -5000}));
    // Issuing the storno sets the original to canceled.
    EXPECT_EQ(store.fetch(original)->state, "canceled");
    // The storno has no time entries to cover and its own issued event with none.
    auto stornoURN = InvoiceFinalizer::invoiceURN(storno.id).description();
    // The storno's copied lines name no time entry, so it writes no covers edges.
    EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE fromUrn = ?1 AND type = 'covers'", {stornoURN}), 0);
    auto payload =
        coreRows("SELECT payloadJSON FROM event_log WHERE type = 'invoice.issued' AND urn = ?1", {stornoURN});
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(payload[0].get<std::string>("payloadJSON"))["entryURNs"], nlohmann::json::array());
}

TEST_F(FinalizerTest, CancellationListsTheLinesInTheCancelledInvoicesOrder) {
    // Rows written in another order than their positions: the day tracked late was
    // inserted after the line that follows it.
    auto original = insertInvoice("final", "RE-2025-018", 18000, 21420, 14, "sarvo:core/org/acme",
                                  [](sql::Connection& c, const std::string& id) {
                                      c.execute("DELETE FROM invoice_line WHERE invoice_id = ?1", {id});
                                      // Rows are inserted in position order 2, 1, 3, not 1, 2, 3.
                                      for (auto [position, text] : {std::pair{2, "Prüfung der Unterlagen"},
                                                                    std::pair{1, "09.12.2025"},
                                                                    std::pair{3, "Konzeption"}}) {
                                          addLine(c, id, "auto", position);
                                          c.execute("UPDATE invoice_line SET description = ?1 "
                                                    "WHERE invoice_id = ?2 AND position = ?3",
                                                    {std::string(text), id, int64_t(position)});
                                      }
                                  });
    auto storno = finalizer.storno(original, now);
    std::vector<std::pair<int64_t, std::string>> lines;
    for (const auto& line : store.fetchLines(storno.id))
        lines.emplace_back(line.position.value_or(0), line.description.value_or(""));
    // The storno lists its lines in the original's position order, not in insert order.
    EXPECT_EQ(lines, (std::vector<std::pair<int64_t, std::string>>{
                         {1, "09.12.2025"}, {2, "Prüfung der Unterlagen"}, {3, "Konzeption"}}));
}

TEST_F(FinalizerTest, AmountsWithoutNegationAreRefusedAndNothingIsWritten) {
    // int64's minimum has no positive counterpart, so negating it overflows.
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    auto hugeNet = insertInvoice("final", "RE-2025-020", min, 0);
    // The line's quantity is the minimum here, while its net is 0.
    auto hugeLine =
        insertInvoice("final", "RE-2025-021", 1, 1, 14, "sarvo:core/org/acme",
                      [](sql::Connection& c, const std::string& id) { addLine(c, id, "user", 2, min, 1, 0); });
    // Here only the tax breakdown's base is the minimum.
    auto hugeTax = insertInvoice("final", "RE-2025-022", 1, 1, 14, "sarvo:core/org/acme",
                                 [](sql::Connection& c, const std::string& id) {
                                     c.execute("UPDATE invoice SET tax_breakdown_json = ?1 WHERE id = ?2",
                                               {R"([{"baseCents":-9223372036854775808,"taxCents":0,)"
                                                R"("treatment":"zero"}])",
                                                id});
                                 });
    for (const auto& id : {hugeNet, hugeLine, hugeTax}) {
        // Each storno throws ArithmeticOverflow and the original stays final.
        EXPECT_THROW(finalizer.storno(id, now), ArithmeticOverflow) << id;
        EXPECT_EQ(store.fetch(id)->state, "final");
    }
    // No storno row exists for any of the three invoices.
    EXPECT_EQ(db.reader()->read([](sql::Connection& c) {
        return c.fetchValue<int64_t>("SELECT count(*) FROM invoice WHERE storno_of_invoice_id IS NOT NULL");
    }),
              0);
    // No number was drawn.
    EXPECT_EQ(
        db.reader()->read([](sql::Connection& c) { return c.fetchValue<int64_t>("SELECT count(*) FROM sequence"); }),
        0);
}

TEST_F(FinalizerTest, GraphWriteFailingAfterCommitIsCaughtUpByReconciliation) {
    saveSellerProfile();
    auto id = insertInvoice("draft");
    // This commits the invoice as final with number RE-2025-001.
    auto final = finalizer.finalize(id, std::nullopt, now);

    // The container cannot be created below a regular file (not even by root).
    auto blocker = folder.path() / "blocker";
    std::ofstream(blocker) << "x";
    // Pointing the container below a regular file makes every graph write fail.
    graph::SarvoContainer::setOverrideURL(blocker / "container");
    EXPECT_ANY_THROW(finalizer.publish(id, now));
    // The failed publish leaves the committed state and number as they were.
    EXPECT_EQ(store.fetch(id)->state, "final");
    EXPECT_EQ(store.fetch(id)->number, "RE-2025-001");

    // The container is restored before the next finalisation.
    graph::SarvoContainer::setOverrideURL(container);
    auto other = finalizer.finalize(insertInvoice("draft"), std::nullopt, now);
    finalizer.publish(other.id, now);
    // reconcileGraph writes the node that the failed publish left out.
    finalizer.reconcileGraph(now);
    ASSERT_TRUE(invoiceNode(id));
    // Two issued events: one from publishing `other`, one from the reconciliation for `id`.
    EXPECT_EQ(coreCount("SELECT count(*) FROM event_log WHERE type = 'invoice.issued'"), 2);
    // A second reconciliation finds every node and writes nothing.
    finalizer.reconcileGraph(now);
    EXPECT_EQ(coreCount("SELECT count(*) FROM event_log WHERE type = 'invoice.issued'"), 2);
    // Still two covers edges after the second pass.
    EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE type = 'covers'"), 2);
}

} // namespace
} // namespace ledra::testing
