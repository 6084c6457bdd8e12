// The database itself keeps finalised invoices frozen (GoBD).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Platform/Files.h"
#include "Storage/AppDatabase.h"
#include "Support/ProcessSupport.h"

using namespace ledra;
using ledra::sql::Connection;
using ledra::sql::SqlError;

namespace {

std::string expectedUpdateTrigger() {
    // Every frozen column is compared with IS NOT rather than !=, so a change to or from NULL
    // counts too: NULL != '' yields NULL and would let the update through, while NULL IS NOT '' is
    // true. Columns not listed here, such as state, pdf_path, sent_at or paid_at, stay writable
    // after finalising; the cases below rely on that.
    return "CREATE TRIGGER invoice_block_update_when_final\n"
           "BEFORE UPDATE ON invoice\n"
           "FOR EACH ROW\n"
           "WHEN OLD.state != 'draft'\n"
           " AND (OLD.number IS NOT NEW.number\n"
           "             OR OLD.org_urn IS NOT NEW.org_urn\n"
           "             OR OLD.engagement_urn IS NOT NEW.engagement_urn\n"
           "             OR OLD.type_code IS NOT NEW.type_code\n"
           "             OR OLD.issue_date IS NOT NEW.issue_date\n"
           "             OR OLD.delivery_start IS NOT NEW.delivery_start\n"
           "             OR OLD.delivery_end IS NOT NEW.delivery_end\n"
           "             OR OLD.due_date IS NOT NEW.due_date\n"
           "             OR OLD.buyer_snapshot_json IS NOT NEW.buyer_snapshot_json\n"
           "             OR OLD.seller_snapshot_json IS NOT NEW.seller_snapshot_json\n"
           "             OR OLD.currency_code IS NOT NEW.currency_code\n"
           "             OR OLD.net_cents IS NOT NEW.net_cents\n"
           "             OR OLD.tax_breakdown_json IS NOT NEW.tax_breakdown_json\n"
           "             OR OLD.gross_cents IS NOT NEW.gross_cents\n"
           "             OR OLD.payment_terms_days IS NOT NEW.payment_terms_days\n"
           "             OR OLD.notes IS NOT NEW.notes\n"
           "             OR OLD.storno_of_invoice_id IS NOT NEW.storno_of_invoice_id\n"
           "             OR OLD.created_at IS NOT NEW.created_at\n"
           "             OR OLD.finalized_at IS NOT NEW.finalized_at)\n"
           "BEGIN\n"
           "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
           "END;";
}

} // namespace

