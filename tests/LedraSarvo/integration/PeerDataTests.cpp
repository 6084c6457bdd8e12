// The road from time to invoice on suite data as the other suite applications
// write it: directory ids with capitals, organisation ids that differ only in
// case, start times the clock cannot hold, billed time the time tracker has not
// marked yet, and a publication that a held writer lock cut short.
#include "LedraSarvoFixture.h"

#include "SarvoGraph/ProjectionStore.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace ledra::testing {
namespace {

// Each test writes suite data through the builder, refreshes the drafts and checks which time
// entries their automatic lines bill; the seller profile is saved before every test.
class PeerDataTest : public LedraSarvoTest {
protected:
    SuiteFixtureBuilder suite;

    // The base SetUp runs first, then the seller profile is saved, once for each test.
    void SetUp() override {
        LedraSarvoTest::SetUp();
        saveSellerProfile();
    }

    // Only lines whose origin is "auto" are kept; lines of any other origin are left out, so the
    // result reflects only what the refresh drafted.
    std::vector<InvoiceLineRecord> autoLines(const std::string& id) const {
        std::vector<InvoiceLineRecord> lines;
        for (auto& line : store.fetchAllLines(id)) {
            if (line.origin == "auto") lines.push_back(line);
        }
        return lines;
    }

    // The time entries the automatic lines of the invoice bill, sorted.
    std::vector<std::string> billedEntries(const std::string& id) const {
        // Each automatic line's JSON list of source entry URNs is flattened into one list, so an
        // entry billed by two lines appears twice.
        std::vector<std::string> urns;
        for (const auto& line : autoLines(id)) {
            for (auto& urn : graph::decodeStringList(line.sourceTimeEntryURNsJSON))
                urns.push_back(urn);
        }
        // Sorting makes the comparison independent of line order and of the order within each
        // line's list.
        std::sort(urns.begin(), urns.end());
        return urns;
    }

    // The string form is used so that it compares equal to the URNs decoded from the lines' JSON.
    std::string entryURN(const std::string& id) const { return SuiteFixtureBuilder::timeEntryURN(id).description(); }
};

TEST_F(PeerDataTest, AnOrganisationWhoseIdHasCapitalsKeepsItsBuyerData) {
    suite.organization("K2Up", "K2 Up GmbH", "Ringstr. 4, 50667 Köln", "DE222")
        .timeEntry({.id = "k1", .orgId = "K2Up", .startTime = "2025-05-05T09:00:00Z"});
    suite.write();
    refreshService().refresh();
    // The draft is looked up under "k2up" because its orgURN holds the organisation id in lower
    // case, as the next check asserts.
    auto drafts = this->drafts("k2up");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].orgURN, "sarvo:core/org/k2up");

    auto final = finalizer.finalize(drafts[0].id, std::nullopt, utc("2025-05-10T10:00:00Z"));
    auto buyer = decodeBuyer(*final.buyerSnapshotJSON);
    EXPECT_EQ(buyer.name, "K2 Up GmbH");
    EXPECT_EQ(buyer.address.lines, std::vector<std::string>{"Ringstr. 4, 50667 Köln"});
    EXPECT_EQ(buyer.vatId, "DE222");
}

TEST_F(PeerDataTest, OrganisationIdsDifferingOnlyInCaseShareOneDraftAndLoseNoEntry) {
    suite.organization("5F3A-ORG", "Fünf GmbH")
        .timeEntry({.id = "u1", .orgId = "5F3A-ORG", .startTime = "2025-05-05T09:00:00Z", .description = "Upper"})
        .timeEntry({.id = "l1", .orgId = "5f3a-org", .startTime = "2025-05-06T09:00:00Z", .description = "Lower"});
    suite.write();
    // A second refresh over the same data must neither split the shared draft nor drop either
    // entry.
    for (int round = 0; round < 2; ++round) {
        refreshService().refresh();
        auto drafts = this->drafts("5f3a-org");
        ASSERT_EQ(drafts.size(), 1u);
        // Both case variants of the id land on one draft: entries filed under "5F3A-ORG" and
        // "5f3a-org" are billed together.
        EXPECT_EQ(billedEntries(drafts[0].id), (std::vector<std::string>{entryURN("l1"), entryURN("u1")}));
        EXPECT_EQ(drafts[0].netCents, 20000);
    }
}

