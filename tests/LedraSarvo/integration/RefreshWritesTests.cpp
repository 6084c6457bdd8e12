// What a refresh writes into the invoice database: nothing at all when entries,
// rules and drafts are as the last refresh left them, and otherwise only the rows
// that change, as triggers in the database file record.
#include "LedraSarvoFixture.h"

#include "Platform/Files.h"

namespace ledra::testing {
namespace {

// Adds a write_log table with triggers on invoice and invoice_line, so each test can see every row
// that a refresh inserts, updates or deletes, in the order the writes happened.
class RefreshWritesTest : public LedraSarvoTest {
protected:
    // Path of the invoice database file; the unchanged-refresh test compares its bytes, and those
    // of its "-wal" companion, before and after refreshing.
    std::filesystem::path file = folder.path() / "ledra.sqlite";

    void SetUp() override {
        LedraSarvoTest::SetUp();
        // Runs after the base SetUp so both tables already exist. The autoincrementing seq keeps
        // firing order. Update and delete messages carry the row id; insert messages name only the
        // table.
        db.writer()->write([](sql::Connection& c) {
            c.execute("CREATE TABLE write_log (seq INTEGER PRIMARY KEY, what TEXT NOT NULL)");
            for (const char* table : {"invoice", "invoice_line"}) {
                const std::string t = table;
                c.execute("CREATE TRIGGER log_" + t + "_insert AFTER INSERT ON " + t
                          + " BEGIN INSERT INTO write_log (what) VALUES ('insert " + t + "'); END");
                c.execute("CREATE TRIGGER log_" + t + "_update AFTER UPDATE ON " + t
                          + " BEGIN INSERT INTO write_log (what) VALUES ('update " + t + " ' || new.id); END");
                c.execute("CREATE TRIGGER log_" + t + "_delete AFTER DELETE ON " + t
                          + " BEGIN INSERT INTO write_log (what) VALUES ('delete " + t + " ' || old.id); END");
            }
        });
    }

    // Reads the log in firing order and then empties it inside the same write, so each call
    // returns only the writes made since the previous call.
    std::vector<std::string> takeWriteLog() const {
        return db.writer()->write([](sql::Connection& c) {
            std::vector<std::string> log;
            for (const auto& row : c.fetchAll("SELECT what FROM write_log ORDER BY seq"))
                log.push_back(row.get<std::string>("what"));
            c.execute("DELETE FROM write_log");
            return log;
        });
    }

    // Builds three acme days on engagement web and two beta days. Only a2's billedMinutes is a
    // parameter, so writing the suite again with another value changes exactly one source entry.
    static SuiteFixtureBuilder suiteWith(int64_t secondDayMinutes) {
        SuiteFixtureBuilder suite;
        suite.organization("acme", "ACME").organization("beta", "Beta");
        suite.timeEntry({.id = "a1", .orgId = "acme", .engagementId = "web", .startTime = "2025-05-05T09:00:00Z"})
            .timeEntry({.id = "a2",
                        .orgId = "acme",
                        .engagementId = "web",
                        .startTime = "2025-05-06T09:00:00Z",
                        .billedMinutes = secondDayMinutes})
            .timeEntry({.id = "a3", .orgId = "acme", .engagementId = "web", .startTime = "2025-05-07T09:00:00Z"})
            .timeEntry({.id = "b1", .orgId = "beta", .startTime = "2025-05-05T09:00:00Z"})
            .timeEntry({.id = "b2", .orgId = "beta", .startTime = "2025-05-08T09:00:00Z"});
        return suite;
    }
};

TEST_F(RefreshWritesTest, AnUnchangedRefreshWritesNothing) {
    suiteWith(60).write();
    auto service = refreshService();
    // The first refresh creates the drafts, so it reports true.
    EXPECT_TRUE(service.refresh());
    // A user line and a hidden line belong to an unchanged draft as well.
    auto acme = drafts("acme").at(0);
    // A user line and a tombstoned auto line are added, and one more refresh absorbs them;
    // takeWriteLog then drops everything written during setup.
    store.addUserLine(acme.id);
    store.tombstoneLine(store.fetchAllLines(acme.id).at(0).id);
    service.refresh();
    takeWriteLog();

    // Snapshots of the database file and its write-ahead log; a refresh that writes nothing must
    // leave both byte-identical.
    const std::string database = readFile(file);
    const std::string wal = readFile(file.string() + "-wal");
    // Three rounds show that no-op refreshes stay no-ops, and not just the first one; false means
    // the refresh found nothing to write.
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(service.refresh()) << round;
        EXPECT_EQ(readFile(file), database) << round;
        EXPECT_EQ(readFile(file.string() + "-wal"), wal) << round;
    }
    EXPECT_EQ(takeWriteLog(), std::vector<std::string>{});
}

TEST_F(RefreshWritesTest, AChangedEntryRewritesOnlyItsLineAndItsDraft) {
    suiteWith(60).write();
    auto service = refreshService();
    service.refresh();
    auto acme = drafts("acme").at(0);
    // Index 1 is the line built from a2, the entry whose minutes change below.
    auto changedLine = store.fetchAllLines(acme.id).at(1); // the second day
    takeWriteLog();

    suiteWith(90).write();
    EXPECT_TRUE(service.refresh());
    // Exactly one line update and then the invoice's totals; no insert or delete, and the beta
    // draft is not touched.
    EXPECT_EQ(takeWriteLog(),
              (std::vector<std::string>{"update invoice_line " + changedLine.id, "update invoice " + acme.id}));
    EXPECT_EQ(store.fetchAllLines(acme.id).at(1).quantityMinutes, 90);
    EXPECT_EQ(store.fetch(acme.id)->netCents, 35000); // 1 h, 1.5 h, 1 h at 100 €

    // An entry gone: its line is deleted, the later line moves up one position.
    SuiteFixtureBuilder fewer;
    // Leaves out a2, so its line has no source entry left.
    fewer.timeEntry({.id = "a1", .orgId = "acme", .engagementId = "web", .startTime = "2025-05-05T09:00:00Z"})
        .timeEntry({.id = "a3", .orgId = "acme", .engagementId = "web", .startTime = "2025-05-07T09:00:00Z"})
        .timeEntry({.id = "b1", .orgId = "beta", .startTime = "2025-05-05T09:00:00Z"})
        .timeEntry({.id = "b2", .orgId = "beta", .startTime = "2025-05-08T09:00:00Z"});
    fewer.write();
    // Taken before the refresh so that a3's line id is known; it sits at position 3 and moves to
    // 2.
    auto lastLine = store.fetchAllLines(acme.id).at(2);
    EXPECT_TRUE(service.refresh());
    // In order: a2's line is deleted, a3's line is updated for its new position, and then the
    // invoice totals are updated.
    EXPECT_EQ(takeWriteLog(),
              (std::vector<std::string>{"delete invoice_line " + changedLine.id, "update invoice_line " + lastLine.id,
                                        "update invoice " + acme.id}));
    // After the delete, index 1 holds a3's line, now at position 2.
    EXPECT_EQ(store.fetchAllLines(acme.id).at(1).position, 2);
}

} // namespace
} // namespace ledra::testing