// Pins the exact text of every trigger, so any edit to one, whitespace included, fails here until
// the list below matches it.
TEST(GobdTriggers, StoredTriggerTextsAreTheGivenStatements) {
    // Order matters: the stored triggers are read sorted by their rowid in sqlite_master and
    // compared index by index, so a new trigger or a reordered one breaks either the size check or
    // a pairwise comparison.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"invoice_block_update_when_final", expectedUpdateTrigger()},
        {"invoice_block_delete_when_final",
         "CREATE TRIGGER invoice_block_delete_when_final\nBEFORE DELETE ON invoice\nFOR EACH ROW\nWHEN OLD.state != "
         "'draft'\nBEGIN\n    SELECT RAISE(ABORT, 'invoice is immutable');\nEND;"},
        {"invoice_line_block_insert_when_final",
         "CREATE TRIGGER invoice_line_block_insert_when_final\nBEFORE INSERT ON invoice_line\nFOR EACH ROW\nWHEN "
         "(SELECT state FROM invoice WHERE id = NEW.invoice_id) != 'draft'\nBEGIN\n    SELECT RAISE(ABORT, 'invoice "
         "is immutable');\nEND;"},
        {"invoice_line_block_update_when_final",
         "CREATE TRIGGER invoice_line_block_update_when_final\nBEFORE UPDATE ON invoice_line\nFOR EACH ROW\nWHEN "
         "(SELECT state FROM invoice WHERE id = OLD.invoice_id) != 'draft'\nBEGIN\n    SELECT RAISE(ABORT, 'invoice "
         "is immutable');\nEND;"},
        {"invoice_line_block_delete_when_final",
         "CREATE TRIGGER invoice_line_block_delete_when_final\nBEFORE DELETE ON invoice_line\nFOR EACH ROW\nWHEN "
         "(SELECT state FROM invoice WHERE id = OLD.invoice_id) != 'draft'\nBEGIN\n    SELECT RAISE(ABORT, 'invoice "
         "is immutable');\nEND;"},
        {"final_documents_immutable_update",
         "CREATE TRIGGER final_documents_immutable_update\nBEFORE UPDATE ON final_documents\nBEGIN SELECT "
         "RAISE(ABORT, 'final_documents ist unveränderlich (GoBD)'); END;"},
        {"final_documents_immutable_delete",
         "CREATE TRIGGER final_documents_immutable_delete\nBEFORE DELETE ON final_documents\nBEGIN SELECT "
         "RAISE(ABORT, 'final_documents ist unveränderlich (GoBD)'); END;"},
        {"invoice_pdf_path_write_once",
         "CREATE TRIGGER invoice_pdf_path_write_once\nBEFORE UPDATE OF pdf_path ON invoice\nWHEN OLD.state != "
         "'draft' AND OLD.pdf_path IS NOT NULL\n     AND NEW.pdf_path IS NOT OLD.pdf_path\nBEGIN SELECT "
         "RAISE(ABORT, 'pdf_path ist nach dem Festschreiben write-once'); END;"},
        // The two guards added after the webhook tables.
        {"invoice_block_reopen_when_final",
         "CREATE TRIGGER invoice_block_reopen_when_final\nBEFORE UPDATE OF state ON invoice\nFOR EACH ROW\nWHEN "
         "OLD.state != 'draft' AND NEW.state IS 'draft'\nBEGIN\n    SELECT RAISE(ABORT, 'invoice is "
         "immutable');\nEND;"},
        {"invoice_line_block_move_into_final",
         "CREATE TRIGGER invoice_line_block_move_into_final\nBEFORE UPDATE OF invoice_id ON invoice_line\nFOR EACH "
         "ROW\nWHEN (SELECT state FROM invoice WHERE id = NEW.invoice_id) != 'draft'\nBEGIN\n    SELECT RAISE(ABORT, "
         "'invoice is immutable');\nEND;"},
        // The id of an invoice that is no longer a draft, or that is archived, is frozen.
        {"invoice_block_id_change_when_final",
         "CREATE TRIGGER invoice_block_id_change_when_final\nBEFORE UPDATE OF id ON invoice\nFOR EACH ROW\nWHEN "
         "OLD.state != 'draft' AND NEW.id IS NOT OLD.id\nBEGIN\n    SELECT RAISE(ABORT, 'invoice is "
         "immutable');\nEND;"},
        {"invoice_block_id_change_when_archived",
         "CREATE TRIGGER invoice_block_id_change_when_archived\nBEFORE UPDATE OF id ON invoice\nFOR EACH ROW\nWHEN "
         "NEW.id IS NOT OLD.id\n AND EXISTS (SELECT 1 FROM final_documents WHERE invoice_id = OLD.id)\nBEGIN\n    "
         "SELECT RAISE(ABORT, 'final_documents ist unveränderlich (GoBD)');\nEND;"},
        // A write resolved by REPLACE never meets a frozen row.
        {"invoice_block_insert_over_final",
         "CREATE TRIGGER invoice_block_insert_over_final\nBEFORE INSERT ON invoice\nFOR EACH ROW\nWHEN EXISTS "
         "(SELECT 1 FROM invoice WHERE state != 'draft' AND (id = NEW.id OR number = NEW.number))\nBEGIN\n    "
         "SELECT RAISE(ABORT, 'invoice is immutable');\nEND;"},
        {"invoice_block_update_over_final",
         "CREATE TRIGGER invoice_block_update_over_final\nBEFORE UPDATE OF id, number ON invoice\nFOR EACH ROW\nWHEN "
         "EXISTS (SELECT 1 FROM invoice WHERE id IS NOT OLD.id AND state != 'draft'\n             AND (id = NEW.id OR "
         "number = NEW.number))\nBEGIN\n    SELECT RAISE(ABORT, 'invoice is immutable');\nEND;"},
        {"invoice_line_block_insert_over_final",
         "CREATE TRIGGER invoice_line_block_insert_over_final\nBEFORE INSERT ON invoice_line\nFOR EACH ROW\nWHEN "
         "(SELECT i.state FROM invoice_line l JOIN invoice i ON i.id = l.invoice_id WHERE l.id = NEW.id) != "
         "'draft'\nBEGIN\n    SELECT RAISE(ABORT, 'invoice is immutable');\nEND;"},
        {"invoice_line_block_update_over_final",
         "CREATE TRIGGER invoice_line_block_update_over_final\nBEFORE UPDATE OF id ON invoice_line\nFOR EACH ROW\nWHEN "
         "NEW.id IS NOT OLD.id\n AND (SELECT i.state FROM invoice_line l JOIN invoice i ON i.id = l.invoice_id WHERE "
         "l.id = NEW.id) != 'draft'\nBEGIN\n    SELECT RAISE(ABORT, 'invoice is immutable');\nEND;"},
        {"final_documents_block_insert_over_existing",
         "CREATE TRIGGER final_documents_block_insert_over_existing\nBEFORE INSERT ON final_documents\nFOR EACH "
         "ROW\nWHEN EXISTS (SELECT 1 FROM final_documents WHERE invoice_id = NEW.invoice_id)\nBEGIN SELECT "
         "RAISE(ABORT, 'final_documents ist unveränderlich (GoBD)'); END;"},
    };
    // A fresh in-memory database is enough, since only the triggers set up by makeInMemory are
    // read.
    auto db = AppDatabase::makeInMemory();
    // read hands the lambda a connection and returns whatever it returns, here each trigger's name
    // paired with its SQL text.
    auto stored = db.reader()->read([](Connection& c) {
        std::vector<std::pair<std::string, std::string>> result;
        // SQLite keeps the statement without its final semicolon.
        for (const auto& row :
             c.fetchAll("SELECT name, sql || ';' AS sql FROM sqlite_master WHERE type = 'trigger' ORDER BY rowid")) {
            result.emplace_back(row.get<std::string>("name"), row.get<std::string>("sql"));
        }
        return result;
    });
    // Checked fatally first so the loop below never indexes past the end of stored.
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stored[i].first, expected[i].first);
        // Streaming the expected name labels the failure, since the long SQL texts alone are hard
        // to tell apart.
        EXPECT_EQ(stored[i].second, expected[i].second) << expected[i].first;
    }
}

