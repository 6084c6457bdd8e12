// Refresh of 10,000 unbilled time entries across 50 customers (two engagements
// each, one line per day) whose drafts already exist, beside what the refresh
// cannot beat: a plain SELECT of the same rows from the time tracker's projection,
// and that SELECT with the JSON parse of every row. Then a refresh that rebuilds
// every draft from nothing. The ratios are printed after the runs.
#include "Support/SuiteFixture.h"

#include "LedraSarvo/DraftRefreshService.h"

#include "../InterleavedRuns.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ledra;

constexpr int customers = 50;
constexpr int entriesPerCustomer = 200;
constexpr int64_t entryCount = customers * entriesPerCustomer;

struct Setup {
    TemporaryDirectory folder;
    std::filesystem::path container = folder.path() / "container";
    std::unique_ptr<AppDatabase> db;

    Setup() {
        graph::SarvoContainer::setOverrideURL(container);
        ledra::testing::SuiteFixtureBuilder suite;
        ledra::testing::addUnbilledYear(suite, customers, entriesPerCustomer);
        suite.write();
        db = std::make_unique<AppDatabase>(AppDatabase::makeOnDisk(folder.path() / "ledra.sqlite"));
        // The first refresh creates the drafts; the measured ones find them unchanged.
        DraftRefreshService(*db, LedraSarvoContext(), Calendar::berlin()).refresh();
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

DraftRefreshService service() { return DraftRefreshService(*setup().db, LedraSarvoContext(), Calendar::berlin()); }

void BM_PlainSelectOfTheEntries(benchmark::State& state) {
    setup();
    auto file = graph::SarvoContainer::projectionDatabaseURL(graph::App::vamo);
    for (auto _ : state) {
        sql::Connection connection(file.string(), sql::OpenMode::readOnly);
        auto statement = connection.prepare("SELECT urn, propsJSON FROM nodes WHERE type = 'timeentry'");
        int64_t rows = 0;
        while (statement.step()) {
            auto row = statement.row();
            benchmark::DoNotOptimize(row);
            ++rows;
        }
        if (rows != entryCount) state.SkipWithError("unexpected row count");
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}

void BM_SelectAndParseOfTheEntries(benchmark::State& state) {
    setup();
    auto file = graph::SarvoContainer::projectionDatabaseURL(graph::App::vamo);
    for (auto _ : state) {
        sql::Connection connection(file.string(), sql::OpenMode::readOnly);
        auto statement = connection.prepare("SELECT urn, propsJSON FROM nodes WHERE type = 'timeentry'");
        int64_t objects = 0;
        while (statement.step()) {
            auto row = statement.row();
            auto props = nlohmann::json::parse(row[1].asText(), nullptr, false);
            objects += props.is_object() ? 1 : 0;
            benchmark::DoNotOptimize(props);
        }
        if (objects != entryCount) state.SkipWithError("unexpected row count");
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}

void BM_UnchangedRefresh(benchmark::State& state) {
    auto refresher = service();
    for (auto _ : state) {
        if (refresher.refresh()) state.SkipWithError("an unchanged refresh wrote to the database");
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}

void BM_RefreshRebuildingEveryDraft(benchmark::State& state) {
    auto refresher = service();
    for (auto _ : state) {
        state.PauseTiming();
        setup().db->writer()->write([](sql::Connection& conn) {
            conn.execute("DELETE FROM invoice_line WHERE invoice_id IN (SELECT id FROM invoice WHERE state = 'draft')");
            conn.execute("DELETE FROM invoice WHERE state = 'draft'");
        });
        state.ResumeTiming();
        refresher.refresh();
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}

// The ratios of the medians to the plain SELECT and to the SELECT plus JSON parse. The
// repetitions run interleaved in random order, so that a machine that slows down for a
// while slows every benchmark alike.
void printRatios(const ledra::bench::MedianReporter& reporter) {
    const auto median = [&](const char* name) { return reporter.median(name); };
    double select = median("BM_PlainSelectOfTheEntries");
    double parse = median("BM_SelectAndParseOfTheEntries");
    double unchanged = median("BM_UnchangedRefresh");
    double rebuild = median("BM_RefreshRebuildingEveryDraft");
    if (select <= 0 || parse <= 0) return;
    std::printf("\nmedians: plain SELECT %.2f ms, SELECT plus JSON parse %.2f ms, unchanged refresh %.2f ms, "
                "refresh rebuilding every draft %.2f ms\n",
                select, parse, unchanged, rebuild);
    std::printf("unchanged refresh: %.1fx the plain SELECT (target <= 10), %.2fx SELECT plus JSON parse "
                "(target <= 3)\nrefresh rebuilding every draft: %.1fx the plain SELECT (target <= 30)\n",
                unchanged / select, unchanged / parse, rebuild / select);
}

} // namespace

BENCHMARK(BM_PlainSelectOfTheEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAndParseOfTheEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshRebuildingEveryDraft)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    ledra::bench::MedianReporter reporter;
    if (!ledra::bench::runInterleaved(argc, argv, 7, reporter)) return 1;
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
