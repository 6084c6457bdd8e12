// GraphReader::search over a projection of 100,000 nodes, beside the sqlite3
// command line (a subprocess) running the same FTS5 MATCH ... ORDER BY bm25 on
// the same file, so the cost of our row mapping and merging can be told apart
// from SQLite's own.

#include "Platform/Files.h"
#include "Platform/Time.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/ProjectionStore.h"
#include "SarvoGraph/Sarvo.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ledra;
using namespace ledra::graph;

// The fixture builds this many nodes once for all three benchmarks.
constexpr int nodeCount = 100'000;
// Both sides ask for 20 hits. BM_GraphReaderSearch treats any other count as an error.
constexpr std::size_t limit = 20;
// Its words appear in searchText through the customer "Müller GmbH" and the topics "Konzeption"
// and "Konzernbericht".
constexpr const char* query = "Müller Konz";

struct Fixture {
    TemporaryDirectory folder;
    std::filesystem::path file;
    std::string commandLineSQL;

    Fixture() {
        // Pointing the container at the temporary folder comes first, so both the ProjectionStore
        // below and every later GraphReader use the same file.
        SarvoContainer::setOverrideURL(folder.path());
        const char* customers[] = {"Müller GmbH", "Schäfer KG", "Öztürk AG", "Weiß & Partner", "Becker e.K."};
        const char* topics[] = {"Konzeption", "Workshop", "Entwicklung", "Review", "Konzernbericht", "Beratung"};
        std::vector<Node> nodes;
        nodes.reserve(nodeCount);
        const auto updated = *parseStoredTime("2025-01-01 00:00:00.000");
        for (int i = 0; i < nodeCount; ++i) {
            // For example, i = 7 gives the title "Workshop 7", subtitle "7 min", customer (7/6)%5
            // = 1 "Schäfer KG" and "Projekt 7".
            std::string title = std::string(topics[i % 6]) + " " + std::to_string(i);
            nodes.push_back(makeNode({
                .urn = URN(App::vamo, "timeentry", "t" + std::to_string(i)),
                .title = title,
                .subtitle = std::to_string(i % 480) + " min",
                .propsJSON = R"({"billedMinutes":)" + std::to_string(i % 480) + "}",
                .searchText = title + " " + customers[(i / 6) % 5] + " Projekt " + std::to_string(i % 97),
                .updatedAt = updated,
            }));
        }
        ProjectionStore store(App::vamo);
        store.replaceAll(nodes);
        // The store is checkpointed before the file is handed to a separate sqlite3 process.
        store.checkpoint();
        file = store.url();
        // The FTS expression from GraphReader::ftsQuery is spliced in between single quotes, so
        // the subprocess matches the same way the reader does.
        commandLineSQL = "SELECT n.urn, n.title, n.subtitle, n.timestamp, n.propsJSON, n.searchText, n.updatedAt, "
                         "bm25(nodes_fts) AS score FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid "
                         "WHERE nodes_fts MATCH '"
                         + *GraphReader::ftsQuery(query) + "' ORDER BY score ASC LIMIT " + std::to_string(limit);
    }
};

// A function-local static builds the 100,000 nodes once, when the first benchmark asks for them.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Runs `sqlite3 -readonly FILE SQL`, reads its whole output and returns its size.
std::size_t runSqliteCommandLine(const std::filesystem::path& file, const std::string& statement) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    // Child side: stdout is redirected to the pipe, then both pipe ends are closed. If exec fails,
    // exit code 127 makes the parent throw.
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("sqlite3", "sqlite3", "-readonly", file.c_str(), statement.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must close its write end, or read() would never see end-of-file.
    close(out[1]);
    std::size_t total = 0;
    char buffer[1 << 16];
    ssize_t n;
    // Draining every byte makes sqlite3 produce its whole result. The count is what the benchmark
    // keeps.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        total += static_cast<std::size_t>(n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A non-zero exit or a signal becomes an exception, which aborts the benchmark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed");
    return total;
}

void BM_GraphReaderSearch(benchmark::State& state) {
    fixture();
    // One reader is opened outside the loop, so only search is timed.
    GraphReader reader;
    for (auto _ : state) {
        auto nodes = reader.search(query, limit);
        if (nodes.size() != limit) state.SkipWithError("unexpected hit count");
        benchmark::DoNotOptimize(nodes);
    }
}
BENCHMARK(BM_GraphReaderSearch)->Unit(benchmark::kMillisecond);

// As callers use it: a reader opened for the one search.
void BM_GraphReaderOpenAndSearch(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        // A reader is built each iteration, so its open cost is timed along with the search.
        GraphReader reader;
        auto nodes = reader.search(query, limit);
        benchmark::DoNotOptimize(nodes);
    }
}
BENCHMARK(BM_GraphReaderOpenAndSearch)->Unit(benchmark::kMillisecond);

void BM_Sqlite3CommandLineSearch(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Spawn, query and output drain are all inside the timing.
        benchmark::DoNotOptimize(runSqliteCommandLine(f.file, f.commandLineSQL));
    }
}
BENCHMARK(BM_Sqlite3CommandLineSearch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
