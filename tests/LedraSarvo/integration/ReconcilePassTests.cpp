// The start-up reconciliation over thousands of invoices that the suite container does
// not hold yet: it leaves the writer lock to other writers between its runs of
// publications, a stop ends it between two runs (also while it waits for the lock) or
// rolls the open run back whole, and the next pass publishes the rest, every invoice
// exactly once.
#include "LedraSarvoFixture.h"

#include "Support/FinalInvoicesFixture.h"

#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/MigrationLock.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <stop_token>
#include <thread>

namespace ledra::testing {
namespace {

using namespace std::chrono_literals;

class ReconcilePassTest : public LedraSarvoTest {
protected:
    const TimePoint now = utc("2025-06-10T10:00:00Z");

    int64_t projectionCount(const std::string& query) const {
        const auto file = container / "ledra.projection.sqlite";
        if (!std::filesystem::exists(file)) return 0;
        try {
            sql::Connection c(file.string(), sql::OpenMode::readOnly);
            graph::setBusyTimeout(c);
            return c.fetchValue<int64_t>(query).value_or(-1);
        } catch (const sql::SqlError&) {
            return 0; // created, not migrated yet
        }
    }
    int64_t nodes() const { return projectionCount("SELECT count(*) FROM nodes WHERE type = 'invoice'"); }
    int64_t issuedEvents() const { return coreCount("SELECT count(*) FROM event_log WHERE type = 'invoice.issued'"); }

    // Every invoice published whole: one node, one issued event, its two edges.
    void expectEachPublishedOnce(int count) const {
        EXPECT_EQ(nodes(), count);
        EXPECT_EQ(projectionCount("SELECT count(DISTINCT urn) FROM nodes WHERE type = 'invoice'"), count);
        EXPECT_EQ(issuedEvents(), count);
        EXPECT_EQ(coreCount("SELECT count(DISTINCT urn) FROM event_log WHERE type = 'invoice.issued'"), count);
        EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE type = 'covers'"), count);
        EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE type = 'billed_to'"), count);
    }

