// The ledra-mcp executable, started as a child process over pipes.

#include "Support/TestSupport.h"
#include "InvoiceFixture.h"
#include "McpProcess.h"

#include "Platform/Crypto.h"
#include "Platform/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ledra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::McpProcess;

std::string golden(const std::string& name)
{
    return testing::goldenText(std::string(LEDRA_MCP_GOLDEN_DIR) + "/" + name);
}

std::set<std::string> entriesOf(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string callLine(int id, const std::string& tool, const json& arguments)
{
    return json({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                 {"params", {{"name", tool}, {"arguments", arguments}}}})
        .dump();
}

std::string toolText(const std::string& answerLine)
{
    return json::parse(answerLine).at("result").at("content").at(0).at("text").get<std::string>();
}

class LedraMcpProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        databaseFile = dataHome.path() / "ledra" / "ledra.sqlite";
    }

    std::map<std::string, std::string> environment() const
    {
        return {{"XDG_DATA_HOME", dataHome.path().string()}, {"HOME", dataHome.path().string()},
                {"TZ", "Europe/Berlin"}, {"PATH", "/usr/bin:/bin"}};
    }

    TemporaryDirectory dataHome;
    fs::path databaseFile;
};

TEST_F(LedraMcpProgramTest, WithoutADatabaseItExplainsOnStderrExitsOneAndCreatesNothing)
{
    const std::string path = databaseFile.string();
    const std::string expected = "ledra-mcp: Datenbank nicht gefunden unter " + path +
                                 "\n  Bitte ledra mindestens einmal starten, damit die DB angelegt wird.\n"
                                 "  (SQLite error 1: Read-only open failed: no database at " + path + ")\n";

    McpProcess emptyFolder(environment());
    EXPECT_EQ(emptyFolder.finish(), 1);
    EXPECT_EQ(emptyFolder.stderrText(), expected);
    EXPECT_EQ(emptyFolder.remainingStdout(), "");
    EXPECT_TRUE(entriesOf(dataHome.path()).empty()) << "no folder or file may be created";

    fs::create_directory(dataHome.path() / "ledra");
    McpProcess emptyLedraFolder(environment());
    EXPECT_EQ(emptyLedraFolder.finish(), 1);
    EXPECT_EQ(emptyLedraFolder.stderrText(), expected);
    EXPECT_TRUE(entriesOf(dataHome.path() / "ledra").empty());
}

TEST_F(LedraMcpProgramTest, AFileThatIsNoDatabaseGivesTheSameMessage)
{
    fs::create_directory(dataHome.path() / "ledra");
    std::ofstream(databaseFile) << "this is not a database, just some text that is long enough";
    McpProcess process(environment());
    EXPECT_EQ(process.finish(), 1);
    EXPECT_EQ(process.stderrText().rfind("ledra-mcp: Datenbank nicht gefunden unter " + databaseFile.string() +
                                             "\n  Bitte ledra mindestens einmal starten, damit die DB angelegt wird.\n"
                                             "  (SQLite error 26: ",
                                         0),
              0u)
        << process.stderrText();
    EXPECT_EQ(process.remainingStdout(), "");
}

