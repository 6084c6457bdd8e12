// Draft groups, the sweep, the steps on one draft inside a transaction, and time
// entries from another program that cannot be billed.
#include "LedraSarvoFixture.h"

#include "Platform/Crypto.h"
#include "Platform/Log.h"
#include "Storage/BillingRuleStore.h"

#include <mutex>

namespace ledra::testing {
namespace {

// Adds a suite builder and helpers for rules, raw lines, new drafts and line positions; db, store,
// drafts and refreshService come from LedraSarvoTest.
class DraftRefreshTest : public LedraSarvoTest {
protected:
    SuiteFixtureBuilder suite;

    // The record starts from defaultRule for the organization's URN, so every field the lambda
    // leaves alone keeps its default value.
    void rule(const std::string& orgId, const std::function<void(BillingRuleRecord&)>& change) const {
        auto record = BillingRuleRecord::defaultRule(SuiteFixtureBuilder::orgURN(orgId));
        change(record);
        BillingRuleStore(db).save(record);
    }

    // Builds a line without inserting it: 90 minutes at 10000 cents an hour, which is 1.50 h ×
    // 100.00 = 15000 cents. Its stored netCents of 1 lets a test see whether refresh or recompute
    // replaced the amount.
    static InvoiceLineRecord line(const std::string& invoiceID, const std::string& origin,
                                  std::optional<int64_t> position, std::optional<std::string> key = std::nullopt) {
        InvoiceLineRecord record;
        record.id = randomUUID();
        record.invoiceID = invoiceID;
        record.position = position;
        record.origin = origin;
        record.description = "Arbeit";
        record.quantityMinutes = 90;
        record.unit = "hours";
        record.unitPriceCents = 10000;
        record.taxTreatment = "standard19";
        record.netCents = 1; // deliberately not the line's amount
        record.lineKey = std::move(key);
        return record;
    }

    // Runs findOrCreateDraft inside a write transaction for a fixed organization URN with no
    // engagement, and returns the draft's id.
    std::string newDraft(const std::string& currency = "EUR") const {
        return db.writer()->write([&](sql::Connection& c) {
            return DraftRefreshService::findOrCreateDraft(c, "sarvo:core/org/x", std::nullopt, currency, 14).id;
        });
    }

