// The ledra-mcp executable, started as a child process over pipes.

#include "InvoiceFixture.h"
#include "McpProcess.h"
#include "Support/ProcessSupport.h"
#include "Support/TestSupport.h"

#include "Platform/Crypto.h"
#include "Platform/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

namespace ledra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::McpProcess;
using testing::runShell;
using testing::shellQuoted;

// Golden files live under the build-provided LEDRA_MCP_GOLDEN_DIR, and the comparison is exact, so
// output changes need the golden text changed too.
std::string golden(const std::string& name) {
    return testing::goldenText(std::string(LEDRA_MCP_GOLDEN_DIR) + "/" + name);
}

// Lists only file names one level down, so tests can prove that nothing was created beside the
// database. std::filesystem throws if the folder does not exist.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Builds one compact tools/call request. dump() without an indent writes a single line, which is
// what the line-based transport needs.
std::string callLine(int id, const std::string& tool, const json& arguments) {
    return json({{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", "tools/call"},
                 {"params", {{"name", tool}, {"arguments", arguments}}}})
        .dump();
}

// Takes the text of the first content item. at() throws when the answer has no result, so a
// protocol error fails the test loudly instead of comparing empty text.
std::string toolText(const std::string& answerLine) {
    return json::parse(answerLine).at("result").at("content").at(0).at("text").get<std::string>();
}

class LedraMcpProgramTest : public ::testing::Test {
protected:
    // Only the path is set here; tests create the folder and file themselves when they need them.
    void SetUp() override { databaseFile = dataHome.path() / "ledra" / "ledra.sqlite"; }

    // XDG_DATA_HOME and HOME both point at the temporary folder, so the program looks for its
    // database only there. The fixed TZ keeps formatted dates the same on every machine.
    std::map<std::string, std::string> environment() const {
        return {{"XDG_DATA_HOME", dataHome.path().string()},
                {"HOME", dataHome.path().string()},
                {"TZ", "Europe/Berlin"},
                {"PATH", "/usr/bin:/bin"}};
    }

    TemporaryDirectory dataHome;
    fs::path databaseFile;
};

TEST_F(LedraMcpProgramTest, WithoutADatabaseItExplainsOnStderrExitsOneAndCreatesNothing) {
    const std::string path = databaseFile.string();
    // The same message is expected with no ledra folder and with an empty one, and it ends with
    // SQLite's own reason in parentheses.
    const std::string expected = "ledra-mcp: Datenbank nicht gefunden unter " + path
                                 + "\n  Bitte ledra mindestens einmal starten, damit die DB angelegt wird.\n"
                                   "  (SQLite error 1: Read-only open failed: no database at "
                                 + path + ")\n";

    McpProcess emptyFolder(environment());
    EXPECT_EQ(emptyFolder.finish(), 1);
    EXPECT_EQ(emptyFolder.stderrText(), expected);
    EXPECT_EQ(emptyFolder.remainingStdout(), "");
    // A missing database must not make the program create the data folder or a file.
    EXPECT_TRUE(entriesOf(dataHome.path()).empty()) << "no folder or file may be created";

    fs::create_directory(dataHome.path() / "ledra");
    McpProcess emptyLedraFolder(environment());
    EXPECT_EQ(emptyLedraFolder.finish(), 1);
    EXPECT_EQ(emptyLedraFolder.stderrText(), expected);
    EXPECT_TRUE(entriesOf(dataHome.path() / "ledra").empty());
}

// A file that is there but cannot serve as the database is named for what it is, in
// German, without SQLite's English text or any SQL.
TEST_F(LedraMcpProgramTest, AnUnusableDatabaseFileIsNamedInGerman) {
    fs::create_directory(dataHome.path() / "ledra");
    const std::string prefix = "ledra-mcp: Datenbank unter " + databaseFile.string();
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"damaged",
         [&] {
             // A real database whose first page is overwritten behind the file header.
             runShell("sqlite3 " + shellQuoted(databaseFile.string())
                      + " 'CREATE TABLE t(a); INSERT INTO t VALUES (1);'");
             std::fstream bytes(databaseFile, std::ios::in | std::ios::out | std::ios::binary);
             bytes.seekp(100);
             bytes << std::string(300, '\xff');
         },
         prefix + " ist beschädigt und kann nicht gelesen werden.\n"},
        {"not a database",
         [&] { std::ofstream(databaseFile) << "this is not a database, just some text that is long enough"; },
         prefix + " ist keine Datenbank.\n"},
        {"not readable", [&] { fs::create_directory(databaseFile); },
         prefix + " ist nicht lesbar: keine Leserechte oder keine gewöhnliche Datei.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty ledra folder, so a file left by the previous case cannot
        // change the outcome.
        fs::remove_all(dataHome.path() / "ledra");
        fs::create_directory(dataHome.path() / "ledra");
        c.make();
        McpProcess process(environment());
        EXPECT_EQ(process.finish(), 1);
        EXPECT_EQ(process.stderrText(), c.expected);
        EXPECT_EQ(process.remainingStdout(), "");
    }
}

