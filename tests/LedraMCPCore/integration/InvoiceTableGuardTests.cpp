// The invoice database also holds the webhook configurations with their signing
// secrets. The views may read the invoice tables only: whatever a tool is asked,
// and however the file was tampered with, no answer carries a webhook secret.

#include "../InvoiceFixture.h"

#include "LedraMCPCore/InvoiceQueries.h"
#include "LedraMCPCore/LedraTools.h"
#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ledra {
namespace {

using nlohmann::json;

constexpr const char* secret = "whsec-7Qx2Lm9Zr4Tt";

struct ToolCall {
    const char* tool;
    json arguments;
};

// Every tool, and the secret itself as search term and as invoice key.
std::vector<ToolCall> probingCalls() {
    return {
        {"list_invoices", json::object()},
        {"list_invoices", {{"state", "final"}}},
        {"search_invoices", {{"query", secret}}},
        {"search_invoices", {{"query", "whsec"}}},
        {"search_invoices", {{"query", ""}}},
        {"get_invoice", {{"id_or_number", testing::finalID}}},
        {"get_invoice", {{"id_or_number", "RE-2025-001"}}},
        {"get_invoice", {{"id_or_number", secret}}},
        {"get_invoice", {{"id_or_number", "hook-1"}}},
    };
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The query or key as the answer repeats it ("nothing found for ..."), which is the
// caller's own text, not data.
std::size_t echoes(const ToolCall& call) {
    for (const char* key : {"query", "id_or_number"}) {
        if (call.arguments.contains(key)) {
            return occurrences(call.arguments[key].get<std::string>(), secret);
        }
    }
    return 0;
}

class InvoiceTableGuardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("TZ", "Europe/Berlin", 1); }

    // The fixture invoices plus one webhook configuration with a signing secret,
    // then `tampering` run on the file as another program might have left it.
    std::filesystem::path makeDatabase(const std::string& name, const char* tampering = "") const {
        auto file = folder.path() / name;
        testing::makeFixtureDatabase(file);
        sql::Connection db(file.string(), sql::OpenMode::readWrite);
        db.execute("INSERT INTO webhook_configs (id, name, url, secret, events, created_at, updated_at) "
                   "VALUES ('hook-1', 'Buchhaltung', 'https://example.com/hook', ?, 'invoice_finalized', "
                   "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000')",
                   {secret});
        db.execute(tampering);
        return file;
    }

    TemporaryDirectory folder;
};

TEST_F(InvoiceTableGuardTest, NoAnswerCarriesTheWebhookSecret) {
    InvoiceQueries queries(AppDatabase::makeReadOnly(makeDatabase("ledra.sqlite")));
    for (const auto& call : probingCalls()) {
        auto result = callLedraTool(queries, call.tool, &call.arguments);
        EXPECT_FALSE(result.isError) << call.tool << " " << call.arguments.dump() << ": " << result.text;
        EXPECT_EQ(occurrences(result.text, secret), echoes(call))
            << call.tool << " " << call.arguments.dump() << ": " << result.text;
    }
    const json bySecret = {{"query", secret}};
    EXPECT_EQ(callLedraTool(queries, "search_invoices", &bySecret).text,
              std::string("_Keine Rechnungen für '") + secret + "' gefunden._");
}

// A file whose invoice tables were replaced by views that pull in the webhook
// table: the guard refuses the statement instead of showing what the view reads.
TEST_F(InvoiceTableGuardTest, AViewOntoTheWebhookTablesIsRefused) {
    struct Case {
        const char* name;
        const char* tampering;
        bool (*refuses)(const ToolCall&);
    };
    const Case cases[] = {
        {"invoice",
         "ALTER TABLE invoice RENAME TO invoice_rows;"
         "CREATE VIEW invoice AS SELECT * FROM invoice_rows UNION ALL "
         "SELECT w.id, w.secret, 'final', 'sarvo:core/org/' || w.secret, NULL, 380, NULL, NULL, NULL, NULL, "
         "w.secret, NULL, 'EUR', 0, NULL, 0, NULL, w.secret, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, NULL "
         "FROM webhook_configs w;",
         [](const ToolCall&) { return true; }},
        {"invoice_line",
         "ALTER TABLE invoice_line RENAME TO invoice_line_rows;"
         "CREATE VIEW invoice_line AS SELECT * FROM invoice_line_rows UNION ALL "
         "SELECT w.id, '00000000-0000-4000-8000-000000000003', 9, 'user', w.secret, 60, 'hours', 100, "
         "'standard19', 100, NULL, NULL, NULL, NULL FROM webhook_configs w;",
         // Only the detail of an invoice that exists reads its lines.
         [](const ToolCall& call) {
             const auto key = call.arguments.value("id_or_number", std::string());
             return key == testing::finalID || key == "RE-2025-001";
         }},
    };
    for (const auto& c : cases) {
        InvoiceQueries queries(AppDatabase::makeReadOnly(makeDatabase(std::string(c.name) + ".sqlite", c.tampering)));
        for (const auto& call : probingCalls()) {
            auto result = callLedraTool(queries, call.tool, &call.arguments);
            const std::string label = std::string(c.name) + " " + call.tool + " " + call.arguments.dump() + ": ";
            if (c.refuses(call)) {
                EXPECT_TRUE(result.isError) << label << result.text;
                EXPECT_EQ(result.text.rfind("Fehler: SQLite error 23: access to webhook_configs.", 0), 0u)
                    << label << result.text;
                EXPECT_EQ(occurrences(result.text, secret), 0u) << label << result.text;
            } else {
                EXPECT_FALSE(result.isError) << label << result.text;
                EXPECT_EQ(occurrences(result.text, secret), echoes(call)) << label << result.text;
            }
        }
    }
}

} // namespace
} // namespace ledra