namespace {

// Texts raised by the triggers, matched inside the error message; the German ones come from the
// final_documents guards and the pdf_path guard.
constexpr const char* immutable = "invoice is immutable";
constexpr const char* archiveImmutable = "final_documents ist unveränderlich (GoBD)";
constexpr const char* pdfWriteOnce = "pdf_path ist nach dem Festschreiben write-once";
// Not a trigger message but SQLite's own text for a broken foreign key, which the program's
// connection enforces in the cases below.
constexpr const char* foreignKey = "FOREIGN KEY constraint failed";

// One row of the table-driven test: setup steps, the statement under test, the expected outcome
// and an optional check, all run inside a single write that is undone afterwards.
struct GobdCase {
    std::string name;
    std::vector<std::string> before; // must all succeed
    std::string statement;
    // Only the message part; the test adds the error prefix and the statement text itself before
    // comparing.
    std::string error; // message; empty when the statement succeeds
    // Runs on the same connection right after a successful statement and before the rollback, so
    // it sees the uncommitted result.
    std::function<void(Connection&)> verify = nullptr;
};

// draft-1 (line-d, beleg-d), final-1 (line-f, no pdf), sent-1, paid-1, canceled-1,
// final-pdf (pdf set, archived), draft-archived (archived).
void insertFixture(Connection& c) {
    // The substr expression keeps the id up to its first dash, so 'final-1' becomes 'final',
    // 'canceled-1' becomes 'canceled' and 'draft-archived' stays 'draft'. These state changes pass
    // the update guard because every OLD.state is still 'draft'. The result is that 'line-loose'
    // belongs to no invoice and 'draft-archived' is a draft that already has an archive row.
    c.execute(R"(
        INSERT INTO invoice (id, number, state, org_urn, currency_code, net_cents, gross_cents, created_at, finalized_at, pdf_path)
        VALUES ('draft-1', NULL, 'draft', 'org', 'EUR', 1000, 1190, '2025-01-01 10:00:00.000', NULL, NULL),
               ('final-1', 'RE-2025-0001', 'draft', 'org', 'EUR', 1000, 1190, '2025-01-01 10:00:00.000', '2025-01-02 10:00:00.000', NULL),
               ('sent-1', 'RE-2025-0002', 'draft', 'org', 'EUR', 1000, 1190, '2025-01-01 10:00:00.000', '2025-01-02 10:00:00.000', NULL),
               ('paid-1', 'RE-2025-0003', 'draft', 'org', 'EUR', 1000, 1190, '2025-01-01 10:00:00.000', '2025-01-02 10:00:00.000', NULL),
               ('canceled-1', 'RE-2025-0004', 'draft', 'org', 'EUR', 1000, 1190, '2025-01-01 10:00:00.000', '2025-01-02 10:00:00.000', NULL),
               ('final-pdf', 'RE-2025-0005', 'draft', 'org', 'EUR', 1000, 1190, '2025-01-01 10:00:00.000', '2025-01-02 10:00:00.000', '/a/RE-2025-0005.pdf'),
               ('draft-archived', NULL, 'draft', 'org', 'EUR', 0, 0, '2025-01-01 10:00:00.000', NULL, NULL);
        -- Lines can only go into drafts: everything starts as a draft and is finalised below.
        INSERT INTO invoice_line (id, invoice_id, position, description, quantity_minutes, net_cents)
        VALUES ('line-d', 'draft-1', 1, 'Beratung', 60, 1000),
               ('line-f', 'final-1', 1, 'Beratung', 60, 1000),
               ('line-loose', NULL, 1, 'ohne Rechnung', 60, 1000);
        INSERT INTO invoice_beleg (id, invoice_id, kind, path) VALUES ('beleg-d', 'draft-1', 'meeting', '/b');
        INSERT INTO final_documents (invoice_id, pdf, pdf_sha256, created_at)
        VALUES ('final-pdf', x'25504446', 'abc', '2025-01-02 10:00:00.000'),
               ('draft-archived', x'25504446', 'abc', '2025-01-02 10:00:00.000');
        UPDATE invoice SET state = substr(id, 1, instr(id, '-') - 1) WHERE id != 'final-pdf';
        UPDATE invoice SET state = 'final' WHERE id = 'final-pdf';
    )");
}

// Reads one value as text and returns "<null>" when fetchValue yields none. Callers can then
// compare plain strings: a NULL notes column reads as "<null>", and counts are turned into text
// with || ''.
std::string text(Connection& c, const std::string& query) {
    return c.fetchValue<std::string>(query).value_or("<null>");
}

// Several cases exist only to reach a guard the basic ones miss. In 'moving a loose line into a
// final invoice' the line's invoice_id starts as NULL, so the update guard's lookup on
// OLD.invoice_id yields NULL. NULL != 'draft' is not true, so that guard stays quiet. Only
// invoice_line_block_move_into_final, which looks up NEW.invoice_id, refuses it.
std::vector<GobdCase> gobdCases() {
    // Before steps let a case first reach a state, as 'notes after finalising' finalises draft-1
    // and then probes it. 'deleting an archived draft' is refused by the foreign key from
    // final_documents, since no trigger blocks deleting a draft. 'setting a final invoice's id to
    // itself' passes because NEW.id IS NOT OLD.id is false. 'saving the whole row unchanged'
    // passes for the same reason on every frozen column while state moves to 'sent'.
    std::vector<GobdCase> cases{
        {"finalising a draft in one update",
         {},
         "UPDATE invoice SET state = 'final', number = 'RE-2025-0009', finalized_at = '2025-02-01 10:00:00.000' WHERE "
         "id = 'draft-1'",
         ""},
        {"notes after finalising",
         {"UPDATE invoice SET state = 'final', number = 'RE-2025-0009', finalized_at = '2025-02-01 10:00:00.000' WHERE "
          "id = 'draft-1'"},
         "UPDATE invoice SET notes = 'später' WHERE id = 'draft-1'",
         immutable},
        {"finalized_at after finalising",
         {"UPDATE invoice SET state = 'final', number = 'RE-2025-0009', finalized_at = '2025-02-01 10:00:00.000' WHERE "
          "id = 'draft-1'"},
         "UPDATE invoice SET finalized_at = '2025-02-02 10:00:00.000' WHERE id = 'draft-1'",
         immutable},
        {"notes from NULL to empty", {}, "UPDATE invoice SET notes = '' WHERE id = 'final-1'", immutable},
        {"state to sent with sent_at",
         {},
         "UPDATE invoice SET state = 'sent', sent_at = '2025-02-01 10:00:00.000' WHERE id = 'final-1'",
         "",
         [](Connection& c) { EXPECT_EQ(text(c, "SELECT state FROM invoice WHERE id = 'final-1'"), "sent"); }},
        {"paid, canceled, bundle_lines and template_id stay writable",
         {},
         "UPDATE invoice SET state = 'paid', paid_at = '2025-03-01 10:00:00.000', canceled_at = NULL, bundle_lines = "
         "1, template_id = 't' WHERE id = 'sent-1'",
         ""},
        {"saving the whole row unchanged",
         {},
         "UPDATE invoice SET number = number, org_urn = org_urn, engagement_urn = engagement_urn, type_code = "
         "type_code, "
         "issue_date = issue_date, delivery_start = delivery_start, delivery_end = delivery_end, due_date = due_date, "
         "buyer_snapshot_json = buyer_snapshot_json, seller_snapshot_json = seller_snapshot_json, currency_code = "
         "currency_code, "
         "net_cents = net_cents, tax_breakdown_json = tax_breakdown_json, gross_cents = gross_cents, "
         "payment_terms_days = payment_terms_days, notes = notes, storno_of_invoice_id = storno_of_invoice_id, "
         "created_at = created_at, finalized_at = finalized_at, state = 'sent' WHERE id = 'final-1'",
         ""},
        {"changing the id of a final invoice with lines",
         {},
         "UPDATE invoice SET id = 'other' WHERE id = 'final-1'",
         immutable},
        {"changing the id of a paid invoice", {}, "UPDATE invoice SET id = 'other' WHERE id = 'paid-1'", immutable},
        {"changing the id of an archived draft",
         {},
         "UPDATE invoice SET id = 'other' WHERE id = 'draft-archived'",
         archiveImmutable},
        {"setting a final invoice's id to itself", {}, "UPDATE invoice SET id = id WHERE id = 'final-pdf'", ""},
        {"changing the id of a draft without lines",
         {"DELETE FROM invoice_line WHERE invoice_id = 'draft-1'", "DELETE FROM invoice_beleg"},
         "UPDATE invoice SET id = 'draft-2' WHERE id = 'draft-1'",
         ""},
        {"deleting a final invoice", {}, "DELETE FROM invoice WHERE id = 'final-1'", immutable},
        {"deleting a sent invoice", {}, "DELETE FROM invoice WHERE id = 'sent-1'", immutable},
        {"deleting a paid invoice", {}, "DELETE FROM invoice WHERE id = 'paid-1'", immutable},
        {"deleting a canceled invoice", {}, "DELETE FROM invoice WHERE id = 'canceled-1'", immutable},
        {"deleting a draft takes its lines and attachments",
         {},
         "DELETE FROM invoice WHERE id = 'draft-1'",
         "",
         [](Connection& c) {
             EXPECT_EQ(text(c, "SELECT count(*) || '' FROM invoice_line WHERE id = 'line-d'"), "0");
             EXPECT_EQ(text(c, "SELECT count(*) || '' FROM invoice_beleg"), "0");
         }},
        {"deleting an archived draft", {}, "DELETE FROM invoice WHERE id = 'draft-archived'", foreignKey},
        {"inserting a line into a final invoice",
         {},
         "INSERT INTO invoice_line (id, invoice_id) VALUES ('new', 'final-1')",
         immutable},
        {"updating a line of a final invoice",
         {},
         "UPDATE invoice_line SET net_cents = 1 WHERE id = 'line-f'",
         immutable},
        {"deleting a line of a final invoice", {}, "DELETE FROM invoice_line WHERE id = 'line-f'", immutable},
        {"inserting a line into a draft",
         {},
         "INSERT INTO invoice_line (id, invoice_id) VALUES ('new', 'draft-1')",
         ""},
        {"updating a line of a draft", {}, "UPDATE invoice_line SET net_cents = 1 WHERE id = 'line-d'", ""},
        {"deleting a line of a draft", {}, "DELETE FROM invoice_line WHERE id = 'line-d'", ""},
        {"a line without invoice", {}, "INSERT INTO invoice_line (id, invoice_id) VALUES ('new', NULL)", ""},
        {"a line of an unknown invoice",
         {},
         "INSERT INTO invoice_line (id, invoice_id) VALUES ('new', 'nope')",
         foreignKey},
        {"setting the pdf path once", {}, "UPDATE invoice SET pdf_path = '/p.pdf' WHERE id = 'final-1'", ""},
        {"setting the same pdf path again",
         {"UPDATE invoice SET pdf_path = '/p.pdf' WHERE id = 'final-1'"},
         "UPDATE invoice SET pdf_path = '/p.pdf' WHERE id = 'final-1'",
         ""},
        {"changing the pdf path",
         {"UPDATE invoice SET pdf_path = '/p.pdf' WHERE id = 'final-1'"},
         "UPDATE invoice SET pdf_path = '/q.pdf' WHERE id = 'final-1'",
         pdfWriteOnce},
        {"clearing the pdf path", {}, "UPDATE invoice SET pdf_path = NULL WHERE id = 'final-pdf'", pdfWriteOnce},
        {"a draft's pdf path changes freely",
         {"UPDATE invoice SET pdf_path = '/p.pdf' WHERE id = 'draft-1'"},
         "UPDATE invoice SET pdf_path = NULL WHERE id = 'draft-1'",
         ""},
        {"updating final documents",
         {},
         "UPDATE final_documents SET profile = 'x' WHERE invoice_id = 'final-pdf'",
         archiveImmutable},
        {"deleting final documents",
         {},
         "DELETE FROM final_documents WHERE invoice_id = 'final-pdf'",
         archiveImmutable},
        // The two guards added after the webhook tables.
        {"a final invoice back to draft", {}, "UPDATE invoice SET state = 'draft' WHERE id = 'final-1'", immutable},
        {"a canceled invoice back to draft",
         {},
         "UPDATE invoice SET state = 'draft' WHERE id = 'canceled-1'",
         immutable},
        {"a draft stays a draft", {}, "UPDATE invoice SET state = 'draft', notes = 'x' WHERE id = 'draft-1'", ""},
        {"moving a draft line into a final invoice",
         {},
         "UPDATE invoice_line SET invoice_id = 'final-1' WHERE id = 'line-d'",
         immutable},
        {"moving a loose line into a final invoice",
         {},
         "UPDATE invoice_line SET invoice_id = 'sent-1' WHERE id = 'line-loose'",
         immutable},
        {"moving a line between drafts",
         {},
         "UPDATE invoice_line SET invoice_id = 'draft-archived' WHERE id = 'line-d'",
         ""},
        // A conflict resolved by REPLACE deletes the old row: that delete meets the triggers too.
        {"replacing a final invoice",
         {},
         "INSERT OR REPLACE INTO invoice (id, number, state, org_urn, currency_code, notes) "
         "VALUES ('final-1', 'RE-2025-0001', 'final', 'org', 'EUR', 'ersetzt')",
         immutable},
        {"taking a final invoice's number by replace",
         {},
         "UPDATE OR REPLACE invoice SET number = 'RE-2025-0001' WHERE id = 'draft-1'",
         immutable},
        {"replacing archived documents",
         {},
         "INSERT OR REPLACE INTO final_documents (invoice_id, pdf, pdf_sha256, created_at) "
         "VALUES ('final-pdf', x'00', 'def', '2025-01-03 10:00:00.000')",
         archiveImmutable},
        // Plain constraints of the schema.
        {"two drafts without number",
         {},
         "INSERT INTO invoice (id, state, org_urn, currency_code) VALUES ('draft-2', 'draft', 'org', 'EUR')",
         ""},
        // A number is only ever taken by finalising, so the holder of a used number is frozen.
        {"a second invoice with a used number",
         {},
         "INSERT INTO invoice (id, number, state, org_urn, currency_code) VALUES ('x', 'RE-2025-0001', 'draft', 'org', "
         "'EUR')",
         immutable},
        {"a second invoice with a draft's id",
         {},
         "INSERT INTO invoice (id, state, org_urn, currency_code) VALUES ('draft-1', 'draft', 'org', 'EUR')",
         "UNIQUE constraint failed: invoice.id"},
        {"a second seller profile", {}, "INSERT INTO seller_profile (id) VALUES (2)", "CHECK constraint failed: id"},
        {"an invoice without state",
         {},
         "INSERT INTO invoice (id, org_urn, currency_code) VALUES ('x', 'org', 'EUR')",
         "NOT NULL constraint failed: invoice.state"},
    };
    // Every frozen column of a final invoice.
    for (const char* column :
         {"number", "org_urn", "engagement_urn", "type_code", "issue_date", "delivery_start", "delivery_end",
          "due_date", "buyer_snapshot_json", "seller_snapshot_json", "currency_code", "net_cents", "tax_breakdown_json",
          "gross_cents", "payment_terms_days", "notes", "storno_of_invoice_id", "created_at", "finalized_at"}) {
        // One case per column that the update guard lists, 19 in all. 'x-changed' differs from
        // every fixture value, NULL included, so each IS NOT test is true and the guard must fire
        // on final-1; a column dropped from the trigger would show up here as an unexpected
        // success.
        cases.push_back({std::string("frozen column ") + column,
                         {},
                         std::string("UPDATE invoice SET ") + column + " = 'x-changed' WHERE id = 'final-1'",
                         immutable});
    }
    return cases;
}

// Empty marker type: throwing it out of the write lambda is how a successful case is undone, and
// its catch clause is where success is recognised.
struct Rollback {};

} // namespace

