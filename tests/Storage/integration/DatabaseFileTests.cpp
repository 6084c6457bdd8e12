// The invoice database file: location, open modes, migrations and schema.
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceRecords.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "Platform/Files.h"
#include "SarvoWebhooks/WebhookSchema.h"
#include "Storage/InvoiceSchema.h"
#include "Support/ChildProcess.h"

using namespace ledra;
using ledra::sql::Connection;
using ledra::sql::SqlError;
using ledra::testing::Signal;
using ledra::testing::spawnChild;
using ledra::testing::waitChild;
namespace fs = std::filesystem;

namespace {

// Identifiers of every migration AppDatabase registers, in the order they apply. The list goes
// from v10 straight to v13. Tests take the first 5 or 10 entries of it to describe older files.
const std::vector<std::string> allMigrations{
    "v1",
    "v2_line_key",
    "v3_final_documents",
    "v4_billing_rule_export",
    "v5_billing_rule_buyer_email",
    "v6_invoice_bundle_lines",
    "v7_invoice_line_title",
    "v8_billing_rule_rounding_address",
    "v9_billing_rule_name",
    "v10_invoice_template_id",
    "v13_webhooks",
    "v14_final_invoice_guards",
    "v15_invoice_id_frozen",
    "v16_frozen_rows_replace_guard",
};

using ledra::testing::expectSqlError;

// Reads the applied identifiers through the reader pool, so it also works on read-only handles.
std::vector<std::string> recordedMigrations(const AppDatabase& db) {
    return db.reader()->read([](Connection& c) { return sql::Migrator::appliedIdentifiers(c); });
}

// Returns the permission bits, including setuid, setgid and sticky. A failed stat fails the
// current test without stopping it, and the zeroed struct then gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Returns the single value as text, or the marker <null> when fetchValue yields nothing.
std::string scalarText(Connection& c, const std::string& query) {
    return c.fetchValue<std::string>(query).value_or("<null>");
}

// Sets XDG_DATA_HOME for one test.
struct DataHome {
    // The previous value, or none if the variable was unset, so the destructor can restore the
    // environment exactly.
    std::optional<std::string> saved;
    // Overwrites any existing value for as long as this object lives.
    explicit DataHome(const fs::path& path) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old;
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~DataHome() {
        if (saved) {
            ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
};

} // namespace

// The database path is XDG_DATA_HOME joined with the given app name and ledra.sqlite, so the name
// changes only the folder.
TEST(DatabaseFile, LocationAndPrivateFiles) {
    TemporaryDirectory dir;
    DataHome home(dir.path() / "share");
    EXPECT_EQ(AppDatabase::defaultDatabaseURL("ledra"), dir.path() / "share" / "ledra" / "ledra.sqlite");
    EXPECT_EQ(AppDatabase::defaultDatabaseURL("andere"), dir.path() / "share" / "andere" / "ledra.sqlite");
    EXPECT_FALSE(fs::exists(dir.path() / "share")); // computing the location creates nothing

    // With umask 0, new files would be readable by everyone unless the open sets their modes
    // itself, so the checks below show that makeShared does.
    mode_t oldMask = ::umask(0);
    auto db = AppDatabase::makeShared("ledra");
    ::umask(oldMask);
    auto file = dir.path() / "share" / "ledra" / "ledra.sqlite";
    // Both folders must be 0700, and the database with its WAL and shared-memory side files 0600.
    EXPECT_EQ(modeOf(dir.path() / "share"), 0700u);
    EXPECT_EQ(modeOf(dir.path() / "share" / "ledra"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(file.string() + "-shm"), 0600u);
    EXPECT_EQ(recordedMigrations(db), allMigrations);
    // makeShared hands out one pool for both reading and writing.
    EXPECT_EQ(db.reader().get(), db.writer().get());
}

// A data folder and database left readable by others (an older version, a copy, a
// loose umask) are made private on open, side files included.
TEST(DatabaseFile, OpeningTightensALoosenedFolderAndFiles) {
    TemporaryDirectory dir;
    DataHome home(dir.path() / "share");
    const auto file = AppDatabase::defaultDatabaseURL("ledra");
    const auto folder = file.parent_path();
    const std::string wal = file.string() + "-wal";
    const std::string shm = file.string() + "-shm";
    mode_t oldMask = ::umask(0);
    {
        auto first = AppDatabase::makeShared("ledra");
        // Another connection keeps the side files after the first handle closes.
        auto keeper = std::make_shared<sql::DatabasePool>(file);
        keeper->write([](Connection& c) {
            c.execute("INSERT INTO invoice (id, state, org_urn, currency_code) VALUES ('i1', 'draft', 'org', 'EUR')");
        });
        // Replacing first with an in-memory database drops its hold on the file.
        first = AppDatabase::makeInMemory();
        ASSERT_TRUE(fs::exists(wal) && fs::exists(shm));
        for (const auto& path : {file.string(), wal, shm})
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

        // Reopening must restore 0700 and 0600 and keep the row written above.
        auto db = AppDatabase::makeShared("ledra");
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(wal), 0600u);
        EXPECT_EQ(modeOf(shm), 0600u);
        EXPECT_EQ(db.reader()->read([](Connection& c) { return scalarText(c, "SELECT id FROM invoice"); }), "i1");
    }
    // Side files created after a loosened database was opened are private as well.
    ASSERT_FALSE(fs::exists(wal));
    // Only the main file is loosened here. This open creates the side files anew, and they must
    // come out 0600 even under umask 0.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    {
        auto db = AppDatabase::makeShared("ledra");
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(wal), 0600u);
        EXPECT_EQ(modeOf(shm), 0600u);
    }
    ::umask(oldMask);

