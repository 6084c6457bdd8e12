// The model's refresh with 10,000 finished invoices and 10,000 unbilled time entries
// of 50 customers, while a 1 ms QTimer beats on the GUI thread: the longest gap
// between two beats is the longest time the window could not respond. Reported for
// the first refresh (which creates the drafts) and for an unchanged one, beside the
// same heartbeat over an idle event loop.
#include "Support/SuiteFixture.h"

#include "LedraModel/AppModel.h"
#include "Platform/Crypto.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace ledra;
using namespace ledra::app;

// 50 customers with 200 entries each gives the 10,000 unbilled time entries; the finished invoices
// use `i % customers`, so each of the 50 orgs also gets 200 invoices.
constexpr int customers = 50;
constexpr int entriesPerCustomer = 200;
constexpr int finishedInvoices = 10'000;

// `folder` must stay declared before `container`, because members are initialised in declaration
// order and `container` is built from `folder.path()`.
struct Setup {
    TemporaryDirectory folder;
    std::filesystem::path container = folder.path() / "container";
    std::unique_ptr<AppModel> model;

    Setup() {
        // The override is set before the suite fixture is written and before the model exists, so
        // both use the temporary container.
        graph::SarvoContainer::setOverrideURL(container);
        ledra::testing::SuiteFixtureBuilder suite;
        ledra::testing::addUnbilledYear(suite, customers, entriesPerCustomer);
        suite.write();

        const auto database = folder.path() / "data" / "ledra.sqlite";
        {
            // The inner scope ends `db`'s lifetime before the model below opens the same database
            // file.
            auto db = AppDatabase::makeOnDisk(database);
            db.writer()->write([](sql::Connection& conn) {
                // Each invoice is created one minute after the previous one, so the 10,000
                // creation times are distinct.
                const auto created = *parseStoredTime("2024-01-01 10:00:00.000");
                for (int i = 0; i < finishedInvoices; ++i) {
                    InvoiceRecord invoice;
                    invoice.id = randomUUID();
                    invoice.state = "draft";
                    invoice.orgURN = "sarvo:core/org/org" + std::to_string(i % customers);
                    invoice.currencyCode = "EUR";
                    invoice.netCents = 10000;
                    invoice.grossCents = 11900;
                    invoice.paymentTermsDays = 14;
                    invoice.createdAt = created + std::chrono::minutes(i);
                    invoice.insert(conn);
                    InvoiceLineRecord line;
                    line.id = randomUUID();
                    line.invoiceID = invoice.id;
                    line.position = 1;
                    line.origin = "auto";
                    line.description = "Arbeit";
                    line.quantityMinutes = 60;
                    line.unit = "hours";
                    line.unitPriceCents = 10000;
                    line.taxTreatment = "standard19";
                    line.netCents = 10000;
                    // Each line names its own time entry URN, `billed-0` through `billed-9999`, so
                    // no two invoices claim the same entry.
                    line.sourceTimeEntryURNsJSON = "[\"sarvo:vamo/timeentry/billed-" + std::to_string(i) + "\"]";
                    line.insert(conn);
                }
                // One statement marks every invoice paid and numbers it from its rowid. For
                // example, rowid 42 gives '000042', and the last five characters make
                // RE-2024-00042.
                conn.execute("UPDATE invoice SET state = 'paid', number = 'RE-2024-' || substr('0000' || rowid, -5)");
            });
        }
        model = std::make_unique<AppModel>(AppModelOptions{
            .settingsFile = QString::fromStdString((folder.path() / "ledra.ini").string()),
            .suiteSettingsFile = QString::fromStdString((folder.path() / "sarvo.ini").string()),
            .databaseFile = database,
        });
    }
};

// The function-local static is built lazily by the first refresh benchmark and shared by both
// refresh benchmarks, so the unchanged refresh sees the drafts left by the first one.
Setup& setup() {
    static Setup instance;
    return instance;
}

// Runs `work` (which spins the event loop) under a 1 ms heartbeat; the longest gap
// between beats in ms.
template <class Work>
double longestGapWhile(Work&& work) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    heartbeat.start();
    // `last` is reset just before `work` starts, so the wait before the first beat counts as a
    // gap.
    last = clock.nsecsElapsed();
    work();
    // The stretch from the last beat to the end of `work` counts too, so a block at the very end
    // is not lost. For example, 2,500,000 ns is returned as 2.5 ms.
    longest = std::max(longest, clock.nsecsElapsed() - last);
    heartbeat.stop();
    return double(longest) / 1e6;
}

// One refresh of the model.
double refreshUnderHeartbeat(AppModel& model) {
    // `waitFor` runs the event loop until the refresh task ends, so the heartbeat can fire
    // whenever the refresh yields.
    return longestGapWhile([&] { QCoro::waitFor(model.refresh()); });
}

// An idle event loop for `duration`: the gaps the machine itself causes, the
// reference for the two refreshes.
double idleUnderHeartbeat(std::chrono::milliseconds duration) {
    return longestGapWhile([&] {
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    });
}

void BM_IdleEventLoopOneSecond(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state)
        longest += idleUnderHeartbeat(std::chrono::seconds(1));
    // `kAvgIterations` divides the summed gaps by the iteration count. For example, runs of 1.2,
    // 1.5 and 1.8 ms report 1.5 ms.
    state.counters["longest_gui_gap_ms"] = benchmark::Counter(longest, benchmark::Counter::kAvgIterations);
}

void report(benchmark::State& state, double longestGap) {
    state.counters["longest_gui_gap_ms"] = benchmark::Counter(longestGap, benchmark::Counter::kAvgIterations);
    state.counters["finished_invoices"] = double(setup().model->finishedInvoices().size());
    state.counters["drafts"] = double(setup().model->drafts().size());
}

void BM_FirstModelRefresh(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state)
        longest += refreshUnderHeartbeat(*setup().model);
    report(state, longest);
    // The check comes after `report`, so the counters are still set when the refresh recorded an
    // error.
    if (setup().model->lastError()) state.SkipWithError(setup().model->lastError()->toStdString().c_str());
}

void BM_UnchangedModelRefresh(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state)
        longest += refreshUnderHeartbeat(*setup().model);
    report(state, longest);
}

} // namespace

BENCHMARK(BM_IdleEventLoopOneSecond)->Unit(benchmark::kMillisecond)->Iterations(3);
// The single iteration is the only refresh that creates the drafts; it must stay registered before
// the unchanged refresh.
BENCHMARK(BM_FirstModelRefresh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnchangedModelRefresh)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    // The variable is only set when it is empty, so a platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The model is destroyed here, while `application` is still alive; otherwise the static
    // `Setup` would be destroyed after `main` returns.
    setup().model.reset();
    return 0;
}
