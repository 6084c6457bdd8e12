// The core store on a real database file: schema, upserts, the event log and its
// cursor rules, action registration.
#include "ContainerFixture.h"
#include "FakeTime.h"

#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/Sarvo.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace ledra;
using namespace ledra::graph;
using namespace std::chrono_literals;
using ledra::testing::ContainerTest;

namespace {

// Parses a stored time text and dereferences the result, so each literal must be a form
// parseStoredTime accepts.
TimePoint at(const char* stored) { return *parseStoredTime(stored); }

// Shared URNs in two applications, used as edge ends and event subjects throughout.
const URN invoice(App::ledra, "invoice", "inv-1");
const URN entry(App::vamo, "timeentry", "te-1");

class CoreStoreTest : public ContainerTest {
protected:
    // Runs SQL on the core file behind the store's back, as another application would.
    void foreignWrite(const std::string& statements) {
        // A separate connection per call commits on its own, so the store sees the change as if
        // another process had made it.
        sql::Connection connection((container / "core.sqlite").string(), sql::OpenMode::readWrite);
        connection.execute(statements);
    }

    // Sequence numbers in page order, for short comparisons with expected lists.
    std::vector<int64_t> seqs(const EventPage& page) {
        std::vector<int64_t> result;
        for (const auto& event : page.events)
            result.push_back(event.seq);
        return result;
    }
};

// Returns the SarvoError that fn throws; other exceptions pass through. Without any throw it
// records a failure and returns containerUnavailable so the caller still has a value to compare.
SarvoError expectSarvoError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SarvoError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a SarvoError";
    return SarvoError::containerUnavailable();
}

} // namespace

TEST_F(CoreStoreTest, NewDatabaseHasTheSchemaAndMigratesOnce) {
    {
        // The scope closes the first store before a second one opens the same file.
        CoreStore store;
        EXPECT_EQ(store.url(), container / "core.sqlite");
    }
    // The container folder is created with owner-only permissions: read, write and execute for the
    // owner, nothing for group or others.
    EXPECT_EQ(std::filesystem::status(container).permissions(), std::filesystem::perms::owner_all);
    CoreStore again; // would fail on "table contacts already exists" if core-v1 ran twice
    sql::Connection c((container / "core.sqlite").string(), sql::OpenMode::readOnly);
    // SQLite's own tables, such as sqlite_sequence, are left out so only the schema's objects are
    // listed.
    auto names = c.fetchAll("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    std::vector<std::string> objects;
    for (const auto& row : names)
        objects.push_back(row.get<std::string>("name"));
    // Tables and indices together, in name order.
    EXPECT_EQ(objects, (std::vector<std::string>{"action_registry", "contacts", "edges", "engagements", "event_log",
                                                 "idx_edges_from", "idx_edges_to", "meta", "organizations",
                                                 "schema_migrations"}));
    // A fresh database holds exactly one meta pair, minSeq=0.
    EXPECT_EQ(c.fetchValue<std::string>("SELECT group_concat(key || '=' || value) FROM meta"), "minSeq=0");
    // The column with the highest cid of organizations is color.
    EXPECT_EQ(
        c.fetchValue<std::string>("SELECT name FROM pragma_table_info('organizations') ORDER BY cid DESC LIMIT 1"),
        "color");
    // Each migration is recorded once even though two stores opened the file.
    EXPECT_EQ(c.fetchValue<std::string>("SELECT group_concat(identifier) FROM schema_migrations"), "core-v1,core-v2");
    // No .migrating file is left beside the database once creation is done.
    EXPECT_FALSE(std::filesystem::exists(container / "core.sqlite.migrating"));
}

TEST_F(CoreStoreTest, UpsertsKeepCreationAndEdgeIdentity) {
    CoreStore store;
    store.upsert(Contact{.id = "c1",
                         .displayName = "Eva",
                         .emails = {"eva@example.de"},
                         .createdAt = at("2025-01-01 10:00:00.000"),
                         .updatedAt = at("2025-01-01 10:00:00.000")});
    // The second upsert of c1 replaces every field, emptying emails it does not list, but keeps
    // createdAt from the first row and takes the new updatedAt.
    store.upsert(Contact{.id = "c1",
                         .displayName = "Eva Maier",
                         .phones = {"+49 30 1"},
                         .notes = "VIP",
                         .createdAt = at("2025-06-01 10:00:00.000"),
                         .updatedAt = at("2025-06-01 10:00:00.500")});
    Edge edge{.id = "e1",
              .from = invoice,
              .to = entry,
              .type = EdgeType::covers,
              .propsJSON = R"({"a":1})",
              .createdBy = App::ledra,
              .createdAt = at("2025-01-01 10:00:00.000")};
    store.upsert(edge);
    Edge again = edge;
    again.id = "e2";
    again.propsJSON = R"({"a":2})";
    again.createdBy = App::vamo;
    // The edge is matched by (from, to, type): this upsert changes only propsJSON of the existing
    // row, which keeps id e1 and createdBy ledra.
    store.upsert(again);
    Edge clash = edge;
    clash.type = EdgeType::billedTo; // the id e1 exists with another triple
    // e1 exists with another triple, so the write fails with a constraint error.
    auto error = ledra::testing::expectSqlError([&] { store.upsert(clash); });
    EXPECT_EQ(error.primaryCode(), SQLITE_CONSTRAINT);
    // The lock file is gone after the failed write, so a failure does not leave other writers
    // blocked.
    EXPECT_FALSE(std::filesystem::exists(container / "core.lock"));

    GraphReader reader;
    auto contact = reader.contact("c1");
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->displayName, "Eva Maier");
    // Emails are empty because the second upsert did not carry any.
    EXPECT_TRUE(contact->emails.empty());
    EXPECT_EQ(contact->phones, std::vector<std::string>{"+49 30 1"});
    EXPECT_EQ(contact->createdAt, at("2025-01-01 10:00:00.000"));
    EXPECT_EQ(contact->updatedAt, at("2025-06-01 10:00:00.500"));

    auto neighbors = reader.neighbors(invoice);
    ASSERT_EQ(neighbors.size(), 1u);
    Edge expected = edge;
    expected.propsJSON = R"({"a":2})";
    // The stored edge is the first one with the second one's props.
    EXPECT_EQ(neighbors[0].edge, expected);

    store.deleteEdge(invoice, entry, EdgeType::covers);
    // Deleting a triple that no longer exists is no error.
    store.deleteEdge(invoice, entry, EdgeType::covers); // nothing left: no error
    EXPECT_TRUE(reader.neighbors(invoice).empty());
}