    // A link in place of the database is not followed to change its target.
    const auto elsewhere = dir.path() / "elsewhere.txt";
    { std::ofstream(elsewhere) << "x"; }
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
    const auto linked = dir.path() / "linked";
    fs::create_directories(linked);
    // The symlink stands where SQLite looks for the shared-memory file and points at a file
    // outside the data folder.
    fs::create_symlink(elsewhere, linked / "ledra.sqlite-shm");
    try {
        AppDatabase::makeOnDisk(linked / "ledra.sqlite");
    } catch (const std::exception&) {
        // SQLite may refuse the link as its shared-memory file; the target keeps its mode either way.
    }
    // Whether or not the open succeeded, the target outside keeps 0644, so the open did not follow
    // the link to change its mode.
    EXPECT_EQ(modeOf(elsewhere), 0644u);
}

TEST(DatabaseFile, MigratorListsTheMigrationsInOrder) {
    // identifiers() lists the registered migrations in registration order, and that order must
    // match the list above.
    EXPECT_EQ(AppDatabase::migrator().identifiers(), allMigrations);
}

// Two processes open and migrate one new file at the same moment; later opens
// apply nothing and keep the data.
TEST(DatabaseFile, ConcurrentFirstOpensMigrateOnceAndLaterOpensChangeNothing) {
    // Five rounds, each in a fresh directory, give the race between the two children several
    // chances.
    for (int round = 0; round < 5; ++round) {
        TemporaryDirectory dir;
        // The nested folder does not exist yet, so each child's open must also create it.
        auto file = dir.path() / "nested" / "ledra.sqlite";
        Signal ready1, ready2, go1, go2;
        // Each child posts ready, then waits for its own go. Both children are therefore running
        // before either one opens, and the two go posts are sent back to back.
        auto openInChild = [&](const Signal& ready, const Signal& go) {
            return spawnChild([&] {
                ready.post();
                // A failed wait makes the child return 2, which the waitChild checks below report
                // as a failure.
                if (!go.wait()) return 2;
                AppDatabase::makeOnDisk(file);
                return 0;
            });
        };
        pid_t a = openInChild(ready1, go1);
        pid_t b = openInChild(ready2, go2);
        ASSERT_TRUE(ready1.wait() && ready2.wait());
        go1.post();
        go2.post();
        ASSERT_EQ(waitChild(a), 0) << "round " << round;
        ASSERT_EQ(waitChild(b), 0) << "round " << round;

        // Checks that each migration is recorded once, that the journal is WAL, that the file
        // passes the integrity check and that no foreign key is violated.
        auto expectSound = [&](const AppDatabase& db) {
            EXPECT_EQ(recordedMigrations(db), allMigrations) << "round " << round;
            db.writer()->read([](Connection& c) {
                EXPECT_EQ(scalarText(c, "PRAGMA journal_mode"), "wal");
                EXPECT_EQ(scalarText(c, "PRAGMA integrity_check"), "ok");
                EXPECT_TRUE(c.fetchAll("PRAGMA foreign_key_check").empty());
            });
        };
        auto db = AppDatabase::makeOnDisk(file);
        expectSound(db);
        // Only round 0 goes on to test a reopen of a file that already holds data.
        if (round > 0) continue;

        db.writer()->write([](Connection& c) {
            c.execute("INSERT INTO invoice (id, state, org_urn, currency_code) VALUES ('i1', 'draft', 'org', 'EUR')");
        });
        // Reopening an up-to-date file must apply nothing and keep the row.
        auto again = AppDatabase::makeOnDisk(file);
        expectSound(again);
        EXPECT_EQ(
            again.reader()->read([](Connection& c) { return scalarText(c, "SELECT group_concat(id) FROM invoice"); }),
            "i1");
    }
}