    // Lists description and position for every row of the invoice, tombstones included, as
    // fetchAllLines returns them.
    std::vector<std::pair<std::string, std::optional<int64_t>>> positions(const std::string& id) const {
        std::vector<std::pair<std::string, std::optional<int64_t>>> result;
        for (const auto& l : store.fetchAllLines(id))
            result.emplace_back(l.description.value_or(""), l.position);
        // Sorting the pairs orders them by description first, so comparisons never depend on row
        // order.
        std::sort(result.begin(), result.end());
        return result;
    }
};

// acme's entries differ in engagement and currency, beta uses a per-client rule, and gamma has a
// grouping value the code does not know.
TEST_F(DraftRefreshTest, GroupsByRuleEngagementAndCurrency) {
    suite.organization("acme", "ACME")
        .organization("beta", "Beta")
        .organization("gamma", "Gamma")
        .timeEntry({.id = "a1", .orgId = "acme", .engagementId = "web", .startTime = "2025-03-03T09:00:00Z"})
        .timeEntry({.id = "a2", .orgId = "acme", .engagementId = "app", .startTime = "2025-03-03T10:00:00Z"})
        .timeEntry({.id = "a3", .orgId = "acme", .startTime = "2025-03-03T11:00:00Z"})
        .timeEntry({.id = "a4",
                    .orgId = "acme",
                    .engagementId = "web",
                    .startTime = "2025-03-04T09:00:00Z",
                    .currencyCode = "USD"})
        .timeEntry({.id = "b1", .orgId = "beta", .engagementId = "web2", .startTime = "2025-03-03T09:00:00Z"})
        .timeEntry({.id = "b2", .orgId = "beta", .engagementId = "app2", .startTime = "2025-03-05T09:00:00Z"})
        .timeEntry({.id = "g1", .orgId = "gamma", .startTime = "2025-03-05T09:00:00Z"});
    suite.write();
    // With perClient, beta's two engagements share one draft, which has no engagement URN.
    rule("beta", [](BillingRuleRecord& r) {
        r.grouping = "perClient";
        r.paymentTermsDays = 30;
        r.defaultTaxTreatment = "reduced7";
    });
    rule("gamma", [](BillingRuleRecord& r) { r.grouping = "weekly?"; }); // unknown: per engagement
    // refresh runs once here, after every rule is saved, so each draft is made under its
    // organization's rule.
    refreshService().refresh();

    std::multiset<std::pair<std::string, std::string>> acmeGroups;
    for (const auto& d : drafts("acme"))
        acmeGroups.insert({d.engagementURN.value_or("-"), d.currencyCode});
    // acme gets four drafts: web EUR, app EUR, no engagement EUR and web USD, so the same
    // engagement in another currency is a separate draft.
    EXPECT_EQ(acmeGroups, (std::multiset<std::pair<std::string, std::string>>{{"-", "EUR"},
                                                                              {"sarvo:core/engagement/app", "EUR"},
                                                                              {"sarvo:core/engagement/web", "EUR"},
                                                                              {"sarvo:core/engagement/web", "USD"}}));
    auto beta = drafts("beta");
    ASSERT_EQ(beta.size(), 1u);
    EXPECT_EQ(beta[0].engagementURN, std::nullopt);
    EXPECT_EQ(beta[0].paymentTermsDays, 30);
    // Two entries of 10000 net give 20000; 7 % of that is 1400, so gross is 21400.
    EXPECT_EQ(beta[0].grossCents, 2 * 10000 + 1400); // reduced7 from the rule
    // Each entry keeps its own line in the shared draft.
    EXPECT_EQ(store.fetchLines(beta[0].id).size(), 2u);
    // The unknown grouping value still yields a draft rather than an error.
    ASSERT_EQ(drafts("gamma").size(), 1u);

    // New payment days do not reach an existing draft.
    rule("beta", [](BillingRuleRecord& r) {
        // perClient is set again because rule() starts from defaultRule; leaving it out would save
        // the default grouping for beta.
        r.grouping = "perClient";
        r.paymentTermsDays = 7;
    });
    refreshService().refresh();
    EXPECT_EQ(drafts("beta")[0].paymentTermsDays, 30);
}

TEST_F(DraftRefreshTest, SweepKeepsOnlyDraftsWithUserLinesOrTombstones) {
    suite.organization("acme", "ACME")
        .timeEntry({.id = "a1",
                    .orgId = "acme",
                    .engagementId = "web",
                    .startTime = "2025-03-03T09:00:00Z",
                    .billedMinutes = 60,
                    .rateCents = 10000})
        .timeEntry({.id = "a2", .orgId = "acme", .engagementId = "app", .startTime = "2025-03-03T09:00:00Z"});
    suite.write();
    refreshService().refresh();
    auto before = drafts("acme");
    ASSERT_EQ(before.size(), 2u);
    // The order drafts() returns is not relied on, so the web draft is picked by its engagement
    // URN.
    auto kept = before[0].engagementURN == SuiteFixtureBuilder::engagementURN("web") ? before[0] : before[1];
    // The user line is what lets this draft outlive the sweep below.
    store.addUserLine(kept.id);

    // The time tracker's projection is gone: no entries at all.
    std::filesystem::remove(graph::SarvoContainer::projectionDatabaseURL(graph::App::vamo));
    // With no entries, every auto line goes: the app draft, which holds only auto lines, is
    // deleted, while the web draft stays for its user line.
    refreshService().refresh();
    auto after = drafts("acme");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, kept.id);
    auto lines = store.fetchAllLines(kept.id);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].origin, "user");
    // With the auto lines gone, the user line is renumbered to position 1.
    EXPECT_EQ(lines[0].position, 1);
    EXPECT_EQ(after[0].netCents, 0); // the new user line is priced 0
    // deliveryStart keeps its earlier value although the entry it came from is gone.
    EXPECT_EQ(after[0].deliveryStart, kept.deliveryStart);
}