TEST_F(PeerDataTest, StartTimesTheClockCannotHoldAreSkippedNeverWrapped) {
    suite.organization("acme", "ACME")
        .timeEntry({.id = "ok", .orgId = "acme", .startTime = "2025-07-01T09:00:00Z"})
        // Milliseconds where seconds belong, and a year past the clock's range.
        .rawTimeEntry("ms", R"({"startTime":"1751360400000","billedMinutes":60,"effectiveRateCents":10000,)"
                            R"("currencyCode":"EUR","orgId":"acme","description":"Millis"})")
        .rawTimeEntry("far", R"({"startTime":"2300-01-01T00:00:00.000Z","billedMinutes":60,)"
                             R"("effectiveRateCents":10000,"currencyCode":"EUR","orgId":"acme"})");
    suite.write();
    auto read = LedraSarvoContext().timeEntries();
    // The millisecond string and the year-2300 time are both counted as skipped rather than read;
    // only "ok" remains.
    EXPECT_EQ(read.skipped, 2);
    ASSERT_EQ(read.entries.size(), 1u);

    refreshService().refresh();
    auto drafts = this->drafts("acme");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(billedEntries(drafts[0].id), std::vector<std::string>{entryURN("ok")});
    for (const auto& line : store.fetchAllLines(drafts[0].id))
        EXPECT_EQ(line.description->find("1935"), std::string::npos) << *line.description;
    // The refresh uses the Berlin calendar, so the entry of 2025-07-01 09:00 UTC gives a delivery
    // start at local midnight of July 1, which under summer time (UTC+2) is 2025-06-30 22:00 UTC.
    EXPECT_EQ(drafts[0].deliveryStart, utc("2025-06-30T22:00:00Z"));
}

TEST_F(PeerDataTest, TimeBilledByAFinishedInvoiceIsDraftedAgainOnlyAfterACancellation) {
    suite.organization("acme", "ACME")
        .timeEntry({.id = "t1", .orgId = "acme", .startTime = "2025-05-05T09:00:00Z"})
        .timeEntry({.id = "t2", .orgId = "acme", .startTime = "2025-05-06T09:00:00Z"});
    suite.write();
    refreshService().refresh();
    auto first = drafts("acme");
    ASSERT_EQ(first.size(), 1u);
    auto final = finalizer.finalize(first[0].id, std::nullopt, utc("2025-05-10T10:00:00Z"));

    // The time tracker has not given t1 and t2 their invoice reference yet; new time arrives.
    suite.timeEntry({.id = "t3", .orgId = "acme", .startTime = "2025-05-12T09:00:00Z"});
    suite.write();
    // In both rounds t1 and t2 stay off the new draft, because the finished invoice already bills
    // them, even though the time tracker has not marked them.
    for (const std::string state : {"final", "sent"}) {
        // The first round checks the invoice while it is final; only the second marks it sent
        // before refreshing.
        if (state == "sent") finalizer.markSent(final.id, utc("2025-05-11T10:00:00Z"));
        refreshService().refresh();
        auto again = drafts("acme");
        ASSERT_EQ(again.size(), 1u) << state;
        EXPECT_EQ(billedEntries(again[0].id), std::vector<std::string>{entryURN("t3")}) << state;
    }

    // Cancelled: its time is unbilled again.
    InvoiceFinalizer(db).storno(final.id, utc("2025-05-20T10:00:00Z"));
    // After the cancellation the refresh drafts t1, t2 and t3 together again.
    refreshService().refresh();
    auto afterCancel = drafts("acme");
    ASSERT_EQ(afterCancel.size(), 1u);
    EXPECT_EQ(billedEntries(afterCancel[0].id),
              (std::vector<std::string>{entryURN("t1"), entryURN("t2"), entryURN("t3")}));
}

