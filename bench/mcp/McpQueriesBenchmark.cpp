// list_invoices and search_invoices of ledra-mcp over 50,000 invoices, each
// beside the sqlite3 command line (a subprocess) running the same statement on
// the same file, so the cost of reading rows and of rendering Markdown can be
// told apart.

#include "LedraMCPCore/InvoiceQueries.h"
#include "Platform/Files.h"
#include "Platform/Sql.h"
#include "Platform/Time.h"
#include "Storage/AppDatabase.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace ledra;

// Every fifth invoice is an ACME one and every twentieth is a draft, so searchTerm matches 7,500
// buyer snapshots.
constexpr int invoiceCount = 50'000;
constexpr const char* searchTerm = "acme";

// The statements the views run, with the bound values written in.
constexpr const char* listSQL = "SELECT * FROM invoice ORDER BY issue_date DESC NULLS LAST, number DESC NULLS LAST";
// In C++ '\\' becomes a single backslash, so SQLite sees ESCAPE '\'. The term is written in
// between % wildcards, as the bound value would be.
constexpr const char* searchSQL =
    "SELECT * FROM invoice WHERE number LIKE '%acme%' ESCAPE '\\' OR notes LIKE '%acme%' ESCAPE '\\'"
    " OR buyer_snapshot_json LIKE '%acme%' ESCAPE '\\' ORDER BY issue_date DESC NULLS LAST";

struct Fixture {
    TemporaryDirectory folder;
    std::filesystem::path file;
    std::unique_ptr<InvoiceQueries> queries;

    Fixture() {
        // TZ is set for the C library's local-time functions before any time is formatted or any
        // query runs.
        setenv("TZ", "Europe/Berlin", 1);
        file = folder.path() / "ledra" / "ledra.sqlite";
        {
            auto database = AppDatabase::makeOnDisk(file);
            database.writer()->write([](sql::Connection& db) {
                auto insert = db.prepare(
                    "INSERT INTO invoice (id, number, state, org_urn, issue_date, due_date, buyer_snapshot_json, "
                    "currency_code, net_cents, gross_cents, notes, finalized_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, 'EUR', ?, ?, ?, ?)");
                const char* states[] = {"final", "sent", "paid", "canceled"};
                const char* buyers[] = {"ACME GmbH", "Beta KG", "Gamma AG", "Delta e.K.", "Epsilon UG"};
                const auto start = *parseStoredTime("2015-01-01 09:00:00.000");
                for (int i = 0; i < invoiceCount; ++i) {
                    // Every twentieth invoice, 2,500 in all, is a draft. Drafts have no number,
                    // dates, buyer snapshot or finalized_at, and the NULLS LAST ordering puts them
                    // at the end.
                    const bool draft = i % 20 == 0;
                    // Two hours apart: 50,000 × 2 h = 100,000 h, about 11.4 years from 2015.
                    // Numbers therefore carry years up to 2026.
                    const auto issued = start + std::chrono::hours(2) * i;
                    const std::string stamp = formatStoredTime(issued);
                    const int year = std::stoi(stamp.substr(0, 4));
                    // Index 0 is "ACME GmbH", which SQLite's LIKE matches case-insensitively for
                    // ASCII. Of the i divisible by 5, those also divisible by 20 are drafts
                    // without a snapshot, leaving 10,000 − 2,500 = 7,500 hits.
                    const std::string buyer = buyers[i % 5];
                    insert.execute({
                        "inv-" + std::to_string(i),
                        draft ? sql::Value()
                              : sql::Value("RE-" + std::to_string(year) + "-" + std::to_string(100000 + i)),
                        draft ? "draft" : states[i % 4],
                        "sarvo:core/org/" + std::to_string(i % 300),
                        draft ? sql::Value() : sql::Value(stamp),
                        draft ? sql::Value() : sql::Value(formatStoredTime(issued + std::chrono::hours(24 * 14))),
                        draft ? sql::Value() : sql::Value(R"({"name":")" + buyer + R"(","address":{"city":"Berlin"}})"),
                        int64_t{10000} + i,
                        int64_t{11900} + i,
                        i % 7 == 0 ? sql::Value("Projekt " + std::to_string(i)) : sql::Value(),
                        draft ? sql::Value() : sql::Value(stamp),
                    });
                }
            });
        }
        // The queries run on a read-only handle, opened only after the writer has closed.
        queries = std::make_unique<InvoiceQueries>(AppDatabase::makeReadOnly(file));
    }
};

// A function-local static builds the 50,000 invoices once, when the first benchmark asks for them.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Runs `sqlite3 -readonly FILE SQL`, reads its whole output and returns its size.
std::size_t runSqliteCommandLine(const std::filesystem::path& file, const char* statement) {
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // The statement is passed as one argument, so the shell never parses it. If exec fails,
        // exit code 127 makes the parent throw.
        execlp("sqlite3", "sqlite3", "-readonly", file.c_str(), statement, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The write end must be closed here, or read() would never return end-of-file.
    close(out[1]);
    std::size_t total = 0;
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        total += static_cast<std::size_t>(n);
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("sqlite3 failed");
    }
    return total;
}

// The counters are set after the loop. `bytes` is the size of the last Markdown output, and `rows`
// is the fixed invoiceCount, drafts included.
void BM_ListInvoices(benchmark::State& state) {
    auto& f = fixture();
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = f.queries->listMarkdown(std::nullopt, std::nullopt);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["rows"] = invoiceCount;
}

void BM_ListInvoices_sqlite3CommandLine(benchmark::State& state) {
    auto& f = fixture();
    std::size_t size = 0;
    for (auto _ : state) {
        // sqlite3 prints its default text output. Its byte count stands beside the Markdown size
        // without being equal to it.
        size = runSqliteCommandLine(f.file, listSQL);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void BM_SearchInvoices(benchmark::State& state) {
    auto& f = fixture();
    std::size_t size = 0;
    for (auto _ : state) {
        // Runs the search view with the same term that searchSQL spells out.
        auto text = f.queries->searchMarkdown(searchTerm);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void BM_SearchInvoices_sqlite3CommandLine(benchmark::State& state) {
    auto& f = fixture();
    std::size_t size = 0;
    for (auto _ : state) {
        size = runSqliteCommandLine(f.file, searchSQL);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

} // namespace

// Real time is used because the sqlite3 variants spend their work in a child process, which this
// process's CPU time would not include.
BENCHMARK(BM_ListInvoices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListInvoices_sqlite3CommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchInvoices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchInvoices_sqlite3CommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