// A stop (the program quitting) ends the refresh before it writes: what changed is left
// for the next refresh, and no sweep runs over entries it did not finish reading.
TEST_F(DraftRefreshTest, AStoppedRefreshWritesNothingAndTheNextOneDoesItAll) {
    suite.organization("acme", "ACME")
        .organization("beta", "Beta")
        .timeEntry({.id = "a1", .orgId = "acme", .engagementId = "web", .startTime = "2025-03-03T09:00:00Z"})
        .timeEntry({.id = "a2", .orgId = "acme", .engagementId = "app", .startTime = "2025-03-03T10:00:00Z"});
    suite.write();
    refreshService().refresh();
    const auto before = drafts("acme");
    ASSERT_EQ(before.size(), 2u);
    // linesOf maps each draft id to its line count and net, so the drafts before and after can be
    // compared as a whole.
    const auto linesOf = [&](const std::vector<InvoiceRecord>& list) {
        std::map<std::string, std::pair<size_t, int64_t>> lines;
        for (const auto& draft : list)
            lines[draft.id] = {store.fetchAllLines(draft.id).size(), draft.netCents};
        return lines;
    };

    // More time on one engagement, and the first for another organisation; the web
    // engagement's entries are gone, so a finished refresh sweeps its draft.
    suite = SuiteFixtureBuilder();
    // The new set drops a1 (web), keeps a2, adds a3 on app and adds b1 for beta.
    suite.organization("acme", "ACME")
        .organization("beta", "Beta")
        .timeEntry({.id = "a2", .orgId = "acme", .engagementId = "app", .startTime = "2025-03-03T10:00:00Z"})
        .timeEntry({.id = "a3", .orgId = "acme", .engagementId = "app", .startTime = "2025-03-04T10:00:00Z"})
        .timeEntry({.id = "b1", .orgId = "beta", .startTime = "2025-03-05T09:00:00Z"});
    suite.write();
    // The stop is requested before the call, so the token is already stopped when refresh starts.
    std::stop_source stop;
    stop.request_stop();
    // A stopped refresh returns false; acme's drafts keep their lines and totals, and beta gets no
    // draft.
    EXPECT_FALSE(refreshService().refresh(stop.get_token()));
    EXPECT_EQ(linesOf(drafts("acme")), linesOf(before));
    EXPECT_TRUE(drafts("beta").empty());

    // The same data without a stop returns true: the web draft is swept, the app draft holds a2
    // and a3, and beta gets its first draft.
    EXPECT_TRUE(refreshService().refresh());
    const auto after = drafts("acme");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].engagementURN, SuiteFixtureBuilder::engagementURN("app"));
    EXPECT_EQ(store.fetchAllLines(after[0].id).size(), 2u);
    EXPECT_EQ(drafts("beta").size(), 1u);
}

// Every stored line carries the amount its invoice prints (hundredth hours times the
// rate), so the stored lines add up to the stored net; a draft written with other
// amounts takes these at its next refresh, user lines included.
TEST_F(DraftRefreshTest, StoredLinesAddUpToTheStoredNet) {
    // Minutes that turn into awkward hundredths: 284 min is 4.7333 h, 20 min is 0.3333 h, 7 min is
    // 0.1167 h.
    suite.organization("acme", "ACME")
        .timeEntry({.id = "a1",
                    .orgId = "acme",
                    .engagementId = "web",
                    .startTime = "2025-03-03T09:00:00Z",
                    .billedMinutes = 284,
                    .rateCents = 9500})
        .timeEntry({.id = "a2",
                    .orgId = "acme",
                    .engagementId = "web",
                    .startTime = "2025-03-04T09:00:00Z",
                    .billedMinutes = 20,
                    .rateCents = 9999})
        .timeEntry({.id = "a3",
                    .orgId = "acme",
                    .engagementId = "web",
                    .startTime = "2025-03-05T09:00:00Z",
                    .billedMinutes = 7,
                    .rateCents = 6000});
    suite.write();
    refreshService().refresh();
    ASSERT_EQ(drafts("acme").size(), 1u);
    const std::string id = drafts("acme")[0].id;

    // Amounts from the exact minutes, as drafts written before kept them, and a user
    // line whose stored amount is not its own.
    db.writer()->write([&](sql::Connection& c) {
        // Net from exact minutes, rounded half up by integer division: for a1, (9500 × 284 × 2 +
        // 60) / 120 = 5396060 / 120 = 44967.
        c.execute("UPDATE invoice_line SET net_cents = (unit_price_cents * quantity_minutes * 2 + 60) / 120 "
                  "WHERE invoice_id = ?1",
                  {id});
        // A user line at position 9 whose quantity and price give 15000, stored with net 1.
        line(id, "user", 9).insert(c);
    });
    // This refresh rewrites every counted line's amount, the user line included.
    refreshService().refresh();

    // The sum covers only the lines that count: positioned and not tombstones.
    const auto sums = db.reader()->read([&](sql::Connection& c) {
        return std::pair{c.fetchValue<int64_t>("SELECT sum(net_cents) FROM invoice_line WHERE invoice_id = ?1 "
                                               "AND origin <> 'tombstone' AND position IS NOT NULL",
                                               {id}),
                         c.fetchValue<int64_t>("SELECT net_cents FROM invoice WHERE id = ?1", {id})};
    });
    EXPECT_EQ(sums.first, sums.second);
    // 4.73 h × 95.00 = 449.35; 0.33 h × 99.99 = 32.9967, rounded to 33.00; 0.12 h × 60.00 = 7.20;
    // the user line's 1.50 h × 100.00 = 150.00.
    EXPECT_EQ(sums.second, 44935 + 3300 + 720 + 15000);
    // Keyed by minutes, since every line here has a different quantity.
    std::map<int64_t, int64_t> netByMinutes;
    for (const auto& l : store.fetchLines(id))
        netByMinutes[*l.quantityMinutes] = *l.netCents;
    EXPECT_EQ(netByMinutes, (std::map<int64_t, int64_t>{{7, 720}, {20, 3300}, {90, 15000}, {284, 44935}}))
        << "4,73 h x 95,00 EUR is 449,35 EUR, not 449,67 EUR";
}