TEST(DatabaseFile, OlderFileReceivesTheMissingMigrationsWithDefaults) {
    TemporaryDirectory dir;
    auto file = dir.path() / "old.sqlite";
    {
        // Builds a file by hand with only the first five migrations, then adds a final invoice and
        // a billing rule row that holds only its key.
        auto pool = std::make_shared<sql::DatabasePool>(file);
        sql::Migrator old;
        InvoiceSchema::registerV1(old);
        InvoiceSchema::registerV2(old);
        InvoiceSchema::registerV3(old);
        InvoiceSchema::registerV4(old);
        InvoiceSchema::registerV5(old);
        old.migrate(*pool);
        pool->write([](Connection& c) {
            c.execute("INSERT INTO invoice (id, state, org_urn, currency_code) VALUES ('i1', 'final', 'org', 'EUR');"
                      "INSERT INTO billing_rule (org_urn) VALUES ('org');");
        });
    }
    // A read-only open leaves the older file as it is.
    {
        // A read-only open reports only those five migrations and applies none.
        auto readOnly = AppDatabase::makeReadOnly(file);
        EXPECT_EQ(recordedMigrations(readOnly),
                  std::vector<std::string>(allMigrations.begin(), allMigrations.begin() + 5));
    }
    // The writable open applies the remaining nine. The checked columns of the existing rows then
    // hold their column defaults, or NULL where the column has none.
    auto db = AppDatabase::makeOnDisk(file);
    EXPECT_EQ(recordedMigrations(db), allMigrations);
    db.reader()->read([](Connection& c) {
        auto invoice = c.fetchOne("SELECT bundle_lines, template_id FROM invoice WHERE id = 'i1'");
        EXPECT_EQ(invoice->get<std::int64_t>("bundle_lines"), 0);
        EXPECT_TRUE(invoice->isNull("template_id"));
        auto rule = c.fetchOne("SELECT * FROM billing_rule");
        EXPECT_EQ(rule->get<std::string>("export_format"), "zugferd");
        EXPECT_EQ(rule->get<std::int64_t>("rounding_increment_minutes"), 0);
        EXPECT_EQ(rule->get<std::string>("rounding_mode"), "up");
        EXPECT_TRUE(rule->isNull("billing_name"));
    });
}

