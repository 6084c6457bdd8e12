// The MCP views and the tool dispatch on real SQLite files opened read-only, as
// the ledra-mcp program opens them.

#include "../InvoiceFixture.h"
#include "Support/TestSupport.h"

#include "LedraMCPCore/InvoiceQueries.h"
#include "LedraMCPCore/LedraTools.h"
#include "Platform/Files.h"
#include "Platform/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ledra {
namespace {

using nlohmann::json;

// Each tool answer is compared byte for byte with a file under the source tree's golden folder, so
// any change to the view markdown, such as spacing, labels or number formatting, needs the
// matching golden file changed too.
std::string golden(const std::string& name) {
    return testing::goldenText(std::string(LEDRA_TEST_SOURCE_DIR) + "/golden/" + name);
}

// The first cell of every table row after the header and separator.
std::vector<std::string> numbersIn(const std::string& markdown) {
    std::vector<std::string> numbers;
    std::istringstream lines(markdown);
    std::string line;
    int tableLine = 0;
    while (std::getline(lines, line)) {
        // The separator row starts with "|-" and not "| ", so this prefix check drops it along
        // with non-table lines. The counter below then only has to skip the header.
        if (line.rfind("| ", 0) != 0) {
            continue;
        }
        // The counter never resets, so only the first "| " line in the whole text is skipped as a
        // header. The list and search answers fed in here each hold a single table.
        if (++tableLine <= 1) {
            continue; // header
        }
        // The text between the leading "| " and the first " | " is the cell. For "| RE-2025-001 |
        // ..." find gives 13, and substr(2, 11) yields "RE-2025-001". Rows of drafts without a
        // number carry their id here, as the ListFilters cases show.
        numbers.push_back(line.substr(2, line.find(" | ") - 2));
    }
    return numbers;
}

class InvoiceQueriesTest : public ::testing::Test {
protected:
    // The zone is set once for the suite, before any test runs, so dates such as "05.05.2025" in
    // the answers are rendered as Berlin calendar dates.
    static void SetUpTestSuite() { setenv("TZ", "Europe/Berlin", 1); }

    void SetUp() override {
        // Each test gets a fresh fixture file in its own temporary folder, so no test sees rows
        // that another test wrote.
        file = folder.path() / "ledra" / "ledra.sqlite";
        testing::makeFixtureDatabase(file);
    }

    // A new InvoiceQueries over a read-only database is built on every call. This matches how the
    // ledra-mcp program reads the file, and the fixture keeps no query object between calls.
    InvoiceQueries queries() const { return InvoiceQueries(AppDatabase::makeReadOnly(file)); }

    // A null arguments pointer stands for a request with no arguments at all, which is distinct
    // from an empty object. Malformed JSON text would throw from json::parse and fail the test,
    // rather than become a tool error.
    McpToolResult call(const std::string& name, const char* arguments) const {
        if (!arguments) {
            return callLedraTool(queries(), name, nullptr);
        }
        json parsed = json::parse(arguments);
        // parsed lives on this frame until callLedraTool returns, so the pointer stays valid for
        // the whole call.
        return callLedraTool(queries(), name, &parsed);
    }