TEST_F(CoreStoreTest, AppendedEventsReadBackFromACursor) {
    // The fake clock, handed in through options.waiting, makes the event time stamp the fixed
    // instant set here.
    ledra::testing::FakeTime time;
    time.clock->set(at("2025-03-04 09:15:00.250"));
    CoreStoreOptions options;
    options.waiting = time.waiting();
    CoreStore store(std::move(options));
    // Sequence numbers start at 1 and rise by one per append.
    EXPECT_EQ(store.appendEvent(EventType::invoiceIssued, invoice, R"({"number":"RE-2025-001"})", App::ledra), 1);
    EXPECT_EQ(store.appendEvent(EventType::invoicePaid, invoice, "{}", App::ledra), 2);
    // A free type text is accepted beside the EventType constants.
    EXPECT_EQ(store.appendEvent("custom.thing", entry, "{}", App::vamo), 3);

    // events(cursor, limit) returns events with seq above the cursor, at most limit of them.
    auto page = store.events(0, 500);
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[0], (Event{.seq = 1,
                                     .type = "invoice.issued",
                                     .urn = invoice,
                                     .payloadJSON = R"({"number":"RE-2025-001"})",
                                     .app = App::ledra,
                                     .ts = at("2025-03-04 09:15:00.250")}));
    // scannedThroughSeq is the highest seq examined, here the last of the three.
    EXPECT_EQ(page.scannedThroughSeq, 3);
    // The cursor is exclusive: from 1 with limit 1 only seq 2 comes back.
    EXPECT_EQ(seqs(store.events(1, 1)), std::vector<int64_t>{2});
    // At the end of the log scannedThroughSeq equals the cursor, so a follower never moves
    // backwards.
    EXPECT_EQ(store.events(3, 500).scannedThroughSeq, 3);

    // Sequence numbers are never reused, even after the rows are gone.
    foreignWrite("DELETE FROM event_log");
    // All rows were deleted, yet the next seq is 4, not 1.
    EXPECT_EQ(store.appendEvent(EventType::invoicePaid, invoice, "{}", App::ledra), 4);
}