// A database in a folder that this process cannot write, with no -wal/-shm files
// beside it: SQLite cannot open it for reading, and the message says why. Shown as
// an unprivileged user (setpriv) and as root on a read-only bind mount in a private
// mount namespace (skipped where no such namespace can be made).
TEST_F(LedraMcpProgramTest, AReadOnlyFolderWithoutLogFilesIsToldApart) {
    testing::makeFixtureDatabase(databaseFile);
    const fs::path folder = databaseFile.parent_path();
    ASSERT_EQ(entriesOf(folder), std::set<std::string>{"ledra.sqlite"});
    // The data home stays writable by its owner, the ledra folder becomes read-only for everyone,
    // and the file keeps owner write. So only the folder blocks creating the -wal and -shm files.
    fs::permissions(dataHome.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                         | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(databaseFile,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Only a prefix is fixed, because SQLite's error code and text after "(SQLite error " are not
    // part of the program's own message.
    const std::string expected =
        "ledra-mcp: Datenbank unter " + databaseFile.string()
        + " kann nicht gelesen werden: der Ordner ist schreibgeschützt.\n"
          "  Zum Lesen braucht SQLite daneben die Dateien ledra.sqlite-wal und ledra.sqlite-shm; sie fehlen und "
          "können im Ordner nicht angelegt werden. Bitte den Ordner beschreibbar machen.\n"
          "  (SQLite error ";

    struct Way {
        const char* name;
        std::vector<std::string> launcher;
    };
    const Way ways[] = {
        {"as user nobody", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}},
        {"as root on a read-only mount",
         {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
          // The folder is $0; the program, added last, is $1.
          "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 77; exec \"$1\"", folder.string()}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        McpProcess process(environment(), way.launcher);
        const int status = process.finish();
        if (status == 77) {
            std::cout << "skipped " << way.name << ": " << process.stderrText() << "\n";
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(process.stderrText().rfind(expected, 0), 0u) << process.stderrText();
        EXPECT_EQ(process.remainingStdout(), "");
        // Neither way may leave log files or anything else in the folder.
        EXPECT_EQ(entriesOf(folder), std::set<std::string>{"ledra.sqlite"});
    }
}

TEST_F(LedraMcpProgramTest, WithoutAnyDataFolderItFailsOnStderrInGerman) {
    // The first environment has neither variable set; the second has only a relative
    // XDG_DATA_HOME. Both must be refused with the same German message and with no English text.
    for (const auto& environment : {std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}},
                                    std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                                       {"XDG_DATA_HOME", "relative/data"}}}) {
        McpProcess process(environment);
        EXPECT_EQ(process.finish(), 1);
        EXPECT_EQ(process.stderrText().rfind("ledra-mcp: Weder XDG_DATA_HOME noch HOME ist gesetzt", 0), 0u)
            << process.stderrText();
        EXPECT_EQ(process.stderrText().find("neither"), std::string::npos) << process.stderrText();
        EXPECT_EQ(process.remainingStdout(), "");
    }
}