// ledra-mcp reads a file as it finds it, without migrating: invoice rows of a file
// from before the template column read as having no template; a file from before
// the bundle flag has no readable invoice rows (the flag cannot be absent).
TEST(DatabaseFile, InvoiceRecordsOfAnOlderFileReadWithoutTheLaterColumns) {
    using Register = void (*)(sql::Migrator&);
    // The registration functions in migration order; fileUpTo(n) registers the first n of them.
    const std::vector<Register> steps = {
        InvoiceSchema::registerV1, InvoiceSchema::registerV2, InvoiceSchema::registerV3,
        InvoiceSchema::registerV4, InvoiceSchema::registerV5, InvoiceSchema::registerV6,
        InvoiceSchema::registerV7, InvoiceSchema::registerV8, InvoiceSchema::registerV9,
    };
    TemporaryDirectory dir;
    // Creates a file with only the first count migrations, plus one draft invoice.
    auto fileUpTo = [&](std::size_t count, const char* name) {
        auto file = dir.path() / name;
        auto pool = std::make_shared<sql::DatabasePool>(file);
        sql::Migrator old;
        for (std::size_t i = 0; i < count; ++i)
            steps[i](old);
        old.migrate(*pool);
        pool->write([](Connection& c) {
            c.execute("INSERT INTO invoice (id, state, org_urn, currency_code) VALUES ('i1', 'draft', 'org', 'EUR')");
        });
        return file;
    };

    // Nine steps stop just before v10_invoice_template_id, so templateID reads as none while the
    // bundle flag column already exists and reads false.
    auto beforeTemplates = AppDatabase::makeReadOnly(fileUpTo(9, "v9.sqlite"));
    beforeTemplates.reader()->read([](Connection& c) {
        auto invoice = InvoiceRecord::fetchOne(c, "i1");
        ASSERT_TRUE(invoice.has_value());
        EXPECT_EQ(invoice->templateID, std::nullopt);
        EXPECT_FALSE(invoice->bundleLines);
    });

    // Five steps stop before v6_invoice_bundle_lines, and reading invoice records from that file
    // throws SqlError.
    auto beforeBundling = AppDatabase::makeReadOnly(fileUpTo(5, "v5.sqlite"));
    beforeBundling.reader()->read([](Connection& c) {
        EXPECT_THROW(InvoiceRecord::fetchOne(c, "i1"), sql::SqlError);
        EXPECT_THROW(InvoiceRecord::fetchAll(c), sql::SqlError);
    });
}

TEST(DatabaseFile, AFailingMigrationFailsTheOpenAndKeepsTheOnesBefore) {
    TemporaryDirectory dir;
    auto file = dir.path() / "ledra.sqlite";
    {
        auto pool = std::make_shared<sql::DatabasePool>(file);
        // A webhook_configs table created before any migration runs makes the open fail later, at
        // the webhook step.
        pool->write([](Connection& c) { c.execute("CREATE TABLE webhook_configs (id TEXT)"); });
    }
    auto error = expectSqlError([&] { AppDatabase::makeOnDisk(file); });
    // The failure comes back as a generic SQLite error, primary code 1, whose text names the
    // conflicting table.
    EXPECT_EQ(error.primaryCode(), 1) << error.what();
    EXPECT_NE(std::string(error.what()).find("webhook_configs"), std::string::npos) << error.what();

    auto readOnly = AppDatabase::makeReadOnly(file);
    // The first ten migrations stay recorded and the open stops there. Neither of the two objects
    // looked up below exists, so nothing of the failed step or of the steps after it was left
    // behind.
    EXPECT_EQ(recordedMigrations(readOnly),
              std::vector<std::string>(allMigrations.begin(), allMigrations.begin() + 10));
    readOnly.reader()->read([](Connection& c) {
        EXPECT_FALSE(c.fetchOne("SELECT 1 FROM sqlite_master WHERE name = 'webhook_deliveries'"));
        EXPECT_FALSE(c.fetchOne("SELECT 1 FROM sqlite_master WHERE name = 'invoice_block_reopen_when_final'"));
    });
}

TEST(DatabaseFile, ReadOnlyOpenOfAMissingFileCreatesNothing) {
    TemporaryDirectory dir;
    auto file = dir.path() / "nowhere" / "ledra.sqlite";
    // A read-only open of a path whose folder is missing fails with code 1 and this message, and
    // must not create the folder.
    auto error = expectSqlError([&] { AppDatabase::makeReadOnly(file); });
    EXPECT_EQ(error.primaryCode(), 1);
    EXPECT_EQ(error.message(), "Read-only open failed: no database at " + file.string());
    EXPECT_EQ(std::string(error.what()), "SQLite error 1: Read-only open failed: no database at " + file.string());
    // The folder stays absent, so a read-only open creates nothing on disk.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

    auto text = dir.path() / "notes.txt";
    std::ofstream(text) << std::string(8192, 'n');
    // An existing file that is not a database fails with a different primary code than a missing
    // file.
    EXPECT_EQ(expectSqlError([&] { AppDatabase::makeReadOnly(text); }).primaryCode(), 26);
}