// Another process that holds the suite's writer lock until it is killed.
class LockHolder {
public:
    // The child waits in pause until it is killed; the parent writes the child's pid into the lock
    // file, so the lock belongs to a running process.
    explicit LockHolder(const std::filesystem::path& lockFile) {
        pid_ = ::fork();
        // In the child, _exit ends the process without running the parent's destructors or atexit
        // handlers.
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
        // If fork fails, pid_ is -1; that value is written to the file, and release then does
        // nothing.
        std::ofstream(lockFile) << pid_;
    }
    ~LockHolder() { release(); }
    // waitpid reaps the killed child; setting pid_ to -1 makes a later call, such as the one from
    // the destructor, do nothing.
    void release() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST_F(PeerDataTest, APublicationCutShortByAHeldWriterLockIsCompletedOnce) {
    suite.organization("acme", "ACME")
        .timeEntry({.id = "t1", .orgId = "acme", .startTime = "2025-05-05T09:00:00Z"})
        .timeEntry({.id = "t2", .orgId = "beta", .startTime = "2025-05-06T09:00:00Z"});
    suite.write();
    refreshService().refresh();
    auto acme = drafts("acme")[0];
    auto beta = drafts("beta")[0];
    const TimePoint now = utc("2025-05-10T10:00:00Z");

    // Finalised while another process holds the writer lock: publishing times out.
    auto final = finalizer.finalize(acme.id, std::nullopt, now);
    {
        // The holder is killed at the end of this block, so the lock is free for the steps that
        // follow.
        LockHolder holder(container / "core.lock");
        EXPECT_THROW(finalizer.publish(final.id, now), graph::SarvoError);
    }
    // An earlier publication that wrote its node and nothing else.
    auto betaFinal = finalizer.finalize(beta.id, std::nullopt, now);
    // Only the invoice node is written to the projection, without its edges or issued event, which
    // mimics a publication that stopped after its node.
    graph::ProjectionStore(graph::App::ledra)
        .upsert(
            InvoiceFinalizer::invoiceNode(betaFinal, *betaFinal.number, InvoiceFinalizer::invoiceURN(beta.id), now));

    // The second round checks that reconciling again adds no second node, edge or event.
    for (int round = 0; round < 2; ++round) {
        finalizer.reconcileGraph(now);
        for (const auto& [invoice, entry, org] :
             {std::tuple{final, "t1", "acme"}, std::tuple{betaFinal, "t2", "beta"}}) {
            const std::string urn = InvoiceFinalizer::invoiceURN(invoice.id).description();
            // Each of the two invoices must have a node, both its edges and exactly one issued
            // event.
            EXPECT_TRUE(invoiceNode(invoice.id)) << round;
            EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE fromUrn = ?1 AND type = 'covers' AND toUrn = ?2",
                                {urn, entryURN(entry)}),
                      1)
                << round;
            EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE fromUrn = ?1 AND type = 'billed_to' AND toUrn = ?2",
                                {urn, SuiteFixtureBuilder::orgURN(org)}),
                      1)
                << round;
            EXPECT_EQ(coreCount("SELECT count(*) FROM event_log WHERE type = 'invoice.issued' AND urn = ?1", {urn}), 1)
                << round;
        }
    }
    // Published again by hand: still one event each.
    finalizer.publish(final.id, now);
    // The total of 2 is one issued event per invoice; the manual publish added none.
    EXPECT_EQ(coreCount("SELECT count(*) FROM event_log WHERE type = 'invoice.issued'"), 2);
}

} // namespace
} // namespace ledra::testing