// Uses a database file rather than memory, writes the fixture once, and lets no case commit, so
// the same fixture is the starting point for every case.
TEST(GobdTriggers, FinalisedInvoicesStayFrozen) {
    TemporaryDirectory dir;
    auto db = AppDatabase::makeOnDisk(dir.path() / "ledra.sqlite");
    db.writer()->write(insertFixture);
    // Joins invoice ids, states, numbers, pdf paths and amounts, each line's owner and amount, and
    // the archive row count into one string. Any row a case leaves behind, even from a statement
    // refused halfway, changes it.
    auto snapshot = [&] {
        return db.reader()->read([](Connection& c) {
            return text(c, "SELECT group_concat(id || state || ifnull(number, '') || ifnull(pdf_path, '') || "
                           "net_cents, ';') FROM invoice")
                   + text(c, "SELECT group_concat(id || ifnull(invoice_id, '') || net_cents, ';') FROM invoice_line")
                   + text(c, "SELECT count(*) || '' FROM final_documents");
        });
    };
    const auto initial = snapshot();

    // Cases share one database in sequence, so each one must leave it exactly as it found it.
    for (const auto& c : gobdCases()) {
        SCOPED_TRACE(c.name);
        try {
            // The writer runs this lambda as one transaction, as
            // ARefusedChangeRollsBackTheWholeWrite checks, so the throw at the end, or any
            // SqlError, undoes the before steps and the statement together.
            db.writer()->write([&](Connection& conn) {
                // A failing setup step also surfaces as SqlError, but its text then names that
                // step instead of c.statement, so the exact comparison below fails.
                for (const auto& step : c.before)
                    conn.execute(step);
                conn.execute(c.statement);
                if (c.verify) c.verify(conn);
                throw Rollback{}; // every case starts from the fixture
            });
        } catch (const Rollback&) {
            // Reached only when the statement and verify ran without SqlError; a case that
            // expected a refusal fails here with its statement shown.
            EXPECT_EQ(c.error, "") << "succeeded: " << c.statement;
        } catch (const SqlError& e) {
            // An error where success was expected is reported with SQLite's own text instead of
            // being compared.
            if (c.error.empty()) {
                ADD_FAILURE() << e.what();
            } else {
                // The whole text is compared, so a refusal by another guard with another message,
                // or by a foreign key, fails the case. For 'deleting a final invoice' it must read
                // "SQLite error 19: invoice is immutable - while executing `DELETE FROM invoice
                // WHERE id = 'final-1'`".
                EXPECT_EQ(std::string(e.what()),
                          "SQLite error 19: " + c.error + " - while executing `" + c.statement + "`");
            }
        }
        // ASSERT rather than EXPECT: a leftover would skew every later case, so the loop stops at
        // the first one.
        ASSERT_EQ(snapshot(), initial) << "a refused change left something behind";
    }
}