TEST(DatabaseFile, ReadOnlyOpenReadsWhileTheDesktopProgramWrites) {
    TemporaryDirectory dir;
    auto file = dir.path() / "ledra.sqlite";
    // Creates and migrates the file first, so that both the child and the read-only open below
    // find it ready.
    AppDatabase::makeOnDisk(file);

    Signal firstCommitted, readDone, secondCommitted, done;
    // The child plays the writer. It commits a, waits until the first read is done, commits b,
    // then stays open until done is posted.
    pid_t writer = spawnChild([&] {
        auto db = AppDatabase::makeOnDisk(file);
        auto insert = [&](const char* id) {
            db.writer()->write([&](Connection& c) {
                c.execute("INSERT INTO invoice (id, state, org_urn, currency_code) VALUES (?, 'draft', 'org', 'EUR')",
                          {id});
            });
        };
        insert("a");
        firstCommitted.post();
        readDone.wait();
        insert("b");
        secondCommitted.post();
        done.wait(); // stays open, like the desktop program
        return 0;
    });
    ASSERT_TRUE(firstCommitted.wait());
    // Opened read-only while the child still holds the file open for writing.
    auto db = AppDatabase::makeReadOnly(file);
    auto ids = [&] {
        return db.reader()->read([](Connection& c) { return scalarText(c, "SELECT group_concat(id) FROM invoice"); });
    };
    EXPECT_EQ(ids(), "a");
    readDone.post();
    ASSERT_TRUE(secondCommitted.wait());
    // The second read sees b, so the read-only handle picks up commits made after it was opened.
    EXPECT_EQ(ids(), "a,b");

    // Writing through the read-only handle's writer fails with primary code 8, and the data is
    // unchanged.
    auto error = expectSqlError([&] { db.writer()->write([](Connection& c) { c.execute("DELETE FROM invoice"); }); });
    EXPECT_EQ(error.primaryCode(), 8) << error.what();
    EXPECT_EQ(ids(), "a,b");
    done.post();
    EXPECT_EQ(waitChild(writer), 0);
}

TEST(DatabaseFile, InMemoryDatabasesAreIndependentWithTheFullSchema) {
    // Each makeInMemory call yields its own fully migrated database, so a row written in a is not
    // visible in b.
    auto a = AppDatabase::makeInMemory();
    auto b = AppDatabase::makeInMemory();
    EXPECT_EQ(recordedMigrations(a), allMigrations);
    a.writer()->write([](Connection& c) {
        c.execute("INSERT INTO invoice (id, state, org_urn, currency_code) VALUES ('i1', 'draft', 'org', 'EUR')");
    });
    EXPECT_EQ(
        b.reader()->read([](Connection& c) { return c.fetchValue<std::int64_t>("SELECT count(*) FROM invoice"); }), 0);
    EXPECT_EQ(recordedMigrations(b), allMigrations);
}