TEST_F(LedraMcpProgramTest, WithoutAnyDataFolderItFailsOnStderr)
{
    McpProcess process(std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
    EXPECT_NE(process.finish(), 0);
    EXPECT_FALSE(process.stderrText().empty());
    EXPECT_EQ(process.remainingStdout(), "");
}

TEST_F(LedraMcpProgramTest, ASessionOverPipes)
{
    testing::makeFixtureDatabase(databaseFile);

    McpProcess process(environment());
    auto initialized = json::parse(process.request(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
    EXPECT_EQ(initialized["result"],
              json::parse(R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"ledra","version":"0.1.0"}})"));
    process.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    auto tools = json::parse(process.request(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})"));
    EXPECT_EQ(tools["id"], "list");
    ASSERT_EQ(tools["result"]["tools"].size(), 3u);
    EXPECT_FALSE(tools["result"].contains("nextCursor"));

    EXPECT_EQ(toolText(process.request(callLine(1, "list_invoices", json::object()))), golden("list-all.md"));
    EXPECT_EQ(toolText(process.request(callLine(2, "get_invoice", {{"id_or_number", "RE-2025-001"}}))),
              golden("detail-final.md"));
    EXPECT_EQ(toolText(process.request(callLine(3, "search_invoices", {{"query", "acme"}}))), golden("search-acme.md"));

    // The server keeps serving after protocol errors and echoes ids as written.
    EXPECT_EQ(json::parse(process.request("{oops"))["error"]["code"], -32700);
    EXPECT_EQ(json::parse(process.request(R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])"))["error"]["code"], -32600);
    EXPECT_EQ(process.request(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"nope"})")
                  .rfind(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"error":{"code":-32601,)", 0),
              0u);
    EXPECT_EQ(process.request(R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})"), R"({"jsonrpc":"2.0","id":1.50,"result":{}})");
    auto error = json::parse(process.request(callLine(4, "get_invoice", {{"id_or_number", 5}})));
    EXPECT_EQ(error["result"], json::parse(R"({"content":[{"type":"text","text":"Parameter 'id_or_number' fehlt."}],"isError":true})"));

    process.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})");
    EXPECT_EQ(process.finish(), 0);
    EXPECT_EQ(process.remainingStdout(), "") << "notifications are never answered";
    EXPECT_EQ(process.stderrText(), "");
}

TEST_F(LedraMcpProgramTest, InputClosedRightAwayEndsWithStatusZeroAndNoOutput)
{
    testing::makeFixtureDatabase(databaseFile);
    McpProcess process(environment());
    EXPECT_EQ(process.finish(), 0);
    EXPECT_EQ(process.remainingStdout(), "");
    EXPECT_EQ(process.stderrText(), "");
}

TEST_F(LedraMcpProgramTest, TheDatabaseIsNeverWritten)
{
    testing::makeFixtureDatabase(databaseFile);  // closed again: no other writer from here on
    const auto before = sha256Hex(readFile(databaseFile));
    const auto entriesBefore = entriesOf(databaseFile.parent_path());
    ASSERT_EQ(entriesBefore, std::set<std::string>{"ledra.sqlite"});

    McpProcess process(environment());
    process.request(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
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
    if (fs::exists(databaseFile.string() + "-wal")) {
        EXPECT_EQ(fs::file_size(databaseFile.string() + "-wal"), 0u) << "a reader adds nothing to the log";
    }
}

TEST_F(LedraMcpProgramTest, AnswersShowTheCommittedStateWhileAnotherProcessWrites)
{
    testing::makeFixtureDatabase(databaseFile);
    McpProcess process(environment());
    process.request(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    const std::string before = toolText(process.request(callLine(1, "list_invoices", json::object())));
    ASSERT_EQ(before, golden("list-all.md"));

    // This test process is the desktop program's stand-in: a writer in WAL mode.
    sql::Connection writer(databaseFile.string(), sql::OpenMode::readWrite);
    ASSERT_EQ(writer.fetchValue<std::string>("PRAGMA journal_mode"), "wal");
    writer.execute("BEGIN IMMEDIATE TRANSACTION");
    testing::insertInvoice(writer, {.id = "new-invoice", .number = "RE-2025-010", .state = "final",
                                    .orgURN = "sarvo:core/org/new", .issueDate = "2025-06-01 10:00:00.000",
                                    .netCents = 100, .grossCents = 119, .finalizedAt = "2025-06-01 10:00:00.000"});
    writer.execute("UPDATE invoice SET state = 'paid', paid_at = '2025-06-02 10:00:00.000' WHERE id = ?",
                   {testing::finalID});

    // Uncommitted: the reader neither waits nor sees it.
    EXPECT_EQ(toolText(process.request(callLine(2, "list_invoices", json::object()))), before);
    EXPECT_EQ(toolText(process.request(callLine(3, "get_invoice", {{"id_or_number", "RE-2025-010"}}))),
              "_Rechnung 'RE-2025-010' nicht gefunden._");

    writer.execute("COMMIT TRANSACTION");

    const std::string after = toolText(process.request(callLine(4, "list_invoices", json::object())));
    EXPECT_EQ(after.substr(0, after.find('\n', after.find('\n') + 1) + 1) ,
              "| Nummer | Empfänger | Zustand | Brutto | Datum |\n|--------|-----------|---------|--------|-------|\n");
    EXPECT_NE(after.find("| RE-2025-010 | core/org/new | Finalisiert | 1,19 € | 01.06.2025 |"), std::string::npos) << after;
    EXPECT_NE(after.find("| RE-2025-001 | core/org/acme | Bezahlt | 1.469,13 € | 15.01.2025 |"), std::string::npos) << after;
    auto detail = toolText(process.request(callLine(5, "get_invoice", {{"id_or_number", "RE-2025-001"}})));
    EXPECT_NE(detail.find("- Bezahlt: 02.06.2025"), std::string::npos) << detail;

    EXPECT_EQ(process.finish(), 0);
    EXPECT_EQ(process.stderrText(), "");
}

} // namespace
} // namespace ledra