    // Runs the pass on a thread of its own; the error it ended with, if any.
    struct Pass {
        std::exception_ptr error;
        std::jthread thread;
    };
    void startPass(Pass& pass, std::stop_token stop) {
        pass.thread = std::jthread([this, &pass, stop] {
            try {
                finalizer.reconcileGraph(now, stop);
            } catch (...) {
                pass.error = std::current_exception();
            }
        });
    }
};

// Another writer gets the writer lock while the pass runs (here the test, once to
// write the issued event of the invoice that the pass publishes next, then to ask the
// pass to stop). The pass writes no second event for that invoice and stops between
// two invoices: each invoice is published whole or not at all. The next pass
// publishes the rest, every invoice once.
TEST_F(ReconcilePassTest, OtherWritersGetTheLockAndAStoppedPassIsCompletedOnce) {
    // Four runs of publications at the least.
    constexpr int count = 8000;
    insertFinalInvoices(db, {.count = count});

    std::stop_source stop;
    Pass pass;
    startPass(pass, stop.get_token());
    auto waitForNodes = [&](int64_t above) {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (nodes() <= above && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
    };
    // Waits for the lock as every core writer does (polling), so it gets in only when
    // the pass leaves it between two runs.
    const graph::MigrationLock lock("core");
    waitForNodes(0);
    int64_t seen = 0;
    std::string nextURN;
    lock.withLock(60s, [&] {
        seen = nodes();
        nextURN = InvoiceFinalizer::invoiceURN(finalInvoiceID(int(seen) + 1)).description();
        sql::Connection c((container / "core.sqlite").string());
        graph::setBusyTimeout(c);
        c.execute("INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES ('invoice.issued', ?1, '{}', "
                  "'ledra', '2025-06-10 10:00:00.000')",
                  {nextURN});
    });
    ASSERT_GT(seen, 0);
    ASSERT_LT(seen, count - 1) << "the pass kept the lock to the end";
    waitForNodes(seen + 1);
    lock.withLock(60s, [&] { stop.request_stop(); });
    pass.thread.join();
    ASSERT_FALSE(pass.error);

    const int64_t published = nodes();
    EXPECT_GT(published, seen + 1);
    EXPECT_LT(published, count);
    // Whole or not at all: as many issued events and edges as nodes.
    EXPECT_EQ(coreCount("SELECT count(*) FROM event_log WHERE urn = ?1", {nextURN}), 1);
    EXPECT_EQ(issuedEvents(), published);
    EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE type = 'billed_to'"), published);
    EXPECT_EQ(coreCount("SELECT count(*) FROM edges WHERE type = 'covers'"), published);

    finalizer.reconcileGraph(now);
    expectEachPublishedOnce(count);
    // Nothing is left: a further pass writes nothing.
    finalizer.reconcileGraph(now);
    expectEachPublishedOnce(count);
}

// A stop while another process holds the writer lock ends the pass at once, without
// the lock time-out and without writing anything; the next pass publishes everything.
TEST_F(ReconcilePassTest, AStopEndsTheWaitForTheWriterLock) {
    constexpr int count = 50;
    insertFinalInvoices(db, {.count = count});
    std::filesystem::create_directories(container);
    // Held by a process that runs (this one) and fresh: neither abandoned nor stale.
    std::ofstream(container / "core.lock") << ::getpid();

    std::stop_source stop;
    Pass pass;
    startPass(pass, stop.get_token());
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
    pass.thread.join();
    EXPECT_FALSE(pass.error) << "the pass waited for the lock until it timed out";
    EXPECT_EQ(nodes(), 0);
    EXPECT_EQ(issuedEvents(), 0);

    std::filesystem::remove(container / "core.lock");
    finalizer.reconcileGraph(now);
    expectEachPublishedOnce(count);
}

// A stop while a run of publications is under way rolls the whole run back, the
// publications it had written included: nothing of it reaches the graph, and the next
// pass publishes every invoice once. (The run is held up at its third invoice by a
// slow trigger on the event log; the test sees the run's open transaction as the core
// database's write lock.)
TEST_F(ReconcilePassTest, AStopDuringARunRollsTheRunBackWholeAndTheNextPassPublishesItOnce) {
    constexpr int count = 50;
    insertFinalInvoices(db, {.count = count});
    graph::CoreStore{};
    const std::string slowURN = InvoiceFinalizer::invoiceURN(finalInvoiceID(3)).description();
    {
        sql::Connection c((container / "core.sqlite").string());
        c.execute("CREATE TABLE filler (x INTEGER)");
        c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                  "INSERT INTO filler SELECT i FROM n");
        c.execute("CREATE TRIGGER slow AFTER INSERT ON event_log WHEN new.urn = '" + slowURN
                  + "' BEGIN SELECT count(*) FROM filler a, filler b, filler c; END");
    }

    std::stop_source stop;
    Pass pass;
    startPass(pass, stop.get_token());
    // Waits until a run holds the database's write lock, then a moment longer.
    sql::Connection probe((container / "core.sqlite").string());
    const auto end = std::chrono::steady_clock::now() + 120s;
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < end) {
        try {
            probe.execute("BEGIN IMMEDIATE");
            probe.execute("ROLLBACK");
            std::this_thread::sleep_for(2ms);
        } catch (const sql::SqlError& error) {
            ASSERT_EQ(error.primaryCode(), sql::ResultCode::busy) << error.what();
            running = true;
        }
    }
    ASSERT_TRUE(running) << "no run began";
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
    pass.thread.join();
    ASSERT_FALSE(pass.error);
    EXPECT_EQ(nodes(), 0);
    EXPECT_EQ(issuedEvents(), 0);
    EXPECT_EQ(coreCount("SELECT count(*) FROM edges"), 0);

    sql::Connection((container / "core.sqlite").string()).execute("DROP TRIGGER slow");
    finalizer.reconcileGraph(now);
    expectEachPublishedOnce(count);
}

} // namespace
} // namespace ledra::testing