TEST_F(CoreStoreTest, CursorBelowMinSeqIsAGap) {
    CoreStore store;
    // Eight events, seq 1 to 8.
    for (int i = 0; i < 8; ++i)
        store.appendEvent(EventType::timeEntryCreated, entry, "{}", App::vamo);

    struct Case {
        const char* minSeq;
        int64_t cursor;
        std::optional<int64_t> gap;
        std::vector<int64_t> expected;
    };
    // minSeq is the lowest cursor still served: a cursor below it throws eventGap carrying minSeq,
    // so -1 against 0 gives gap 0 and 4 against 5 gives gap 5, while 5 against 5 returns 6 to 8.
    // The value +5 reads as 5; non-numeric, empty or out-of-range values read as no limit and
    // return all eight.
    const Case cases[] = {
        {"0", 0, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"0", -1, 0, {}},
        {"5", 4, 5, {}},
        {"5", 5, std::nullopt, {6, 7, 8}},
        {"+5", 5, std::nullopt, {6, 7, 8}},
        {"x", 0, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"", 0, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"99999999999999999999", 0, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        // meta is rewritten from outside for each case, and the same store object picks up the new
        // value on its next call.
        foreignWrite(std::string("UPDATE meta SET value = '") + c.minSeq + "' WHERE key = 'minSeq'");
        if (c.gap) {
            EXPECT_EQ(expectSarvoError([&] { store.events(c.cursor, 500); }), SarvoError::eventGap(*c.gap)) << c.minSeq;
        } else {
            // A limit of -1 returns every remaining event.
            EXPECT_EQ(seqs(store.events(c.cursor, -1)), c.expected) << c.minSeq;
        }
    }
    foreignWrite("DELETE FROM meta");
    // With no minSeq row at all, reading from 0 still works and a limit of 2 is kept.
    EXPECT_EQ(seqs(store.events(0, 2)), (std::vector<int64_t>{1, 2}));
}

TEST_F(CoreStoreTest, MalformedRowsAreSkippedAndTheCursorStillMovesPastThem) {
    CoreStore store;
    // Seq 1 is a well-formed event.
    store.appendEvent(EventType::invoiceIssued, invoice, "{}", App::ledra);
    // Rows other writers left: a bad URN, an unknown application, NULL payload,
    // an unreadable time stamp.
    foreignWrite("INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES "
                 "('x', 'urn:nope', '{}', 'vamo', '2025-01-01 00:00:00.000'),"
                 "('x', 'sarvo:vamo/timeentry/1', '{}', 'mail', '2025-01-01 00:00:00.000'),"
                 "('x', 'sarvo:vamo/timeentry/1', '{}', 'vamo', 'someday');");
    // A payload column NULL cannot be written through NOT NULL; a foreign schema
    // without that constraint is simulated by rebuilding the table.
    foreignWrite("ALTER TABLE event_log RENAME TO old_log;"
                 "CREATE TABLE event_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT, urn TEXT, payloadJSON "
                 "TEXT, app TEXT, ts DATETIME);"
                 "INSERT INTO event_log SELECT * FROM old_log; DROP TABLE old_log;"
                 "INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES ('timeentry.created', "
                 "'sarvo:vamo/timeentry/2', NULL, 'vamo', 0);");

    auto page = store.events(0, 500);
    // Seq 2, 3 and 4 are skipped for their URN, application or time stamp; seq 5 is kept.
    EXPECT_EQ(seqs(page), (std::vector<int64_t>{1, 5}));
    // A NULL payload is read as {}.
    EXPECT_EQ(page.events[1].payloadJSON, "{}");
    EXPECT_EQ(page.scannedThroughSeq, 5);
    // scannedThroughSeq and rowCount count the skipped rows too, so a follower that moves its
    // cursor to scannedThroughSeq does not read them again.
    EXPECT_EQ(page.rowCount, 5);

    // A full page of unreadable rows still moves a follower on.
    std::string many = "INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES ";
    // 500 unreadable rows take seq 6 to 505, and the append below takes 506.
    for (int i = 0; i < 500; ++i)
        many += std::string(i ? "," : "") + "('x', 'bad', '{}', 'vamo', 0)";
    foreignWrite(many);
    store.appendEvent(EventType::invoicePaid, invoice, "{}", App::ledra);
    // From cursor 5 a limit of 500 covers exactly seq 6 to 505, every one unreadable.
    auto bad = store.events(5, 500);
    EXPECT_TRUE(bad.events.empty());
    // The page is empty yet its scannedThroughSeq still reaches 505, so the follower is not stuck.
    EXPECT_EQ(bad.scannedThroughSeq, 505);
    EXPECT_EQ(seqs(store.events(bad.scannedThroughSeq, 500)), std::vector<int64_t>{506});
}

TEST_F(CoreStoreTest, ActionRegistrationIsAllOrNothing) {
    CoreStore store;
    // The fixed updatedAt lets a built descriptor compare equal to the one read back.
    auto action = [](const char* id, App app) {
        return ActionDescriptor{.actionId = id,
                                .app = app,
                                .title = std::string("Do ") + id,
                                .paramSchemaJSON = "{}",
                                .dispatchJSON = R"({"url":"ledra://x"})",
                                .updatedAt = at("2025-01-01 00:00:00.000")};
    };
    store.registerActions({action("b", App::ledra), action("a", App::vamo)});
    // An empty list keeps the earlier registrations: two remain at the end.
    store.registerActions({});
    // A trigger makes the third statement of the next list fail.
    foreignWrite("CREATE TRIGGER refuse BEFORE INSERT ON action_registry WHEN new.actionId = 'bad' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The batch fails at its third action and none of it is kept: c and d are absent afterwards.
    ledra::testing::expectSqlError([&] {
        store.registerActions({action("c", App::ledra), action("d", App::ledra), action("bad", App::ledra)});
    });

    GraphReader reader;
    auto all = reader.actions();
    ASSERT_EQ(all.size(), 2u);
    // actions() returns a before b, the reverse of the registration order.
    EXPECT_EQ(all[0], action("a", App::vamo));
    EXPECT_EQ(all[1].actionId, "b");
    // With an application given, only that application's actions come back.
    EXPECT_EQ(reader.actions(App::ledra).size(), 1u);
}

TEST_F(CoreStoreTest, CheckpointTruncatesTheLog) {
    CoreStore store;
    for (int i = 0; i < 20; ++i)
        store.appendEvent(EventType::invoicePaid, invoice, "{}", App::ledra);
    // After twenty writes the checkpoint empties the write-ahead log file.
    store.checkpoint();
    EXPECT_EQ(std::filesystem::file_size(container / "core.sqlite-wal"), 0u);
    // The checkpoint's lock file is removed afterwards.
    EXPECT_FALSE(std::filesystem::exists(container / "core.lock"));
    // Truncating the log loses no event: all twenty read back.
    EXPECT_EQ(store.events(0, -1).events.size(), 20u);
}

// One hold of core.lock for a run of writes: the holder's writes and its checkpoint
// go through without taking the lock again, each its own transaction (a failing one
// leaves the earlier ones written); another store's write waits for the end of the
// hold; the lock file is gone afterwards, also when the body throws.
TEST_F(CoreStoreTest, WritesInsideAHeldLockTakeNoLockOfTheirOwnAndOthersWait) {
    CoreStore store;
    const auto lockFile = container / "core.lock";
    // Atomic because the other thread sets it while this one reads it.
    std::atomic<bool> otherDone{false};
    std::thread other;
    store.withWriterLock(1s, [&] {
        // The lock file exists for the whole hold.
        EXPECT_TRUE(std::filesystem::exists(lockFile));
        store.upsert(Edge{.id = "e1", .from = invoice, .to = entry, .type = EdgeType::covers, .propsJSON = {},
                          .createdBy = App::ledra, .createdAt = at("2025-03-04 09:15:00.250")});
        store.appendEvent("invoice.issued", invoice, "{}", App::ledra);
        // Inside the hold the checkpoint runs without taking the lock again.
        store.checkpoint();
        other = std::thread([&] {
            // A second store with a 20 s lock timeout waits for the hold instead of failing.
            CoreStore(CoreStoreOptions{.lockTimeout = 20s}).appendEvent("other.write", entry, "{}", App::vamo);
            otherDone = true;
        });
        // 300 ms gives the other thread time to try its write, which must still be waiting.
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(otherDone) << "another store wrote while the lock was held";
    });
    // The hold has ended, so the other write can finish and the join returns.
    other.join();
    EXPECT_TRUE(otherDone);
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    // Two events: the holder's invoice.issued and the other store's other.write.
    EXPECT_EQ(store.events(0, -1).events.size(), 2u);

    // The upsert throws inside the body, and the exception passes out of withWriterLock.
    EXPECT_THROW(store.withWriterLock(1s,
                                      [&] {
                                          store.appendEvent("kept", invoice, "{}", App::ledra);
                                          // The same id with another (from, to, type): a constraint error.
                                          store.upsert(Edge{.id = "e1", .from = entry, .to = invoice,
                                                            .type = EdgeType::covers, .propsJSON = {},
                                                            .createdBy = App::ledra,
                                                            .createdAt = at("2025-03-04 09:15:00.250")});
                                      }),
                 sql::SqlError);
    // The lock file is removed also when the body throws.
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    // The append before the failing upsert was its own transaction and stays written.
    EXPECT_EQ(store.events(0, -1).events.back().type, "kept");
    // Afterwards each write takes the lock again.
    store.appendEvent("after", invoice, "{}", App::ledra);
    EXPECT_FALSE(std::filesystem::exists(lockFile));
}