// The first update to draft-1 is allowed on its own, yet the refusal on final-1 must undo it too.
// draft-1's notes must therefore read back as "<null>", the fixture's NULL, showing that one write
// is all or nothing.
TEST(GobdTriggers, ARefusedChangeRollsBackTheWholeWrite) {
    TemporaryDirectory dir;
    auto db = AppDatabase::makeOnDisk(dir.path() / "ledra.sqlite");
    db.writer()->write(insertFixture);
    EXPECT_THROW(db.writer()->write([](Connection& c) {
        c.execute("UPDATE invoice SET notes = 'erst' WHERE id = 'draft-1'");
        c.execute("UPDATE invoice SET notes = 'dann' WHERE id = 'final-1'");
    }),
                 SqlError);
    EXPECT_EQ(
        db.reader()->read([](Connection& c) { return text(c, "SELECT notes FROM invoice WHERE id = 'draft-1'"); }),
        "<null>");
}

namespace {

// status is sqlite3's exit code, or -1 when it could not be started or did not exit normally;
// output holds everything it printed on stdout and stderr.
struct ShellResult {
    int status;
    std::string output;
};

// Runs the sqlite3 command line on `database` with `script` as its input; stops at the first error.
ShellResult runSqliteShell(const std::filesystem::path& database, const std::string& script) {
    // The script is written next to the database in the test's temporary directory and overwritten
    // on each call; the inner block closes the stream so the file is complete before the shell
    // reads it.
    const auto scriptFile = database.parent_path() / "attack.sql";
    {
        std::ofstream out(scriptFile);
        out << script;
    }
    // -bail makes the shell stop at the first failing statement and exit non-zero, so a later
    // COMMIT never runs and the open transaction is not kept. 2>&1 folds error messages into the
    // captured output.
    const std::string command = "sqlite3 -bail '" + database.string() + "' < '" + scriptFile.string() + "' 2>&1";
    // popen runs the command through the shell, so the redirections in the string take effect, and
    // the pipe delivers the command's output.
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return {-1, ""};
    std::string output;
    char buffer[512];
    // fread returns 0 at the end of the output, which ends the loop; each read is appended by its
    // actual size n.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status; WIFEXITED and WEXITSTATUS reduce it to the exit code, and a
    // process ended by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The program's own connection settings, and foreign keys checked only at commit.
constexpr const char* attackHead = "PRAGMA foreign_keys = ON;\n"
                                   "PRAGMA recursive_triggers = ON;\n"
                                   "BEGIN;\n"
                                   "PRAGMA defer_foreign_keys = ON;\n";

// Renames the final invoice away, forges its lines under the old id, and renames it back.
constexpr const char* lineForgery =
    "UPDATE invoice SET id = 'renamed' WHERE id = 'final-1';\n"
    "UPDATE invoice_line SET description = 'gefälscht', net_cents = 1 WHERE invoice_id = 'final-1';\n"
    "INSERT INTO invoice_line (id, invoice_id, position, description, net_cents) "
    "VALUES ('forged', 'final-1', 2, 'untergeschoben', 5);\n"
    "UPDATE invoice SET id = 'final-1' WHERE id = 'renamed';\n"
    "COMMIT;\n";

// Swaps two invoices' ids, so that each archive row hangs under the other invoice.
constexpr const char* archiveSwap = "UPDATE invoice SET id = 'swap' WHERE id = 'final-pdf';\n"
                                    "UPDATE invoice SET id = 'final-pdf' WHERE id = 'final-2';\n"
                                    "UPDATE invoice SET id = 'final-2' WHERE id = 'swap';\n"
                                    "COMMIT;\n";

} // namespace

// The id-rename attack through the sqlite3 command line, on a database made by the
// program: refused by the trigger, the invoice, its lines and its archive row unchanged.
// Without the id guard (dropped in the same transaction) the same script succeeds,
// which shows that the script is a real attack.
TEST(GobdTriggers, RenamingAFinalInvoiceInOneTransactionIsRefused) {
    // The database is built by the program and its handle goes out of scope with the inner block,
    // so the shell is the only writer while the scripts run.
    TemporaryDirectory dir;
    const auto file = dir.path() / "ledra.sqlite";
    {
        auto db = AppDatabase::makeOnDisk(file);
        db.writer()->write([](Connection& c) {
            insertFixture(c);
            // Adds a second final, archived invoice so the swap script has two archive rows to
            // trade. Like the fixture, it is inserted as a draft and finalised only after its
            // archive row exists.
            c.execute("INSERT INTO invoice (id, number, state, org_urn, currency_code, created_at) "
                      "VALUES ('final-2', 'RE-2025-0006', 'draft', 'org', 'EUR', '2025-01-01 10:00:00.000');"
                      "INSERT INTO final_documents (invoice_id, pdf, pdf_sha256, created_at) "
                      "VALUES ('final-2', x'2550', 'def', '2025-01-02 10:00:00.000');"
                      "UPDATE invoice SET state = 'final' WHERE id = 'final-2';");
        });
    }
    // Opens a fresh read-only handle on each call, so it sees what the shell committed. The first
    // part lists lines sorted by id with invoice, description and amount. The second pairs each
    // numbered invoice with its archive hash, e.g. 'RE-2025-0005:abc'; if a swap leaves the
    // archive rows in place, that pair turns into 'RE-2025-0006:abc'.
    const auto snapshot = [&] {
        auto db = AppDatabase::makeReadOnly(file);
        return db.reader()->read([](Connection& c) {
            return text(c, "SELECT group_concat(id || ':' || ifnull(invoice_id, '') || ':' || ifnull(description, '') "
                           "|| ':' || "
                           "ifnull(net_cents, ''), ';') FROM (SELECT * FROM invoice_line ORDER BY id)")
                   + "|"
                   + text(c, "SELECT group_concat(i.number || ':' || f.pdf_sha256, ';') FROM final_documents f "
                             "JOIN invoice i ON i.id = f.invoice_id WHERE i.number IS NOT NULL");
        });
    };
    const auto initial = snapshot();

    // A script for the shell and the text its output must contain; an empty message accepts the
    // text of either id guard.
    struct Attack {
        const char* name;
        std::string script;
        std::string message;
    };
    // attackHead makes each script run with foreign keys on, recursive triggers on and foreign key
    // checks deferred to COMMIT. The line forgery relies on that deferral. While final-1 is
    // renamed, no invoice has the id 'final-1', so the line guards' state lookup yields NULL and
    // does not fire. The dangling invoice_id would be checked only at COMMIT, after the rename
    // back.
    const std::vector<Attack> refused{
        {"forged lines", std::string(attackHead) + lineForgery, "invoice is immutable"},
        // Final and archived: either guard may answer first.
        {"swapped archive rows", std::string(attackHead) + archiveSwap, ""},
        {"renamed archived draft",
         std::string(attackHead) + "UPDATE invoice SET id = 'x' WHERE id = 'draft-archived';\nCOMMIT;\n",
         archiveImmutable},
    };
    for (const auto& attack : refused) {
        SCOPED_TRACE(attack.name);
        const auto result = runSqliteShell(file, attack.script);
        // A refused script exits non-zero through -bail; the snapshot check below confirms that
        // nothing it ran before the refusal was kept.
        EXPECT_NE(result.status, 0);
        if (attack.message.empty()) {
            EXPECT_TRUE(result.output.find(immutable) != std::string::npos
                        || result.output.find(archiveImmutable) != std::string::npos)
                << result.output;
        } else {
            EXPECT_NE(result.output.find(attack.message), std::string::npos) << result.output;
        }
        // Lines and archive pairings must equal the state taken before any script ran, after every
        // refused script.
        EXPECT_EQ(snapshot(), initial);
    }

    // The same scripts without the id guard go through and leave a clean foreign-key check.
    for (const char* script : {lineForgery, archiveSwap}) {
        // Taken per script: the first script's changes stay in the file, so the second is measured
        // against its own starting point.
        const auto before = snapshot();
        const auto result = runSqliteShell(file, std::string(attackHead)
                                                     + "DROP TRIGGER IF EXISTS invoice_block_id_change_when_final;\n"
                                                     + "DROP TRIGGER IF EXISTS invoice_block_id_change_when_archived;\n"
                                                     + script + "PRAGMA foreign_key_check;\n");
        // Exit code 0 with no output at all means every statement ran and the foreign key check
        // found no broken reference. The changed snapshot shows that the forged lines or swapped
        // archive rows were actually written.
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "");
        EXPECT_NE(snapshot(), before);
    }
}