TEST_F(LedraMcpProgramTest, HelpAndVersionAreAnsweredWithoutOpeningTheDatabase) {
    // No data folder at all: the answer needs none.
    const std::string program = "env -i PATH=/usr/bin:/bin " + shellQuoted(LEDRA_MCP_PROGRAM);
    const auto help = runShell(program + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    for (const char* part : {"Usage: ledra-mcp", "list_invoices", "XDG_DATA_HOME", "Exit status"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    const auto version = runShell(program + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("ledra-mcp ") + LEDRA_VERSION + "\n");

    // Unknown options are refused before it serves: the usage on standard error, exit 2.
    for (const char* arguments : {"--bogus", "-x", "extra --bogus", "--version=2"}) {
        SCOPED_TRACE(arguments);
        // Standard error is discarded, so the captured output is standard output only, which must
        // be empty, with exit status 2.
        const auto refused = runShell("{ " + program + " " + arguments + " </dev/null 2>/dev/null; }");
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.output, "") << "nothing on standard output";
        // Redirections apply left to right: 2>&1 first points standard error at the captured
        // output, then >/dev/null sends standard output away, so only the complaint is captured.
        const auto complaint = runShell("{ " + program + " " + arguments + " </dev/null 2>&1 >/dev/null; }");
        EXPECT_NE(complaint.output.find("ledra-mcp: unbekannte Option -"), std::string::npos) << complaint.output;
        EXPECT_NE(complaint.output.find("Usage: ledra-mcp"), std::string::npos) << complaint.output;
    }
}

TEST_F(LedraMcpProgramTest, ASessionOverPipes) {
    testing::makeFixtureDatabase(databaseFile);

    McpProcess process(environment());
    auto initialized = json::parse(process.request(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
    EXPECT_EQ(
        initialized["result"],
        json::parse(
            R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"ledra","version":"0.1.0"}})"));
    process.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    auto tools = json::parse(process.request(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})"));
    EXPECT_EQ(tools["id"], "list");
    // Exactly three tools, and no nextCursor, because the list is not paged.
    ASSERT_EQ(tools["result"]["tools"].size(), 3u);
    EXPECT_FALSE(tools["result"].contains("nextCursor"));

    EXPECT_EQ(toolText(process.request(callLine(1, "list_invoices", json::object()))), golden("list-all.md"));
    EXPECT_EQ(toolText(process.request(callLine(2, "get_invoice", {{"id_or_number", "RE-2025-001"}}))),
              golden("detail-final.md"));
    EXPECT_EQ(toolText(process.request(callLine(3, "search_invoices", {{"query", "acme"}}))), golden("search-acme.md"));

    // The server keeps serving after protocol errors and echoes ids as written.
    EXPECT_EQ(json::parse(process.request("{oops"))["error"]["code"], -32700);
    EXPECT_EQ(json::parse(process.request(R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])"))["error"]["code"], -32600);
    // The 30-digit id is too large for a 64-bit integer, so the raw answer text is compared to
    // prove the id is echoed exactly as written.
    EXPECT_EQ(process.request(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"nope"})")
                  .rfind(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"error":{"code":-32601,)", 0),
              0u);
    // The id 1.50 must come back with its trailing zero, so ids are echoed as text, not
    // reformatted as numbers.
    EXPECT_EQ(process.request(R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":1.50,"result":{}})");
    // A wrong argument type is a tool error inside a successful result with isError true, not a
    // JSON-RPC error; a number does not count as id_or_number.
    auto error = json::parse(process.request(callLine(4, "get_invoice", {{"id_or_number", 5}})));
    EXPECT_EQ(error["result"],
              json::parse(R"({"content":[{"type":"text","text":"Parameter 'id_or_number' fehlt."}],"isError":true})"));

    process.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})");
    // Finishing after a notification must give exit status 0 and no further output.
    EXPECT_EQ(process.finish(), 0);
    EXPECT_EQ(process.remainingStdout(), "") << "notifications are never answered";
    EXPECT_EQ(process.stderrText(), "");
}

TEST_F(LedraMcpProgramTest, InputClosedRightAwayEndsWithStatusZeroAndNoOutput) {
    testing::makeFixtureDatabase(databaseFile);
    McpProcess process(environment());
    EXPECT_EQ(process.finish(), 0);
    EXPECT_EQ(process.remainingStdout(), "");
    EXPECT_EQ(process.stderrText(), "");
}

TEST_F(LedraMcpProgramTest, TheDatabaseIsNeverWritten) {
    testing::makeFixtureDatabase(databaseFile); // closed again: no other writer from here on
    // The hash is taken after the fixture connection has closed, so any change to the file
    // afterwards can only come from ledra-mcp.
    const auto before = sha256Hex(readFile(databaseFile));
    const auto entriesBefore = entriesOf(databaseFile.parent_path());
    ASSERT_EQ(entriesBefore, std::set<std::string>{"ledra.sqlite"});

    McpProcess process(environment());
    process.request(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    // Three rounds of every tool give the server repeated chances to write, for example a
    // checkpoint, before the hash is compared.
    for (int i = 0; i < 3; ++i) {
        process.request(callLine(1, "list_invoices", json::object()));
        process.request(callLine(2, "get_invoice", {{"id_or_number", testing::stornoID}}));
        process.request(callLine(3, "search_invoices", {{"query", "%"}}));
    }
    EXPECT_EQ(process.finish(), 0);

    EXPECT_EQ(sha256Hex(readFile(databaseFile)), before);
    for (const auto& name : entriesOf(databaseFile.parent_path())) {
        EXPECT_TRUE(name == "ledra.sqlite" || name == "ledra.sqlite-wal" || name == "ledra.sqlite-shm") << name;
    }
    // SQLite may leave a -wal file beside the database; it is allowed only if it is empty.
    if (fs::exists(databaseFile.string() + "-wal")) {
        EXPECT_EQ(fs::file_size(databaseFile.string() + "-wal"), 0u) << "a reader adds nothing to the log";
    }
}

TEST_F(LedraMcpProgramTest, AnswersShowTheCommittedStateWhileAnotherProcessWrites) {
    testing::makeFixtureDatabase(databaseFile);
    McpProcess process(environment());
    process.request(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    const std::string before = toolText(process.request(callLine(1, "list_invoices", json::object())));
    ASSERT_EQ(before, golden("list-all.md"));

    // This test process is the desktop program's stand-in: a writer in WAL mode.
    sql::Connection writer(databaseFile.string(), sql::OpenMode::readWrite);
    // A WAL-mode writer lets the reading process keep its snapshot while the write is open.
    ASSERT_EQ(writer.fetchValue<std::string>("PRAGMA journal_mode"), "wal");
    // BEGIN IMMEDIATE takes the write lock at once, so the insert and update below stay
    // uncommitted until COMMIT.
    writer.execute("BEGIN IMMEDIATE TRANSACTION");
    testing::insertInvoice(writer, {.id = "new-invoice",
                                    .number = "RE-2025-010",
                                    .state = "final",
                                    .orgURN = "sarvo:core/org/new",
                                    .issueDate = "2025-06-01 10:00:00.000",
                                    .netCents = 100,
                                    .grossCents = 119,
                                    .finalizedAt = "2025-06-01 10:00:00.000"});
    writer.execute("UPDATE invoice SET state = 'paid', paid_at = '2025-06-02 10:00:00.000' WHERE id = ?",
                   {testing::finalID});

    // Uncommitted: the reader neither waits nor sees it.
    EXPECT_EQ(toolText(process.request(callLine(2, "list_invoices", json::object()))), before);
    EXPECT_EQ(toolText(process.request(callLine(3, "get_invoice", {{"id_or_number", "RE-2025-010"}}))),
              "_Rechnung 'RE-2025-010' nicht gefunden._");

    writer.execute("COMMIT TRANSACTION");

    const std::string after = toolText(process.request(callLine(4, "list_invoices", json::object())));
    // Cuts after the second newline, keeping just the table header and separator rows, to check
    // that the table layout is unchanged after the commit.
    EXPECT_EQ(after.substr(0, after.find('\n', after.find('\n') + 1) + 1),
              "| Nummer | Empfänger | Zustand | Brutto | Datum |\n|--------|-----------|---------|--------|-------|\n");
    EXPECT_NE(after.find("| RE-2025-010 | core/org/new | Finalisiert | 1,19 € | 01.06.2025 |"), std::string::npos)
        << after;
    EXPECT_NE(after.find("| RE-2025-001 | core/org/acme | Bezahlt | 1.469,13 € | 15.01.2025 |"), std::string::npos)
        << after;
    auto detail = toolText(process.request(callLine(5, "get_invoice", {{"id_or_number", "RE-2025-001"}})));
    EXPECT_NE(detail.find("- Bezahlt: 02.06.2025"), std::string::npos) << detail;

    EXPECT_EQ(process.finish(), 0);
    EXPECT_EQ(process.stderrText(), "");
}

// The peak resident memory of a process in KiB (VmHWM), -1 when unknown.
long peakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A ping request padded with a parameter to exactly `size` bytes.
std::string pingOfSize(int id, std::size_t size) {
    // For a one-digit id the head is 57 bytes and the tail 3, so the padding is size − 60 bytes.
    // size must be at least head plus tail.
    const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(LedraMcpProgramTest, InputEdgeCasesAreAnsweredAndTheServerKeepsServing) {
    testing::makeFixtureDatabase(databaseFile);
    McpProcess process(environment());
    // 16 MiB is 16777216 bytes, the number given in the refusal message.
    constexpr std::size_t limit = 16 * 1024 * 1024;
    const std::string tooLong =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: message longer than 16777216 bytes"}})";
    const std::string bom = "\xEF\xBB\xBF";

    // A line of 64 MiB without a line break is never held whole: the process grows by
    // less than three quarters of the line (it holds up to the 16 MiB limit; a build
    // with the address sanitizer keeps the freed buffers of that growth for a while).
    // The growth counts from the peak of the same process once it has served a first
    // request, so the bound means the same in every build (a sanitizer build starts
    // some 40 MiB larger).
    EXPECT_EQ(process.request(R"({"jsonrpc":"2.0","id":"first","method":"ping"})"),
              R"({"jsonrpc":"2.0","id":"first","result":{}})");
    // The baseline is taken after a first answered request, so startup memory, which differs
    // between builds, is left out of the growth.
    const long baseline = peakMemoryKiB(process.pid());
    constexpr long lineKiB = 64 * 1024;
    process.send(std::string(lineKiB * 1024, '['));
    EXPECT_EQ(process.readLine(), tooLong);
    const long peak = peakMemoryKiB(process.pid());
    EXPECT_GT(baseline, 0);
    // Growth must stay under three quarters of the line, 49152 KiB, so a server that buffered the
    // whole 64 MiB line would fail.
    EXPECT_LT(peak - baseline, lineKiB * 3 / 4) << "KiB of growth (" << baseline << " KiB before, " << peak
                                            << " KiB at peak)";

    struct Case {
        const char* name;
        std::string line;
        std::string answer;
    };
    const std::string queryTooLong =
        R"({"content":[{"type":"text","text":"Parameter 'query' ist zu lang (höchstens 1000 Zeichen)."}],"isError":true})";
    std::string thousandUmlauts;
    for (int i = 0; i < 1000; ++i) {
        thousandUmlauts += "ä";
    }
    const Case cases[] = {
        {"byte-order mark before a request", bom + R"({"jsonrpc":"2.0","id":"bom","method":"ping"})",
         R"({"jsonrpc":"2.0","id":"bom","result":{}})"},
        {"byte-order mark before text that is no JSON", bom + "{oops",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"a message of exactly the limit", pingOfSize(1, limit), R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"a message one byte over the limit", pingOfSize(2, limit + 1), tooLong},
        {"the next message after it", R"({"jsonrpc":"2.0","id":3,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":3,"result":{}})"},
        {"a search text of 50000 characters", callLine(4, "search_invoices", {{"query", std::string(50000, 'a')}}),
         R"({"jsonrpc":"2.0","id":4,"result":)" + queryTooLong + "}"},
        {"a search text of 1001 characters", callLine(5, "search_invoices", {{"query", thousandUmlauts + "a"}}),
         R"({"jsonrpc":"2.0","id":5,"result":)" + queryTooLong + "}"},
        {"a search text of 1000 characters", callLine(6, "search_invoices", {{"query", thousandUmlauts}}),
         R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"_Keine Rechnungen für ')"
             + thousandUmlauts + R"(' gefunden._"}],"isError":false}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(process.request(c.line), c.answer);
    }
    EXPECT_EQ(process.finish(), 0);
    EXPECT_EQ(process.stderrText(), "");
}

} // namespace
} // namespace ledra
