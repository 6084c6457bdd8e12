// From process start to the first painted frame of the main window, with 10,000
// invoices in the database, beside a bare Qt Widgets window started the same way
// (fork and exec, the same environment) in the same run. Target: ledra within 3x of
// the bare window.
//
// The repetitions of both run interleaved in random order, so that a machine that
// slows down for a while slows both alike; the ratio is that of the medians. Beside
// the time to the frame, each start's processor time (user and system, from the
// child's resource usage) is counted as cpu_ms: on a busy machine it shows the work
// a start does apart from the waits for a processor.
//
// Headless: QT_QPA_PLATFORM=offscreen when unset (under xvfb-run, set it to xcb); as
// root also QTWEBENGINE_DISABLE_SANDBOX=1, as scripts/test exports it.
#include "Platform/Files.h"
#include "Storage/AppDatabase.h"
#include "Storage/ArchiveStore.h"
#include "Storage/InvoiceRecords.h"

#include "../InterleavedRuns.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ledra;
namespace fs = std::filesystem;

// A user with 10,000 finished invoices (written once per run).
struct Fixture {
    TemporaryDirectory folder;
    fs::path data = folder.path() / "data";

    Fixture() {
        const AppDatabase db = AppDatabase::makeOnDisk(data / "ledra" / "ledra.sqlite");
        const auto created = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
        db.writer()->write([&](sql::Connection& conn) {
            for (int i = 0; i < 10000; ++i) {
                InvoiceRecord r;
                r.id = "inv-" + std::to_string(i);
                r.state = i % 3 == 0 ? "sent" : "paid";
                r.orgURN = "sarvo:core/org/org" + std::to_string(i % 40);
                char number[32];
                std::snprintf(number, sizeof number, "RE-%d-%04d", 2020 + i / 2000, i % 2000 + 1);
                r.number = number;
                r.currencyCode = "EUR";
                r.netCents = 100000 + i;
                r.grossCents = (100000 + i) * 119 / 100;
                const auto issued = created + std::chrono::minutes(i);
                r.createdAt = issued;
                r.issueDate = issued;
                r.dueDate = issued + std::chrono::hours(24 * 14);
                if (r.state == "paid") r.paidAt = issued + std::chrono::hours(24 * 10);
                r.insert(conn);
            }
        });
        // Finished invoices are archived when they are finalised.
        const ArchiveStore archive(db);
        for (int i = 0; i < 10000; ++i)
            archive.store("inv-" + std::to_string(i), "%PDF-1.7 archived", std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, created);
        for (const char* sub : {"runtime", "config", "container"})
            fs::create_directories(folder.path() / sub);
        fs::permissions(folder.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

struct Start {
    double seconds = -1;   // from fork to the child's "painted" line; -1: no frame
    double cpuSeconds = 0; // the child's user and system time, to its end
};

Start timeToFirstFrame(const char* program) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        const Fixture& f = fixture();
        ::setenv("XDG_DATA_HOME", f.data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (f.folder.path() / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (f.folder.path() / "runtime").c_str(), 1);
        ::setenv("SARVO_CONTAINER", (f.folder.path() / "container").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while (text.find("painted") == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    const auto end = std::chrono::steady_clock::now();
    ::close(out[0]);
    struct rusage usage {};
    ::wait4(pid, nullptr, 0, &usage);
    Start result;
    if (text.find("painted") == std::string::npos) return result;
    result.seconds = std::chrono::duration<double>(end - start).count();
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return result;
}

void run(benchmark::State& state, const char* program) {
    fixture();
    double cpuSeconds = 0;
    for (auto _ : state) {
        const Start started = timeToFirstFrame(program);
        if (started.seconds < 0) {
            state.SkipWithError("the program painted no frame");
            return;
        }
        state.SetIterationTime(started.seconds);
        cpuSeconds += started.cpuSeconds;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuSeconds * 1000, benchmark::Counter::kAvgIterations);
}

// The ratio of the medians, of the time to the frame and of the processor time.
void printRatio(const ledra::bench::MedianReporter& reporter) {
    const double bare = reporter.median("BM_BareWidgetsWindowFirstFrame");
    const double ledra = reporter.median("BM_LedraFirstFrameWith10000Invoices");
    const double bareCpu = reporter.counterMedian("BM_BareWidgetsWindowFirstFrame");
    const double ledraCpu = reporter.counterMedian("BM_LedraFirstFrameWith10000Invoices");
    if (bare <= 0 || ledra <= 0) return;
    std::printf("\nmedians: bare window %.1f ms (processor %.1f ms), ledra %.1f ms (processor %.1f ms)\n", bare,
                bareCpu, ledra, ledraCpu);
    std::printf("ledra to its first frame: %.2fx the bare window (target <= 3)", ledra / bare);
    if (bareCpu > 0) std::printf(", processor time %.2fx", ledraCpu / bareCpu);
    std::printf("\n");
}

void BM_BareWidgetsWindowFirstFrame(benchmark::State& state) { run(state, BARE_FIRST_FRAME); }
void BM_LedraFirstFrameWith10000Invoices(benchmark::State& state) { run(state, LEDRA_FIRST_FRAME); }

} // namespace

BENCHMARK(BM_BareWidgetsWindowFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LedraFirstFrameWith10000Invoices)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv) {
    ledra::bench::MedianReporter reporter("cpu_ms");
    if (!ledra::bench::runInterleaved(argc, argv, 9, reporter)) return 1;
    printRatio(reporter);
    benchmark::Shutdown();
    return 0;
}
