/*
 * Defines the invoicing schema as named migrations: the base tables of v1, columns added one
 * migration at a time, the final_documents archive, and layers of triggers that freeze a finalised
 * invoice. A row counts as frozen when its invoice's state is anything but 'draft'; the triggers
 * test this on invoice updates and deletes, on inserts, updates, deletes and moves of lines, on
 * changes of an invoice's id or number, and on conflicts resolved by REPLACE. AppDatabase
 * registers these functions in a fixed order, each migration building on the tables and columns of
 * the ones before it.
 */
#include "Storage/InvoiceSchema.h"

#include <array>
#include <string>

namespace ledra::InvoiceSchema {

namespace {

// The columns of a finalised invoice that can no longer change, in trigger order.
constexpr std::array<const char*, 19> frozenInvoiceColumns{
    "number",
    "org_urn",
    "engagement_urn",
    "type_code",
    "issue_date",
    "delivery_start",
    "delivery_end",
    "due_date",
    "buyer_snapshot_json",
    "seller_snapshot_json",
    "currency_code",
    "net_cents",
    "tax_breakdown_json",
    "gross_cents",
    "payment_terms_days",
    "notes",
    "storno_of_invoice_id",
    "created_at",
    "finalized_at",
};

// Builds one WHEN clause from frozenInvoiceColumns; for two columns a and b it yields (OLD.a IS
// NOT NEW.a OR OLD.b IS NOT NEW.b). IS NOT, unlike !=, treats NULL as a value, so changing notes
// from NULL to 'x' counts as a change and aborts. Columns outside the list, such as state,
// sent_at, paid_at and canceled_at, stay writable after finalisation; id and pdf_path have
// triggers of their own.
std::string invoiceBlockUpdateTrigger() {
    std::string sql = "CREATE TRIGGER invoice_block_update_when_final\n"
                      "BEFORE UPDATE ON invoice\n"
                      "FOR EACH ROW\n"
                      "WHEN OLD.state != 'draft'\n"
                      " AND (";
    // first keeps the separator off the front of the first comparison.
    bool first = true;
    for (const char* column : frozenInvoiceColumns) {
        if (!first) sql += "\n             OR ";
        first = false;
        sql += std::string("OLD.") + column + " IS NOT NEW." + column;
    }
    sql += ")\n"
           "BEGIN\n"
           "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
           "END;";
    return sql;
}

// Any delete of a non-draft invoice aborts; a draft can be deleted.
constexpr const char* invoiceBlockDeleteTrigger = "CREATE TRIGGER invoice_block_delete_when_final\n"
                                                  "BEFORE DELETE ON invoice\n"
                                                  "FOR EACH ROW\n"
                                                  "WHEN OLD.state != 'draft'\n"
                                                  "BEGIN\n"
                                                  "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
                                                  "END;";

// The state comes from a subquery; a line whose invoice_id is NULL or matches no invoice gets
// NULL, the comparison is not true and the trigger does not fire.
constexpr const char* lineBlockInsertTrigger = "CREATE TRIGGER invoice_line_block_insert_when_final\n"
                                               "BEFORE INSERT ON invoice_line\n"
                                               "FOR EACH ROW\n"
                                               "WHEN (SELECT state FROM invoice WHERE id = NEW.invoice_id) != 'draft'\n"
                                               "BEGIN\n"
                                               "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
                                               "END;";

// Tests the invoice the line belonged to before the update (OLD.invoice_id); the target invoice is
// tested by lineBlockMoveIntoFinalTrigger.
constexpr const char* lineBlockUpdateTrigger = "CREATE TRIGGER invoice_line_block_update_when_final\n"
                                               "BEFORE UPDATE ON invoice_line\n"
                                               "FOR EACH ROW\n"
                                               "WHEN (SELECT state FROM invoice WHERE id = OLD.invoice_id) != 'draft'\n"
                                               "BEGIN\n"
                                               "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
                                               "END;";

constexpr const char* lineBlockDeleteTrigger = "CREATE TRIGGER invoice_line_block_delete_when_final\n"
                                               "BEFORE DELETE ON invoice_line\n"
                                               "FOR EACH ROW\n"
                                               "WHEN (SELECT state FROM invoice WHERE id = OLD.invoice_id) != 'draft'\n"
                                               "BEGIN\n"
                                               "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
                                               "END;";

// No condition: every update and every delete of an archive row aborts, whatever the invoice's
// state.
constexpr const char* finalDocumentsUpdateTrigger =
    "CREATE TRIGGER final_documents_immutable_update\n"
    "BEFORE UPDATE ON final_documents\n"
    "BEGIN SELECT RAISE(ABORT, 'final_documents ist unveränderlich (GoBD)'); END;";

constexpr const char* finalDocumentsDeleteTrigger =
    "CREATE TRIGGER final_documents_immutable_delete\n"
    "BEFORE DELETE ON final_documents\n"
    "BEGIN SELECT RAISE(ABORT, 'final_documents ist unveränderlich (GoBD)'); END;";

// A NULL pdf_path on a finalised invoice may still be set once: NULL to '/a.pdf' passes, while
// '/a.pdf' to '/b.pdf' or back to NULL aborts. Drafts are unrestricted, and only updates whose SET
// list names pdf_path fire it.
constexpr const char* pdfPathWriteOnceTrigger =
    "CREATE TRIGGER invoice_pdf_path_write_once\n"
    "BEFORE UPDATE OF pdf_path ON invoice\n"
    "WHEN OLD.state != 'draft' AND OLD.pdf_path IS NOT NULL\n"
    "     AND NEW.pdf_path IS NOT OLD.pdf_path\n"
    "BEGIN SELECT RAISE(ABORT, 'pdf_path ist nach dem Festschreiben write-once'); END;";

// A finalised invoice never returns to 'draft' (which would unfreeze it).
constexpr const char* invoiceBlockReopenTrigger = "CREATE TRIGGER invoice_block_reopen_when_final\n"
                                                  "BEFORE UPDATE OF state ON invoice\n"
                                                  "FOR EACH ROW\n"
                                                  "WHEN OLD.state != 'draft' AND NEW.state IS 'draft'\n"
                                                  "BEGIN\n"
                                                  "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
                                                  "END;";

// A line cannot be moved into a finalised invoice (the update trigger above only
// looks at the invoice the line leaves).
constexpr const char* lineBlockMoveIntoFinalTrigger =
    "CREATE TRIGGER invoice_line_block_move_into_final\n"
    "BEFORE UPDATE OF invoice_id ON invoice_line\n"
    "FOR EACH ROW\n"
    "WHEN (SELECT state FROM invoice WHERE id = NEW.invoice_id) != 'draft'\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
    "END;";

// A finalised invoice keeps its id. The line triggers find a line's invoice by
// id: renamed away inside one transaction (with deferred foreign keys), its lines
// would find no invoice and could be changed, and the id set back before commit.
constexpr const char* invoiceBlockIdChangeWhenFinalTrigger = "CREATE TRIGGER invoice_block_id_change_when_final\n"
                                                             "BEFORE UPDATE OF id ON invoice\n"
                                                             "FOR EACH ROW\n"
                                                             "WHEN OLD.state != 'draft' AND NEW.id IS NOT OLD.id\n"
                                                             "BEGIN\n"
                                                             "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
                                                             "END;";

// An invoice with archived documents keeps its id, whatever its state, so the
// archive row cannot be moved to another invoice by renaming.
constexpr const char* invoiceBlockIdChangeWhenArchivedTrigger =
    "CREATE TRIGGER invoice_block_id_change_when_archived\n"
    "BEFORE UPDATE OF id ON invoice\n"
    "FOR EACH ROW\n"
    "WHEN NEW.id IS NOT OLD.id\n"
    " AND EXISTS (SELECT 1 FROM final_documents WHERE invoice_id = OLD.id)\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'final_documents ist unveränderlich (GoBD)');\n"
    "END;";

// A conflict resolved by REPLACE (INSERT OR REPLACE, REPLACE INTO, UPDATE OR
// REPLACE) deletes the row in the way; with recursive triggers off, the default of
// every other SQLite client, that delete fires no delete trigger. These refuse the
// write itself when the row in the way is frozen.
constexpr const char* invoiceBlockInsertOverFinalTrigger =
    "CREATE TRIGGER invoice_block_insert_over_final\n"
    "BEFORE INSERT ON invoice\n"
    "FOR EACH ROW\n"
    "WHEN EXISTS (SELECT 1 FROM invoice WHERE state != 'draft' AND (id = NEW.id OR number = NEW.number))\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
    "END;";

// The UPDATE OR REPLACE counterpart: giving an invoice the id or number of another, non-draft
// invoice aborts. id IS NOT OLD.id leaves the row itself out, so an update keeping its own number
// passes, and a NULL new number matches nothing through =.
constexpr const char* invoiceBlockUpdateOverFinalTrigger =
    "CREATE TRIGGER invoice_block_update_over_final\n"
    "BEFORE UPDATE OF id, number ON invoice\n"
    "FOR EACH ROW\n"
    "WHEN EXISTS (SELECT 1 FROM invoice WHERE id IS NOT OLD.id AND state != 'draft'\n"
    "             AND (id = NEW.id OR number = NEW.number))\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
    "END;";

// Finds the line that already holds NEW.id and its invoice's state; reusing the id of a line on a
// finalised invoice aborts, so REPLACE cannot remove that line. A new id finds no line, gives NULL
// and passes.
constexpr const char* lineBlockInsertOverFinalTrigger =
    "CREATE TRIGGER invoice_line_block_insert_over_final\n"
    "BEFORE INSERT ON invoice_line\n"
    "FOR EACH ROW\n"
    "WHEN (SELECT i.state FROM invoice_line l JOIN invoice i ON i.id = l.invoice_id WHERE l.id = NEW.id) != 'draft'\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
    "END;";

// The same for renaming a line onto the id of a line on a non-draft invoice; updates that keep the
// id are skipped by NEW.id IS NOT OLD.id.
constexpr const char* lineBlockUpdateOverFinalTrigger =
    "CREATE TRIGGER invoice_line_block_update_over_final\n"
    "BEFORE UPDATE OF id ON invoice_line\n"
    "FOR EACH ROW\n"
    "WHEN NEW.id IS NOT OLD.id\n"
    " AND (SELECT i.state FROM invoice_line l JOIN invoice i ON i.id = l.invoice_id WHERE l.id = NEW.id) != 'draft'\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'invoice is immutable');\n"
    "END;";

// Any insert whose invoice_id already has an archive aborts, a plain INSERT included, so a second
// archive fails with this message before the primary key is checked.
constexpr const char* finalDocumentsBlockInsertOverExistingTrigger =
    "CREATE TRIGGER final_documents_block_insert_over_existing\n"
    "BEFORE INSERT ON final_documents\n"
    "FOR EACH ROW\n"
    "WHEN EXISTS (SELECT 1 FROM final_documents WHERE invoice_id = NEW.invoice_id)\n"
    "BEGIN SELECT RAISE(ABORT, 'final_documents ist unveränderlich (GoBD)'); END;";

// The table name is quoted, the definition goes in as given; SQLite needs a non-NULL default for
// an added NOT NULL column, and existing rows take that default.
void addColumn(sql::Connection& db, const char* table, const char* definition) {
    db.execute(std::string("ALTER TABLE \"") + table + "\" ADD COLUMN " + definition);
}

} // namespace

// The v1 layout; later columns (line_key, title, template_id, bundle_lines and the billing_rule
// export, e-mail, rounding, address and name columns) come from their own migrations.
void createTables(sql::Connection& db) {
    db.execute("CREATE TABLE \"invoice\" ("
               "\"id\" TEXT PRIMARY KEY, "
               "\"number\" TEXT UNIQUE, "
               "\"state\" TEXT NOT NULL, "
               "\"org_urn\" TEXT NOT NULL, "
               "\"engagement_urn\" TEXT, "
               "\"type_code\" INTEGER NOT NULL DEFAULT 380, "
               "\"issue_date\" DATETIME, "
               "\"delivery_start\" DATETIME, "
               "\"delivery_end\" DATETIME, "
               "\"due_date\" DATETIME, "
               "\"buyer_snapshot_json\" TEXT, "
               "\"seller_snapshot_json\" TEXT, "
               "\"currency_code\" TEXT NOT NULL, "
               "\"net_cents\" INTEGER NOT NULL DEFAULT 0, "
               "\"tax_breakdown_json\" TEXT, "
               "\"gross_cents\" INTEGER NOT NULL DEFAULT 0, "
               "\"payment_terms_days\" INTEGER, "
               "\"notes\" TEXT, "
               "\"storno_of_invoice_id\" TEXT, "
               "\"pdf_path\" TEXT, "
               "\"created_at\" DATETIME, "
               "\"finalized_at\" DATETIME, "
               "\"sent_at\" DATETIME, "
               "\"paid_at\" DATETIME, "
               "\"canceled_at\" DATETIME)");
    db.execute("CREATE INDEX \"index_invoice_on_state\" ON \"invoice\"(\"state\")");
    // invoice_line and invoice_beleg reference invoice with ON DELETE CASCADE, so when foreign
    // keys are enforced, deleting a draft invoice removes its lines and belegs with it.
    db.execute("CREATE TABLE \"invoice_line\" ("
               "\"id\" TEXT PRIMARY KEY, "
               "\"invoice_id\" TEXT REFERENCES \"invoice\" ON DELETE CASCADE, "
               "\"position\" INTEGER, "
               "\"origin\" TEXT NOT NULL DEFAULT 'auto', "
               "\"description\" TEXT, "
               "\"quantity_minutes\" INTEGER, "
               "\"unit\" TEXT, "
               "\"unit_price_cents\" INTEGER, "
               "\"tax_treatment\" TEXT, "
               "\"net_cents\" INTEGER, "
               "\"source_time_entry_urns_json\" TEXT, "
               "\"source_meeting_urns_json\" TEXT)");
    db.execute("CREATE INDEX \"index_invoice_line_on_invoice_id\" ON \"invoice_line\"(\"invoice_id\")");
    db.execute("CREATE TABLE \"invoice_beleg\" ("
               "\"id\" TEXT PRIMARY KEY, "
               "\"invoice_id\" TEXT REFERENCES \"invoice\" ON DELETE CASCADE, "
               "\"kind\" TEXT, "
               "\"meeting_urn\" TEXT, "
               "\"path\" TEXT)");
    db.execute("CREATE INDEX \"index_invoice_beleg_on_invoice_id\" ON \"invoice_beleg\"(\"invoice_id\")");
    // name alone is the key, so each sequence holds one year and its next value in a single row.
    db.execute("CREATE TABLE \"sequence\" ("
               "\"name\" TEXT PRIMARY KEY, "
               "\"year\" INTEGER NOT NULL, "
               "\"next_value\" INTEGER NOT NULL)");
    // These defaults are the values BillingRuleRecord::defaultRule returns for an organisation
    // without a row.
    db.execute("CREATE TABLE \"billing_rule\" ("
               "\"org_urn\" TEXT PRIMARY KEY, "
               "\"interval\" TEXT NOT NULL DEFAULT 'monthly', "
               "\"grouping\" TEXT NOT NULL DEFAULT 'perEngagement', "
               "\"line_granularity\" TEXT NOT NULL DEFAULT 'perDay', "
               "\"default_tax_treatment\" TEXT NOT NULL DEFAULT 'standard19', "
               "\"payment_terms_days\" INTEGER NOT NULL DEFAULT 14)");
    // CHECK (id = 1) limits the table to one row, the one SettingsStore saves.
    db.execute("CREATE TABLE \"seller_profile\" ("
               "\"id\" INTEGER PRIMARY KEY CHECK (\"id\" = 1), "
               "\"name\" TEXT, "
               "\"address_json\" TEXT, "
               "\"tax_number\" TEXT, "
               "\"vat_id\" TEXT, "
               "\"contact_email\" TEXT, "
               "\"contact_phone\" TEXT, "
               "\"iban\" TEXT, "
               "\"bic\" TEXT, "
               "\"bank_name\" TEXT, "
               "\"is_kleinunternehmer\" INTEGER NOT NULL DEFAULT 0, "
               "\"default_payment_terms_days\" INTEGER NOT NULL DEFAULT 14, "
               "\"logo_path\" TEXT)");
}

// The v1 triggers; those for final_documents, reopening, moves, id changes and REPLACE conflicts
// come with later migrations.
void createImmutabilityTriggers(sql::Connection& db) {
    db.execute(invoiceBlockUpdateTrigger());
    db.execute(invoiceBlockDeleteTrigger);
    db.execute(lineBlockInsertTrigger);
    db.execute(lineBlockUpdateTrigger);
    db.execute(lineBlockDeleteTrigger);
}

void registerV1(sql::Migrator& migrator) {
    // Tables first: each CREATE TRIGGER needs the table it is attached to to exist.
    migrator.registerMigration("v1", [](sql::Connection& db) {
        createTables(db);
        createImmutabilityTriggers(db);
    });
}

void registerV2(sql::Migrator& migrator) {
    migrator.registerMigration("v2_line_key",
                               [](sql::Connection& db) { addColumn(db, "invoice_line", "\"line_key\" TEXT"); });
}

void registerV3(sql::Migrator& migrator) {
    migrator.registerMigration("v3_final_documents", [](sql::Connection& db) {
        // invoice_id is both key and reference, so an invoice has at most one archive; when
        // foreign keys are enforced, ON DELETE RESTRICT refuses deleting an invoice that has one.
        db.execute("CREATE TABLE \"final_documents\" ("
                   "\"invoice_id\" TEXT PRIMARY KEY REFERENCES \"invoice\" ON DELETE RESTRICT, "
                   "\"pdf\" BLOB NOT NULL, "
                   "\"xml\" BLOB, "
                   "\"pdf_sha256\" TEXT NOT NULL, "
                   "\"xml_sha256\" TEXT, "
                   "\"template_id\" TEXT, "
                   "\"profile\" TEXT, "
                   "\"app_version\" TEXT, "
                   "\"created_at\" DATETIME NOT NULL)");
        db.execute(finalDocumentsUpdateTrigger);
        db.execute(finalDocumentsDeleteTrigger);
        db.execute(pdfPathWriteOnceTrigger);
    });
}

void registerV4(sql::Migrator& migrator) {
    migrator.registerMigration("v4_billing_rule_export", [](sql::Connection& db) {
        addColumn(db, "billing_rule", "\"buyer_reference\" TEXT");
        addColumn(db, "billing_rule", "\"export_format\" TEXT NOT NULL DEFAULT 'zugferd'");
    });
}

void registerV5(sql::Migrator& migrator) {
    migrator.registerMigration("v5_billing_rule_buyer_email",
                               [](sql::Connection& db) { addColumn(db, "billing_rule", "\"buyer_email\" TEXT"); });
}

void registerV6(sql::Migrator& migrator) {
    migrator.registerMigration("v6_invoice_bundle_lines", [](sql::Connection& db) {
        // Existing invoices, finalised ones included, get bundle_lines 0; ALTER TABLE fires no
        // update trigger.
        addColumn(db, "invoice", "\"bundle_lines\" BOOLEAN NOT NULL DEFAULT 0");
    });
}

void registerV7(sql::Migrator& migrator) {
    migrator.registerMigration("v7_invoice_line_title",
                               [](sql::Connection& db) { addColumn(db, "invoice_line", "\"title\" TEXT"); });
}

void registerV8(sql::Migrator& migrator) {
    migrator.registerMigration("v8_billing_rule_rounding_address", [](sql::Connection& db) {
        // Increment 0 and mode 'up' for existing rules match defaultRule.
        addColumn(db, "billing_rule", "\"rounding_increment_minutes\" INTEGER NOT NULL DEFAULT 0");
        addColumn(db, "billing_rule", "\"rounding_mode\" TEXT NOT NULL DEFAULT 'up'");
        addColumn(db, "billing_rule", "\"billing_address_json\" TEXT");
        addColumn(db, "billing_rule", "\"vat_id\" TEXT");
    });
}

void registerV9(sql::Migrator& migrator) {
    migrator.registerMigration("v9_billing_rule_name",
                               [](sql::Connection& db) { addColumn(db, "billing_rule", "\"billing_name\" TEXT"); });
}

void registerV10(sql::Migrator& migrator) {
    migrator.registerMigration("v10_invoice_template_id",
                               [](sql::Connection& db) { addColumn(db, "invoice", "\"template_id\" TEXT"); });
}

void registerFinalInvoiceGuards(sql::Migrator& migrator) {
    // Adds the reopen and move-into-final guards to databases whose v1 triggers already exist.
    migrator.registerMigration("v14_final_invoice_guards", [](sql::Connection& db) {
        db.execute(invoiceBlockReopenTrigger);
        db.execute(lineBlockMoveIntoFinalTrigger);
    });
}

void registerInvoiceIdFreeze(sql::Migrator& migrator) {
    // Together: a finalised invoice keeps its id, and so does a draft that has an archive row.
    migrator.registerMigration("v15_invoice_id_frozen", [](sql::Connection& db) {
        db.execute(invoiceBlockIdChangeWhenFinalTrigger);
        db.execute(invoiceBlockIdChangeWhenArchivedTrigger);
    });
}

void registerReplaceGuards(sql::Migrator& migrator) {
    // These triggers act on any connection; on AppDatabase's writer, where recursive_triggers is
    // on, the delete that a REPLACE performs meets the delete triggers as well.
    migrator.registerMigration("v16_frozen_rows_replace_guard", [](sql::Connection& db) {
        db.execute(invoiceBlockInsertOverFinalTrigger);
        db.execute(invoiceBlockUpdateOverFinalTrigger);
        db.execute(lineBlockInsertOverFinalTrigger);
        db.execute(lineBlockUpdateOverFinalTrigger);
        db.execute(finalDocumentsBlockInsertOverExistingTrigger);
    });
}

} // namespace ledra::InvoiceSchema