    TemporaryDirectory folder;
    std::filesystem::path file;
};

TEST_F(InvoiceQueriesTest, ToolAnswersMatchTheGoldenMarkdown) {
    struct Case {
        const char* tool;
        const char* arguments;
        const char* goldenFile;
    };
    // Absent arguments, an empty object, a non-string state, a string year, a fractional year and
    // unknown keys all yield the unfiltered list. Wrongly typed filters are ignored, not rejected.
    // A UUID and the invoice number both reach the same detail.
    const Case cases[] = {
        {"list_invoices", nullptr, "list-all.md"},
        {"list_invoices", R"({})", "list-all.md"},
        {"list_invoices", R"({"state": 3, "year": "2025"})", "list-all.md"},
        {"list_invoices", R"({"state": null, "year": 2025.0})", "list-all.md"},
        {"list_invoices", R"({"state": "paid", "year": 2025})", "list-paid-2025.md"},
        {"get_invoice", R"({"id_or_number": "RE-2025-001"})", "detail-final.md"},
        {"get_invoice", R"({"id_or_number": "00000000-0000-4000-8000-000000000003", "extra": 1})", "detail-final.md"},
        {"get_invoice", R"({"id_or_number": "00000000-0000-4000-8000-000000000007"})", "detail-storno.md"},
        {"get_invoice", R"({"id_or_number": "RE-2025-004"})", "detail-canceled.md"},
        {"get_invoice", R"({"id_or_number": "RE-2025-003"})", "detail-paid.md"},
        {"get_invoice", R"({"id_or_number": "00000000-0000-4000-8000-000000000001"})", "detail-draft.md"},
        {"search_invoices", R"({"query": "acme"})", "search-acme.md"},
    };
    for (const auto& c : cases) {
        auto result = call(c.tool, c.arguments);
        // Failure messages name the tool and its arguments, with "-" for a call without arguments.
        EXPECT_FALSE(result.isError) << c.tool << " " << (c.arguments ? c.arguments : "-");
        EXPECT_EQ(result.text, golden(c.goldenFile)) << c.tool << " " << (c.arguments ? c.arguments : "-");
    }
}

TEST_F(InvoiceQueriesTest, ArgumentErrorsAndUnknownToolsAreToolErrors) {
    struct Case {
        const char* tool;
        const char* arguments;
        const char* text;
    };
    // A missing key, a wrong key, a non-string value, null and an array all give the same "fehlt"
    // text. Tool names match case-sensitively, so "List_invoices" is unknown and an empty name is
    // echoed as empty.
    const Case cases[] = {
        {"get_invoice", nullptr, "Parameter 'id_or_number' fehlt."},
        {"get_invoice", R"({})", "Parameter 'id_or_number' fehlt."},
        {"get_invoice", R"({"id_or_number": 1})", "Parameter 'id_or_number' fehlt."},
        {"get_invoice", R"({"id": "RE-2025-001"})", "Parameter 'id_or_number' fehlt."},
        {"search_invoices", R"({"query": null})", "Parameter 'query' fehlt."},
        {"search_invoices", R"({"query": ["acme"]})", "Parameter 'query' fehlt."},
        {"search_invoices", nullptr, "Parameter 'query' fehlt."},
        {"List_invoices", R"({})", "Unbekanntes Tool: List_invoices"},
        {"delete_invoice", nullptr, "Unbekanntes Tool: delete_invoice"},
        {"", nullptr, "Unbekanntes Tool: "},
    };
    for (const auto& c : cases) {
        // Both the exact text and isError == true must match, so these count as tool errors, not
        // as normal answers.
        EXPECT_EQ(call(c.tool, c.arguments), (McpToolResult{c.text, true})) << c.tool;
    }
}

TEST_F(InvoiceQueriesTest, ListFilters) {
    struct Case {
        const char* arguments;
        std::vector<std::string> numbers;
    };
    // State values match exactly and case-sensitively ("Paid" finds nothing). Quote characters in
    // a state are plain text. Years with no invoices, such as -5 or 202, give an empty answer, not
    // an error. Both filters must hold together.
    const Case cases[] = {
        {R"({"year": 2024})", {"RE-2024-007"}},
        {R"({"year": 2025})",
         {"re-2025-006", "RE-2025-005", "RE-2025-004", "RE-2025-003", "RE-2025-002", "RE-2025-001"}},
        {R"({"state": "draft"})", {testing::draftWithLinesID, testing::draftWithNotesID}},
        {R"({"state": "draft", "year": 2025})", {}},
        {R"({"state": "archived"})", {"re-2025-006"}},
        {R"({"state": "Paid"})", {}},
        {R"({"state": "paid' OR '1'='1"})", {}},
        {R"({"year": -5})", {}},
        {R"({"year": 202})", {}},
    };
    for (const auto& c : cases) {
        auto result = call("list_invoices", c.arguments);
        EXPECT_FALSE(result.isError) << c.arguments;
        EXPECT_EQ(numbersIn(result.text), c.numbers) << c.arguments;
        // An empty result is just this one line, with no table header, which is why numbersIn
        // finds no rows in it.
        if (c.numbers.empty()) {
            EXPECT_EQ(result.text, "_Keine Rechnungen gefunden._") << c.arguments;
        }
    }
}

TEST_F(InvoiceQueriesTest, SearchUsesTheQueryAsLikePattern) {
    struct Case {
        const char* query;
        std::vector<std::string> numbers;
    };
    const Case cases[] = {
        // Number, notes and buyer snapshot; the organisation URN is not searched.
        {"re-2025-00", {"re-2025-006", "RE-2025-005", "RE-2025-004", "RE-2025-003", "RE-2025-002", "RE-2025-001"}},
        {"Zahlbar", {"RE-2025-001"}},
        {"beta kg", {"RE-2025-002"}},
        {"core/org", {}},
        // "%" and "_" inside the query are wildcards; a backslash is an ordinary character.
        {"50%", {testing::draftWithNotesID}},
        {"RE_2025_00", {"re-2025-006", "RE-2025-005", "RE-2025-004", "RE-2025-003", "RE-2025-002", "RE-2025-001"}},
        {"Danke%Abzug", {"RE-2025-001"}},
        {"\\", {}},
        // The empty query, "%" and "_" find every invoice that has a number, notes or a buyer snapshot.
        {"",
         {"re-2025-006", "RE-2025-005", "RE-2025-004", "RE-2025-003", "RE-2025-002", "RE-2025-001", "RE-2024-007",
          testing::draftWithNotesID}},
        {"%",
         {"re-2025-006", "RE-2025-005", "RE-2025-004", "RE-2025-003", "RE-2025-002", "RE-2025-001", "RE-2024-007",
          testing::draftWithNotesID}},
        {"_",
         {"re-2025-006", "RE-2025-005", "RE-2025-004", "RE-2025-003", "RE-2025-002", "RE-2025-001", "RE-2024-007",
          testing::draftWithNotesID}},
        {"'; DROP TABLE invoice; --", {}},
    };
    for (const auto& c : cases) {
        // The query goes through json dump so that quotes and backslashes in it reach the tool
        // intact.
        auto result = call("search_invoices", json({{"query", c.query}}).dump().c_str());
        EXPECT_FALSE(result.isError) << c.query;
        EXPECT_EQ(numbersIn(result.text), c.numbers) << c.query;
        if (c.numbers.empty()) {
            // The not-found text repeats the query verbatim, including wildcards and quote
            // characters.
            EXPECT_EQ(result.text, std::string("_Keine Rechnungen für '") + c.query + "' gefunden._");
        } else {
            // rfind with position 0 tests for a prefix: a hit starts with the heading that echoes
            // the query, then the table header.
            EXPECT_EQ(result.text.rfind(std::string("**Suchergebnisse für '") + c.query + "':**\n\n| Nummer", 0), 0u);
        }
    }
    // After the query with the DROP TABLE text, the list tool must still succeed, which shows that
    // text was only matched, never run.
    EXPECT_FALSE(call("list_invoices", "{}").isError) << "the table is still there";
}

TEST_F(InvoiceQueriesTest, DetailLookupEdges) {
    // An unknown key is a normal answer (isError false), unlike a missing parameter.
    EXPECT_EQ(call("get_invoice", R"({"id_or_number": "RE-2099-001"})"),
              (McpToolResult{"_Rechnung 'RE-2099-001' nicht gefunden._", false}));
    // An empty key is looked up like any other and is not found; it is not treated as a missing
    // parameter.
    EXPECT_EQ(call("get_invoice", R"({"id_or_number": ""})"), (McpToolResult{"_Rechnung '' nicht gefunden._", false}));
    // Lower-case number: equality is exact, so only the stored spelling finds it.
    EXPECT_EQ(call("get_invoice", R"({"id_or_number": "RE-2025-006"})").text,
              "_Rechnung 'RE-2025-006' nicht gefunden._");
    // An archived invoice without buyer, notes or lines shows an empty recipient cell, zero
    // amounts in German format and a dd.MM.yyyy date, and no further sections.
    EXPECT_EQ(call("get_invoice", R"({"id_or_number": "re-2025-006"})").text,
              "## Rechnung re-2025-006\n\n| Feld | Wert |\n|------|------|\n| Empfänger |  |\n| Zustand | archived |\n"
              "| Rechnungsdatum | 05.05.2025 |\n| Nettobetrag | 0,00 € |\n| Bruttobetrag | 0,00 € |");
}

// This test does not use the fixture, so it sets the zone itself and builds its own rows through
// the writable database before reading them read-only.
TEST(InvoiceQueriesEdges, IdWinsOverAnEqualNumberAndBadBytesAreReplaced) {
    setenv("TZ", "Europe/Berlin", 1);
    TemporaryDirectory folder;
    auto file = folder.path() / "ledra.sqlite";
    auto database = AppDatabase::makeOnDisk(file);
    database.writer()->write([](sql::Connection& db) {
        // This invoice's id equals the other invoice's number, so the key "RE-2025-001" matches
        // two rows.
        testing::insertInvoice(
            db, {.id = "RE-2025-001", .number = "RE-2025-009", .state = "final", .orgURN = "sarvo:core/org/by-id"});
        testing::insertInvoice(
            db, {.id = "other", .number = "RE-2025-001", .state = "final", .orgURN = "sarvo:core/org/by-number"});
        testing::insertInvoice(db, {.id = "bad", .number = "RE-2025-010", .state = "draft", .orgURN = "x"},
                               {{.id = "bl", .invoiceID = "bad", .position = 1, .description = "d"}});
        // Bytes that are not UTF-8, as another writer might leave them.
        db.execute("UPDATE invoice SET org_urn = CAST(X'736172766F3AFF' AS TEXT), "
                   "notes = CAST(X'4E6F7465C3' AS TEXT) WHERE id = 'bad'");
        db.execute("UPDATE invoice_line SET description = CAST(X'C328' AS TEXT) WHERE id = 'bl'");
    });
    InvoiceQueries queries(AppDatabase::makeReadOnly(file));

    // The recipient shown is the by-id row's URN without its "sarvo:" prefix, so a match on the id
    // wins over a match on the number.
    EXPECT_NE(queries.detailMarkdown("RE-2025-001").find("| Empfänger | core/org/by-id |"), std::string::npos);

    // U+FFFD, the Unicode replacement character, encoded as UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    auto detail = queries.detailMarkdown("bad");
    EXPECT_TRUE(isValidUTF8(detail));
    EXPECT_NE(detail.find("| Empfänger | " + replacement + " |"), std::string::npos) << detail;
    // The expectation keeps a valid byte after the replacement, so only the invalid sequence
    // itself is replaced. Missing unit, price and amount show as "–".
    EXPECT_NE(detail.find("| 1 | " + replacement + "( | – | – | – |"), std::string::npos) << detail;
    EXPECT_NE(detail.find("### Notizen\nNote" + replacement), std::string::npos) << detail;
    // With both filters nullopt the list is unfiltered. Draft rows show the German state label
    // "Entwurf".
    auto list = queries.listMarkdown(std::nullopt, std::nullopt);
    EXPECT_TRUE(isValidUTF8(list));
    EXPECT_NE(list.find("| RE-2025-010 | " + replacement + " | Entwurf |"), std::string::npos) << list;
    // Search answers are checked only for valid UTF-8; "Note" matches the bad invoice through its
    // notes.
    EXPECT_TRUE(isValidUTF8(queries.searchMarkdown("Note")));
}

TEST(InvoiceQueriesEdges, ARowThatCannotBeReadIsAToolErrorNotACrash) {
    // A file of an older program version: the invoice table lacks later columns,
    // so whole rows cannot be read. No migration runs on a read-only open.
    TemporaryDirectory folder;
    auto file = folder.path() / "ledra.sqlite";
    {
        // The block ends the writable connection before the read-only open below.
        sql::Connection db(file.string());
        db.execute(
            "CREATE TABLE invoice (id TEXT PRIMARY KEY, number TEXT, state TEXT NOT NULL, "
            "org_urn TEXT NOT NULL, issue_date DATETIME, currency_code TEXT NOT NULL, notes TEXT, "
            "buyer_snapshot_json TEXT, net_cents INTEGER NOT NULL DEFAULT 0, gross_cents INTEGER NOT NULL DEFAULT 0)");
        db.execute("INSERT INTO invoice (id, number, state, org_urn, currency_code) VALUES ('a', 'RE-2025-001', "
                   "'final', 'x', 'EUR')");
    }
    InvoiceQueries queries(AppDatabase::makeReadOnly(file));
    for (const char* tool : {"list_invoices", "search_invoices", "get_invoice"}) {
        // One argument object serves all three tools: each reads only its own key, and the list
        // ignores both.
        json arguments = {{"query", "RE"}, {"id_or_number", "a"}};
        auto result = callLedraTool(queries, tool, &arguments);
        EXPECT_TRUE(result.isError) << tool;
        // The error text starts with the SQLite error prefix, and the next check asserts that no
        // statement text appears in it.
        EXPECT_EQ(result.text.rfind("Fehler: SQLite error", 0), 0u) << tool << ": " << result.text;
        EXPECT_EQ(result.text.find("SELECT"), std::string::npos) << "no SQL in an error text: " << result.text;
    }
}

} // namespace
} // namespace ledra