// While the seller profile says Kleinunternehmer, every draft bills under § 19 UStG,
// whatever the customer's rule says and also without a rule; user lines follow.
TEST_F(DraftRefreshTest, AKleinunternehmerDraftsWithoutVATWhateverTheRule) {
    // One organization without a rule and three whose rules name different default tax treatments.
    const struct {
        const char* org;
        std::optional<const char*> treatment;
    } rules[] = {{"none", std::nullopt},
                 {"standard", "standard19"},
                 {"reduced", "reduced7"},
                 {"reverse", "reverseCharge13b"}};
    for (const auto& r : rules) {
        // Each organization gets one entry of 60 minutes at 10000, so each draft starts at 10000
        // net.
        suite.organization(r.org, r.org).timeEntry({.id = std::string(r.org) + "-1",
                                                    .orgId = r.org,
                                                    .startTime = "2025-03-03T09:00:00Z",
                                                    .billedMinutes = 60,
                                                    .rateCents = 10000});
        // The lambda captures r by reference; rule() calls it at once, before the loop moves on.
        if (r.treatment) rule(r.org, [&](BillingRuleRecord& record) { record.defaultTaxTreatment = *r.treatment; });
    }
    suite.write();
    saveSellerProfile();
    // A draft made before the switch, with a user line charging VAT.
    refreshService().refresh();
    ASSERT_EQ(drafts("none").size(), 1u);
    // 10000 net plus 19 % (1900) gives 11900 while the switch is off.
    EXPECT_EQ(drafts("none")[0].grossCents, 11900) << "VAT without the switch";
    store.addUserLine(drafts("none")[0].id);
    db.writer()->write([&](sql::Connection& c) {
        // The only user line at this point is the one just added to "none"'s draft, so this UPDATE
        // changes only that line.
        c.execute("UPDATE invoice_line SET unit_price_cents = 5000, net_cents = 5000 WHERE origin = 'user'");
    });

    // The switch is made on the stored profile, so the other fields keep what saveSellerProfile
    // wrote.
    auto profile = *SettingsStore(db).sellerProfile();
    profile.isKleinunternehmer = true;
    SettingsStore(db).saveSellerProfile(profile);
    refreshService().refresh();

    for (const auto& r : rules) {
        SCOPED_TRACE(r.org);
        const auto found = drafts(r.org);
        ASSERT_EQ(found.size(), 1u);
        const bool withUserLine = std::string(r.org) == "none";
        // "none" is 10000 from its entry plus the user line's 5000; the others hold only their
        // entry.
        EXPECT_EQ(found[0].netCents, withUserLine ? 15000 : 10000);
        EXPECT_EQ(found[0].grossCents, found[0].netCents) << "no VAT";
        // The breakdown holds a single group with the whole net as base and zero tax.
        EXPECT_EQ(found[0].taxBreakdownJSON, "[{\"baseCents\":" + std::to_string(found[0].netCents)
                                                 + ",\"taxCents\":0,\"treatment\":\"kleinunternehmer\"}]");
        for (const auto& l : store.fetchLines(found[0].id))
            EXPECT_EQ(l.taxTreatment, "kleinunternehmer") << l.origin;
    }
    // A line added now starts under § 19 as well.
    store.addUserLine(drafts("standard")[0].id);
    for (const auto& l : store.fetchLines(drafts("standard")[0].id))
        EXPECT_EQ(l.taxTreatment, "kleinunternehmer") << l.origin;
}

