// From process start to the first painted frame of the main window, with 10,000
// invoices in the database, beside a bare Qt Widgets window started the same way
// (fork and exec, the same environment) in the same run. Target: ledra within 3x of
// the bare window.
//
// Headless: QT_QPA_PLATFORM=offscreen when unset (under xvfb-run, set it to xcb); as
// root also QTWEBENGINE_DISABLE_SANDBOX=1, as scripts/test exports it.
#include "Platform/Files.h"
#include "Storage/AppDatabase.h"
#include "Storage/ArchiveStore.h"
#include "Storage/InvoiceRecords.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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

// Seconds from fork to the child's "painted" line.
double timeToFirstFrame(const char* program) {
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
    ::waitpid(pid, nullptr, 0);
    if (text.find("painted") == std::string::npos) return -1;
    return std::chrono::duration<double>(end - start).count();
}

void run(benchmark::State& state, const char* program) {
    fixture();
    for (auto _ : state) {
        const double seconds = timeToFirstFrame(program);
        if (seconds < 0) {
            state.SkipWithError("the program painted no frame");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_BareWidgetsWindowFirstFrame(benchmark::State& state) { run(state, BARE_FIRST_FRAME); }
void BM_LedraFirstFrameWith10000Invoices(benchmark::State& state) { run(state, LEDRA_FIRST_FRAME); }

} // namespace

BENCHMARK(BM_BareWidgetsWindowFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_LedraFirstFrameWith10000Invoices)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

BENCHMARK_MAIN();