// Any SQLite client with its default settings (recursive triggers off, foreign keys
// off), here the sqlite3 command line, on a database made by the program: a write
// resolved by REPLACE that meets a frozen row is refused and changes nothing.
TEST(GobdTriggers, ReplaceOverAFrozenRowIsRefusedWithDefaultSettings) {
    TemporaryDirectory dir;
    const auto file = dir.path() / "ledra.sqlite";
    {
        auto db = AppDatabase::makeOnDisk(file);
        db.writer()->write(insertFixture);
    }
    // Hashes the full .dump text, so a change to any row or to the schema alters the digest.
    const auto digest = [&] {
        const auto result =
            ledra::testing::runShell("sqlite3 " + ledra::testing::shellQuoted(file.string()) + " .dump | sha256sum");
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    const auto initial = digest();

    struct Attack {
        const char* statement;
        const char* message;
    };
    // With recursive triggers off, SQLite fires no delete triggers for the rows a REPLACE removes,
    // so the delete guards cannot help here. Each statement must be stopped by an insert or update
    // guard that checks the row it would replace. For example, replacing 'line-f' under draft-1
    // passes the line insert guard, since draft-1 is a draft. invoice_line_block_insert_over_final
    // then finds the existing 'line-f' under final-1 and refuses.
    const std::vector<Attack> refused{
        {"REPLACE INTO invoice (id, number, state, org_urn, currency_code, gross_cents) "
         "VALUES ('final-pdf', 'RE-2025-0005', 'final', 'org', 'EUR', 1);",
         immutable},
        {"INSERT OR REPLACE INTO invoice (id, number, state, org_urn, currency_code) "
         "VALUES ('new', 'RE-2025-0001', 'draft', 'org', 'EUR');",
         immutable},
        {"REPLACE INTO invoice_line (id, invoice_id, description, net_cents) VALUES ('line-f', 'final-1', 'x', 1);",
         immutable},
        {"REPLACE INTO invoice_line (id, invoice_id) VALUES ('line-f', 'draft-1');", immutable},
        {"REPLACE INTO final_documents (invoice_id, pdf, pdf_sha256, created_at) "
         "VALUES ('final-pdf', x'00', 'def', '2025-01-03 10:00:00.000');",
         archiveImmutable},
        {"UPDATE OR REPLACE invoice SET number = 'RE-2025-0001' WHERE id = 'draft-1';", immutable},
        {"UPDATE OR REPLACE invoice SET id = 'paid-1' WHERE id = 'draft-1';", immutable},
        {"UPDATE OR REPLACE invoice_line SET id = 'line-f' WHERE id = 'line-d';", immutable},
    };
    for (const auto& attack : refused) {
        SCOPED_TRACE(attack.statement);
        const auto result = runSqliteShell(file, attack.statement);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find(attack.message), std::string::npos) << result.output;
        // The digest after each refusal must equal the one taken before the first statement ran.
        EXPECT_EQ(digest(), initial);
    }

    // Rows that are not frozen are still replaced as before.
    const auto result = runSqliteShell(file, "REPLACE INTO invoice_line (id, invoice_id, description, net_cents) "
                                             "VALUES ('line-d', 'draft-1', 'neu', 7);\n"
                                             "SELECT description || net_cents FROM invoice_line WHERE id = 'line-d';");
    // Replacing a draft's line passes every guard: the insert guard sees draft-1 as a draft, and
    // the over_final guard finds the old 'line-d' also under draft-1.
    EXPECT_EQ(result.status, 0) << result.output;
    // The SELECT prints description || net_cents, so the new row reads as 'neu' followed by 7,
    // with the shell's newline.
    EXPECT_EQ(result.output, "neu7\n");
}