TEST_F(DraftRefreshTest, EntriesThatCannotBeBilledAreSkippedWithALogLine) {
    // ok is billable; huge overflows (4e12 minutes × 4e9 cents is 1.6e22, far above int64's
    // 9.2e18); wide's 1e40 fits no integer; baddate has month 13.
    suite.organization("acme", "ACME")
        .timeEntry(
            {.id = "ok", .orgId = "acme", .startTime = "2025-03-03T09:00:00Z", .billedMinutes = 60, .rateCents = 10000})
        .timeEntry({.id = "huge",
                    .orgId = "acme",
                    .startTime = "2025-03-03T10:00:00Z",
                    .billedMinutes = 4'000'000'000'000,
                    .rateCents = 4'000'000'000})
        .rawTimeEntry("wide", R"({"startTime":"2025-03-03T11:00:00Z","billedMinutes":1e40,)"
                              R"("effectiveRateCents":100,"currencyCode":"EUR","orgId":"acme"})")
        .rawTimeEntry("baddate", R"({"startTime":"2025-13-45","billedMinutes":1,)"
                                 R"("effectiveRateCents":100,"currencyCode":"EUR","orgId":"acme"})");
    suite.write();
    // The sink appends under a lock, so messages from more than one thread cannot corrupt the
    // vector.
    std::mutex mutex;
    std::vector<std::string> logged;
    Log::setSink([&](LogLevel, std::string_view, std::string_view, std::string_view message) {
        std::lock_guard lock(mutex);
        logged.emplace_back(message);
    });
    // The unbillable entries are skipped, not thrown out of refresh.
    EXPECT_NO_THROW(refreshService().refresh());
    // Reset before the asserts, since the sink captures locals by reference that die with this
    // test.
    Log::resetSink();
    auto acme = drafts("acme");
    ASSERT_EQ(acme.size(), 1u);
    // Only ok's 60 minutes at 100.00 reach the draft.
    EXPECT_EQ(acme[0].netCents, 10000);
    auto sourceOf = store.fetchLines(acme[0].id).at(0).sourceTimeEntryURNsJSON;
    EXPECT_EQ(sourceOf, R"(["sarvo:vamo/timeentry/ok"])");
    auto mentions = [&](const std::string& text) {
        return std::any_of(logged.begin(), logged.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // The skipped entries are named in the log by their URN.
    EXPECT_TRUE(mentions("sarvo:vamo/timeentry/huge"));
    EXPECT_TRUE(mentions("sarvo:vamo/timeentry/wide"));
}

TEST_F(DraftRefreshTest, RenumberingOrdersAutoByKeyThenUserLinesAndClearsTombstones) {
    // The lines set below get positions out of order, one of each origin kind.
    auto id = newDraft();
    db.writer()->write([&](sql::Connection& c) {
        auto a = line(id, "auto", 7, "auto|b");
        a.description = "auto b";
        a.insert(c);
        auto noKey = line(id, "auto", 3);
        noKey.description = "auto without key";
        noKey.insert(c);
        auto u1 = line(id, "user", 1);
        u1.description = "user 1";
        u1.insert(c);
        auto u2 = line(id, "user", std::nullopt);
        u2.description = "user without position";
        u2.insert(c);
        auto t = line(id, "tombstone", 2);
        t.description = "tombstone";
        t.insert(c);
        auto odd = line(id, "imported", 9);
        odd.description = "other origin";
        odd.insert(c);
        // Auto lines come first, by key, and the one without a key sorts ahead of "auto|b"; user
        // lines follow, the positioned one before the one without.
        DraftRefreshService::renumberLines(c, id);
    });
    using P = std::vector<std::pair<std::string, std::optional<int64_t>>>;
    // The tombstone loses its position, and the line of unknown origin keeps its 9 untouched.
    P expected{{"auto b", 2}, {"auto without key", 1},     {"other origin", 9}, {"tombstone", std::nullopt},
               {"user 1", 3}, {"user without position", 4}};
    EXPECT_EQ(positions(id), expected);
    // A second renumber leaves the same positions: it changes nothing in its own output.
    db.writer()->write([&](sql::Connection& c) { DraftRefreshService::renumberLines(c, id); });
    EXPECT_EQ(positions(id), expected);
}

TEST_F(DraftRefreshTest, TotalsComeFromQuantityAndPriceInEuro) {
    // The draft is made in CHF to check that the totals keep the draft's currency.
    auto id = newDraft("CHF");
    db.writer()->write([&](sql::Connection& c) {
        // The only counted line: 1.50 h × 100.00 = 15000 net; 19 % of that is 2850, so gross is
        // 17850.
        auto weird = line(id, "user", 1);
        weird.unit = "furlongs";      // counts as hours
        weird.taxTreatment = "bogus"; // counts as standard19
        weird.insert(c);
        line(id, "user", std::nullopt).insert(c); // not positioned: not counted
        line(id, "tombstone", 2).insert(c);       // tombstone: not counted
        DraftRefreshService::recomputeTotals(c, id, std::nullopt, std::nullopt);
    });
    auto draft = *store.fetch(id);
    EXPECT_EQ(draft.netCents, 15000);
    EXPECT_EQ(draft.grossCents, 17850);
    EXPECT_EQ(draft.currencyCode, "CHF");
    EXPECT_EQ(draft.taxBreakdownJSON, R"([{"baseCents":15000,"taxCents":2850,"treatment":"standard19"}])");

    // Only tombstones left: zero totals, no breakdown; no line row at all: the draft goes.
    db.writer()->write([&](sql::Connection& c) {
        // Leaves only the tombstone row.
        c.execute("DELETE FROM invoice_line WHERE invoice_id = ?1 AND origin <> 'tombstone'", {id});
        DraftRefreshService::recomputeTotals(c, id, std::nullopt, std::nullopt);
    });
    draft = *store.fetch(id);
    EXPECT_EQ(draft.netCents, 0);
    EXPECT_EQ(draft.taxBreakdownJSON, std::nullopt);
    db.writer()->write([&](sql::Connection& c) {
        // With no row at all, recomputeTotals deletes the draft itself.
        c.execute("DELETE FROM invoice_line WHERE invoice_id = ?1", {id});
        DraftRefreshService::recomputeTotals(c, id, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(store.fetch(id), std::nullopt);
}

TEST_F(DraftRefreshTest, ApplyOverwritesMatchedLinesAndStoresEmptyListsAsNull) {
    auto id = newDraft();
    // The existing line carries the same key as the proposal below.
    auto existing = line(id, "auto", 1, "auto|-|2025-03-03|10000");
    db.writer()->write([&](sql::Connection& c) { existing.insert(c); });
    DraftLineProposal proposal{.key = "auto|-|2025-03-03|10000",
                               .title = "Website",
                               .description = "Neu",
                               .quantityMinutes = 30,
                               .unitPriceCents = 9000,
                               .taxTreatment = TaxTreatment::reverseCharge13b,
                               .netCents = 4500,
                               .sourceTimeEntryURNs = {},
                               .sourceMeetingURNs = {"sarvo:brena/meeting/m1"}};
    // Both entries share the proposal: one overwrites the existing line, the other, without an
    // existingId, inserts a new one. The removed id names no line and is passed over without
    // error, which leaves two lines.
    DraftRefreshResult result{.autoLines = {{.existingId = existing.id, .proposal = proposal},
                                            {.existingId = std::nullopt, .proposal = proposal}},
                              .removedAutoLineIds = {"no-such-line"}};
    db.writer()->write([&](sql::Connection& c) { DraftRefreshService::apply(c, id, result); });
    auto lines = store.fetchAllLines(id);
    ASSERT_EQ(lines.size(), 2u);
    auto matched = *std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.id == existing.id; });
    EXPECT_EQ(matched.title, "Website");
    EXPECT_EQ(matched.description, "Neu");
    EXPECT_EQ(matched.taxTreatment, "reverseCharge13b");
    EXPECT_EQ(matched.netCents, 4500);
    // An empty list is stored as NULL, while a non-empty one is stored as a JSON array.
    EXPECT_EQ(matched.sourceTimeEntryURNsJSON, std::nullopt);
    EXPECT_EQ(matched.sourceMeetingURNsJSON, R"(["sarvo:brena/meeting/m1"])");
}

} // namespace
} // namespace ledra::testing
