// The start-up reconciliation of 10,000 final invoices into a suite container that
// holds none of them (a new or moved container), beside what it cannot beat: a plain
// SQLite insert of the same rows (per invoice a covers and a billed_to edge and the
// issued event into the core database, the node into the projection) in one
// transaction per database. Each run starts from empty stores. The ratio is printed
// after the runs.
#include "Support/FinalInvoicesFixture.h"

#include "LedraSarvo/InvoiceFinalizer.h"
#include "Platform/Crypto.h"
#include "Platform/Files.h"
#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/ProjectionStore.h"
#include "SarvoGraph/Sarvo.h"

#include "../InterleavedRuns.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ledra;

constexpr int invoiceCount = 10000;

// The rows one publication writes, computed once.
struct Rows {
    // Everything one invoice's publication writes is computed in Setup. The plain insert then pays
    // only for SQLite, not for building payloads or nodes.
    std::string invoiceURN, entryURN, orgURN, payload;
    graph::Node node;
};

// Built once. It holds the invoice database both benchmarks read, the precomputed rows and a
// counter for fresh containers.
struct Setup {
    TemporaryDirectory folder;
    std::unique_ptr<AppDatabase> db;
    std::vector<Rows> rows;
    int containers = 0;

    Setup() {
        db = std::make_unique<AppDatabase>(AppDatabase::makeOnDisk(folder.path() / "ledra.sqlite"));
        // Fills the database with invoiceCount final invoices.
        ledra::testing::insertFinalInvoices(*db, {.count = invoiceCount});
        const TimePoint now = SystemClock().now();
        db->reader()->read([&](sql::Connection& c) {
            for (const auto& row : c.fetchAll("SELECT * FROM invoice")) {
                const InvoiceRecord invoice = InvoiceRecord::fromRow(row);
                const graph::URN urn = InvoiceFinalizer::invoiceURN(invoice.id);
                // Takes the first source time-entry URN from the invoice's lines, or an empty
                // string when there is none. The same value goes into the covers edge and the
                // event payload.
                const std::string entry = c.fetchValue<std::string>(
                                               "SELECT json_extract(source_time_entry_urns_json, '$[0]') "
                                               "FROM invoice_line WHERE invoice_id = ?1",
                                               {invoice.id})
                                              .value_or("");
                // `now` is shared by every node. Numbers are dereferenced because every inserted
                // invoice is final.
                rows.push_back({.invoiceURN = urn.description(),
                                .entryURN = entry,
                                .orgURN = invoice.orgURN,
                                .payload = InvoiceFinalizer::eventPayloadJSON(invoice, *invoice.number, {entry}, {}),
                                .node = InvoiceFinalizer::invoiceNode(invoice, *invoice.number, urn, now)});
            }
        });
    }

    // A fresh container with empty, migrated stores; made the current one.
    std::filesystem::path freshContainer() {
        // A new directory for each call (container-1, container-2, …), so each run starts from
        // empty stores. Earlier ones stay in `folder` until the fixture ends.
        const auto container = folder.path() / ("container-" + std::to_string(++containers));
        // The override must be set before the stores are constructed, so they open inside the new
        // container.
        graph::SarvoContainer::setOverrideURL(container);
        // Constructing the two stores creates and migrates their empty databases. Both are closed
        // again on return.
        graph::CoreStore core;
        graph::ProjectionStore projection(graph::App::ledra);
        return container;
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_PlainInsertOfTheSameRows(benchmark::State& state) {
    Setup& s = setup();
    // One timestamp for every row and every iteration, so formatting is not timed.
    const std::string stamp = formatStoredTime(SystemClock().now());
    for (auto _ : state) {
        state.PauseTiming();
        const auto container = s.freshContainer();
        state.ResumeTiming();
        {
            sql::Connection core((container / "core.sqlite").string());
            // One transaction for the core database: two edges and one event per invoice, so
            // 30,000 rows for 10,000 invoices.
            core.execute("BEGIN IMMEDIATE");
            auto edge = core.prepare("INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt) "
                                     "VALUES (?, ?, ?, ?, NULL, 'ledra', ?)");
            auto event = core.prepare(
                "INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES ('invoice.issued', ?, ?, 'ledra', ?)");
            for (const Rows& r : s.rows) {
                // A new UUID per edge, generated inside the timing.
                edge.execute({randomUUID(), r.invoiceURN, r.entryURN, "covers", stamp});
                edge.execute({randomUUID(), r.invoiceURN, r.orgURN, "billed_to", stamp});
                event.execute({r.invoiceURN, r.payload, stamp});
            }
            core.execute("COMMIT");
        }
        {
            // A separate transaction on the projection file, holding 10,000 node rows.
            sql::Connection projection((container / "ledra.projection.sqlite").string());
            projection.execute("BEGIN IMMEDIATE");
            auto node = projection.prepare("INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, "
                                           "searchText, updatedAt) VALUES (?, 'invoice', 'ledra', ?, ?, ?, ?, ?, ?)");
            for (const Rows& r : s.rows) {
                // subtitle is optional, and it is dereferenced here as filled for every invoice
                // node.
                node.execute({r.invoiceURN, r.node.title, *r.node.subtitle, stamp, r.node.propsJSON,
                              r.node.searchText, stamp});
            }
            projection.execute("COMMIT");
        }
    }
    state.SetItemsProcessed(state.iterations() * invoiceCount);
}

void BM_ReconciliationPass(benchmark::State& state) {
    Setup& s = setup();
    const InvoiceFinalizer finalizer(*s.db);
    for (auto _ : state) {
        state.PauseTiming();
        const auto container = s.freshContainer();
        state.ResumeTiming();
        // Publishes every final invoice into the fresh container's stores.
        finalizer.reconcileGraph(SystemClock().now());
        // The count check is kept out of the timing. A run that published fewer nodes than
        // invoiceCount is marked as an error.
        state.PauseTiming();
        sql::Connection projection((container / "ledra.projection.sqlite").string(), sql::OpenMode::readOnly);
        if (projection.fetchValue<int64_t>("SELECT count(*) FROM nodes") != invoiceCount)
            state.SkipWithError("the pass did not publish every invoice");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * invoiceCount);
}

// Prints nothing when either median is missing. For example, with pass = 2500 ms and plain = 500
// ms it prints 10000 / 2.5 = 4000 invoices/s and 5.0x.
void printRatio(const ledra::bench::MedianReporter& reporter) {
    const double plain = reporter.median("BM_PlainInsertOfTheSameRows");
    const double pass = reporter.median("BM_ReconciliationPass");
    if (plain <= 0 || pass <= 0) return;
    std::printf("\nmedians for %d invoices: plain insert of the same rows %.0f ms, reconciliation pass %.0f ms "
                "(%.0f invoices/s), %.1fx the plain insert\n",
                invoiceCount, plain, pass, invoiceCount / (pass / 1000.0), pass / plain);
}

} // namespace

// One iteration per repetition, since each one needs a fresh container. The median then comes from
// the interleaved repetitions.
BENCHMARK(BM_PlainInsertOfTheSameRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReconciliationPass)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    ledra::bench::MedianReporter reporter;
    // Five interleaved repetitions of each benchmark.
    if (!ledra::bench::runInterleaved(argc, argv, 5, reporter)) return 1;
    printRatio(reporter);
    benchmark::Shutdown();
    return 0;
}