// Column names, types and constraints are what the records and the MCP queries read.
TEST(DatabaseFile, SchemaColumnsIndicesAndForeignKeys) {
    auto db = AppDatabase::makeInMemory();
    // name type [NN] [=default] [PK], in table order
    const std::map<std::string, std::string> expected{
        {"invoice",
         "id TEXT PK|number TEXT|state TEXT NN|org_urn TEXT NN|engagement_urn TEXT|type_code INTEGER NN =380|"
         "issue_date DATETIME|delivery_start DATETIME|delivery_end DATETIME|due_date DATETIME|"
         "buyer_snapshot_json TEXT|seller_snapshot_json TEXT|currency_code TEXT NN|net_cents INTEGER NN =0|"
         "tax_breakdown_json TEXT|gross_cents INTEGER NN =0|payment_terms_days INTEGER|notes TEXT|"
         "storno_of_invoice_id TEXT|pdf_path TEXT|created_at DATETIME|finalized_at DATETIME|sent_at DATETIME|"
         "paid_at DATETIME|canceled_at DATETIME|bundle_lines BOOLEAN NN =0|template_id TEXT"},
        {"invoice_line",
         "id TEXT PK|invoice_id TEXT|position INTEGER|origin TEXT NN ='auto'|description TEXT|"
         "quantity_minutes INTEGER|unit TEXT|unit_price_cents INTEGER|tax_treatment TEXT|net_cents INTEGER|"
         "source_time_entry_urns_json TEXT|source_meeting_urns_json TEXT|line_key TEXT|title TEXT"},
        {"invoice_beleg", "id TEXT PK|invoice_id TEXT|kind TEXT|meeting_urn TEXT|path TEXT"},
        {"sequence", "name TEXT PK|year INTEGER NN|next_value INTEGER NN"},
        {"billing_rule", "org_urn TEXT PK|interval TEXT NN ='monthly'|grouping TEXT NN ='perEngagement'|"
                         "line_granularity TEXT NN ='perDay'|default_tax_treatment TEXT NN ='standard19'|"
                         "payment_terms_days INTEGER NN =14|buyer_reference TEXT|export_format TEXT NN ='zugferd'|"
                         "buyer_email TEXT|rounding_increment_minutes INTEGER NN =0|rounding_mode TEXT NN ='up'|"
                         "billing_address_json TEXT|vat_id TEXT|billing_name TEXT"},
        {"seller_profile", "id INTEGER PK|name TEXT|address_json TEXT|tax_number TEXT|vat_id TEXT|contact_email TEXT|"
                           "contact_phone TEXT|iban TEXT|bic TEXT|bank_name TEXT|is_kleinunternehmer INTEGER NN =0|"
                           "default_payment_terms_days INTEGER NN =14|logo_path TEXT"},
        {"final_documents",
         "invoice_id TEXT PK|pdf BLOB NN|xml BLOB|pdf_sha256 TEXT NN|xml_sha256 TEXT|template_id TEXT|"
         "profile TEXT|app_version TEXT|created_at DATETIME NN"},
        {"webhook_configs",
         "id TEXT PK|name TEXT NN|url TEXT NN|secret TEXT|events TEXT NN =''|is_active BOOLEAN NN =1|"
         "retry_attempts INTEGER NN =3|timeout_ms INTEGER NN =30000|created_at DATETIME NN|updated_at DATETIME NN"},
        {"webhook_deliveries",
         "id TEXT PK|webhook_id TEXT NN|event TEXT NN|payload TEXT NN|status TEXT NN|attempts INTEGER NN =0|"
         "response_code INTEGER|last_attempt_at DATETIME|next_retry_at DATETIME|created_at DATETIME NN"},
    };
    db.reader()->read([&](Connection& c) {
        std::vector<std::string> tables;
        // SQLite's internal tables and the migration bookkeeping table are left out of the
        // listing.
        for (const auto& row : c.fetchAll("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                          "'sqlite_%' AND name != 'schema_migrations' ORDER BY name")) {
            tables.push_back(row.get<std::string>("name"));
        }
        std::vector<std::string> expectedTables;
        for (const auto& [name, _] : expected)
            expectedTables.push_back(name);
        EXPECT_EQ(tables, expectedTables);

        for (const auto& [table, columns] : expected) {
            std::string actual;
            // Builds one line per column, in declared order and in the same format as the expected
            // strings. dflt_value is the default's SQL text, so string defaults keep their quotes,
            // as in ='monthly'.
            for (const auto& col : c.fetchAll("SELECT * FROM pragma_table_info(?) ORDER BY cid", {table})) {
                if (!actual.empty()) actual += "|";
                actual += col.get<std::string>("name") + " " + col.get<std::string>("type");
                if (col.get<bool>("notnull")) actual += " NN";
                if (!col.isNull("dflt_value")) actual += " =" + col.get<std::string>("dflt_value");
                if (col.get<bool>("pk")) actual += " PK";
            }
            EXPECT_EQ(actual, columns) << table;
        }

        std::string indices;
        // m.sql IS NOT NULL drops the indices SQLite creates on its own for keys, leaving only the
        // explicitly created ones, each with its columns in order.
        for (const auto& row :
             c.fetchAll("SELECT m.name AS name, m.tbl_name AS tbl, group_concat(i.name) AS cols "
                        "FROM sqlite_master m, pragma_index_info(m.name) i "
                        "WHERE m.type = 'index' AND m.sql IS NOT NULL GROUP BY m.name ORDER BY m.name")) {
            indices += row.get<std::string>("name") + " " + row.get<std::string>("tbl") + "("
                       + row.get<std::string>("cols") + ");";
        }
        EXPECT_EQ(indices, "idx_webhook_deliveries_due webhook_deliveries(status,next_retry_at);"
                           "index_invoice_beleg_on_invoice_id invoice_beleg(invoice_id);"
                           "index_invoice_line_on_invoice_id invoice_line(invoice_id);"
                           "index_invoice_on_state invoice(state);");

        std::string keys;
        for (const auto& row :
             c.fetchAll("SELECT m.name AS tbl, f.\"from\" AS col, f.\"table\" AS parent, f.on_delete AS del, "
                        "f.on_update AS upd FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                        "WHERE m.type = 'table' ORDER BY m.name")) {
            keys += row.get<std::string>("tbl") + "." + row.get<std::string>("col") + "->"
                    + row.get<std::string>("parent") + " " + row.get<std::string>("del") + "/"
                    + row.get<std::string>("upd") + ";";
        }
        EXPECT_EQ(keys, "final_documents.invoice_id->invoice RESTRICT/NO ACTION;"
                        "invoice_beleg.invoice_id->invoice CASCADE/NO ACTION;"
                        "invoice_line.invoice_id->invoice CASCADE/NO ACTION;"
                        "webhook_deliveries.webhook_id->webhook_configs CASCADE/NO ACTION;");
    });
}

TEST(DatabaseFile, WebhookTableDefaultsAndCascade) {
    auto db = AppDatabase::makeInMemory();
    // Two configs with one delivery each. The inserts give only the required columns, so every
    // other column takes its default.
    db.writer()->write([](Connection& c) {
        c.execute("INSERT INTO webhook_configs (id, name, url, created_at, updated_at) VALUES "
                  "('w1', 'A', 'https://a.example', '2025-03-01 09:05:07.250', '2025-03-01 09:05:07.250'),"
                  "('w2', 'B', 'https://b.example', '2025-03-01 09:05:07.250', '2025-03-01 09:05:07.250');"
                  "INSERT INTO webhook_deliveries (id, webhook_id, event, payload, status, created_at) VALUES "
                  "('d1', 'w1', 'invoice.finalized', '{}', 'pending', '2025-03-01 09:05:07.251'),"
                  "('d2', 'w2', 'invoice.finalized', '{}', 'pending', '2025-03-01 09:05:07.251');");
    });
    db.reader()->read([](Connection& c) {
        auto config = c.fetchOne("SELECT * FROM webhook_configs WHERE id = 'w1'");
        EXPECT_EQ(config->get<std::string>("events"), "");
        EXPECT_EQ(config->get<std::int64_t>("is_active"), 1);
        EXPECT_EQ(config->get<std::int64_t>("retry_attempts"), 3);
        EXPECT_EQ(config->get<std::int64_t>("timeout_ms"), 30000);
        auto delivery = c.fetchOne("SELECT * FROM webhook_deliveries WHERE id = 'd1'");
        EXPECT_EQ(delivery->get<std::int64_t>("attempts"), 0);
        EXPECT_TRUE(delivery->isNull("response_code") && delivery->isNull("last_attempt_at")
                    && delivery->isNull("next_retry_at"));
        // Stored times keep their text (DATETIME affinity does not turn them into numbers).
        EXPECT_EQ(delivery->value("created_at").type(), sql::Value::Type::text);
    });
    // Deleting w1 cascades to its delivery d1 only.
    db.writer()->write([](Connection& c) { c.execute("DELETE FROM webhook_configs WHERE id = 'w1'"); });
    EXPECT_EQ(db.reader()->read(
                  [](Connection& c) { return scalarText(c, "SELECT group_concat(id) FROM webhook_deliveries"); }),
              "d2");
    // A delivery for a config that does not exist fails the foreign key, so foreign keys are
    // enforced on this connection.
    auto orphan = expectSqlError([&] {
        db.writer()->write([](Connection& c) {
            c.execute("INSERT INTO webhook_deliveries (id, webhook_id, event, payload, status, created_at) VALUES "
                      "('d3', 'gone', 'e', '{}', 'pending', '2025-03-01 09:05:07.251')");
        });
    });
    EXPECT_EQ(orphan.message(), "FOREIGN KEY constraint failed");
}
