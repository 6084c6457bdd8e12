// Refresh of 10,000 unbilled time entries across 50 customers (two engagements
// each, one line per day), beside a plain SELECT of the same rows from the time
// tracker's projection: the refresh cannot be faster than reading its input.
#include "Support/SuiteFixture.h"

#include "LedraSarvo/DraftRefreshService.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace ledra;

constexpr int customers = 50;
constexpr int entriesPerCustomer = 200;

struct Setup {
    TemporaryDirectory folder;
    std::filesystem::path container = folder.path() / "container";
    std::unique_ptr<AppDatabase> db;

    Setup() {
        graph::SarvoContainer::setOverrideURL(container);
        ledra::testing::SuiteFixtureBuilder suite;
        for (int c = 0; c < customers; ++c) {
            std::string org = "org" + std::to_string(c);
            suite.organization(org, "Kunde " + std::to_string(c));
            for (int e = 0; e < entriesPerCustomer; ++e) {
                char start[32];
                std::snprintf(start, sizeof start, "2025-%02d-%02dT%02d:00:00.000Z", 1 + e % 12, 1 + e % 28, 8 + e % 9);
                suite.timeEntry({.id = org + "-" + std::to_string(e),
                                 .orgId = org,
                                 .engagementId = org + (e % 2 ? "-web" : "-app"),
                                 .startTime = start,
                                 .billedMinutes = 15 + e % 120,
                                 .rateCents = 9000 + 500 * (c % 5),
                                 .description = "Arbeit " + std::to_string(e % 7)});
            }
        }
        suite.write();
        db = std::make_unique<AppDatabase>(AppDatabase::makeOnDisk(folder.path() / "ledra.sqlite"));
        // The first refresh creates the drafts; the measured ones rebuild them.
        DraftRefreshService(*db, LedraSarvoContext(), Calendar::berlin()).refresh();
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_DraftRefresh(benchmark::State& state) {
    DraftRefreshService service(*setup().db, LedraSarvoContext(), Calendar::berlin());
    for (auto _ : state)
        service.refresh();
    state.SetItemsProcessed(state.iterations() * customers * entriesPerCustomer);
}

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
        if (rows != customers * entriesPerCustomer) state.SkipWithError("unexpected row count");
    }
    state.SetItemsProcessed(state.iterations() * customers * entriesPerCustomer);
}

} // namespace

BENCHMARK(BM_PlainSelectOfTheEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftRefresh)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
