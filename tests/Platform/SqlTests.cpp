/*
 * Exercises the SQLite layer from the error type upward. It covers SqlError formatting and code
 * masking; Connection binding, reading and statement caching; the TableReadGuard and StopGuard
 * scopes; and the two DatabaseWriter kinds, a path-less DatabaseQueue and a file-backed
 * DatabasePool, through one parameterized fixture. It also covers BusyRetry with an injected
 * sleep, the Migrator, and row lookup with the record helpers. Failures are caught with
 * expectSqlError, which returns the SqlError so its codes, message and statement can be checked.
 * Each test builds its own database, in memory, in a queue or inside a TemporaryDirectory.
 */
#include "Platform/Files.h"
#include "Platform/Sql.h"
#include "Platform/SqlRecord.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace ledra::sql;
namespace fs = std::filesystem;

namespace {

using ledra::testing::expectSqlError;

// Keeps the permission, setuid, setgid and sticky bits. A failed stat is reported and yields 0
// from the zeroed struct.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

// primaryCode is the low byte of the code: 2067 & 0xff = 19 and 261 & 0xff = 5. The text shows
// that primary code while extendedCode keeps the full value. An empty statement leaves out the
// while-executing suffix.
TEST(SqlError, TextNamesPrimaryCodeMessageAndStatement) {
    struct Case {
        int code;
        const char* message;
        const char* statement;
        const char* expected;
    } cases[] = {
        {19, "invoice is immutable", "UPDATE invoice SET notes = ?",
         "SQLite error 19: invoice is immutable - while executing `UPDATE invoice SET notes = ?`"},
        {2067, "UNIQUE constraint failed: t.a", "INSERT INTO t VALUES (1)",
         "SQLite error 19: UNIQUE constraint failed: t.a - while executing `INSERT INTO t VALUES (1)`"},
        {1, "Read-only open failed: no database at /x/ledra.sqlite", "",
         "SQLite error 1: Read-only open failed: no database at /x/ledra.sqlite"},
        {261, "database is locked", "BEGIN IMMEDIATE TRANSACTION",
         "SQLite error 5: database is locked - while executing `BEGIN IMMEDIATE TRANSACTION`"},
    };
    for (const auto& c : cases) {
        SqlError error(c.code, c.message, c.statement);
        EXPECT_STREQ(error.what(), c.expected);
        EXPECT_EQ(error.primaryCode(), c.code & 0xff);
        EXPECT_EQ(error.extendedCode(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.statement(), c.statement);
    }
}

TEST(SqlConnection, ErrorsCarrySQLiteMessageAndTheStatement) {
    Connection db(Connection::inMemoryPath);
    // The trigger makes every DELETE on t fail with its own message, used below to check that a
    // RAISE text reaches the error unchanged.
    db.execute("CREATE TABLE t (a TEXT UNIQUE NOT NULL);"
               "CREATE TRIGGER t_guard BEFORE DELETE ON t BEGIN SELECT RAISE(ABORT, 'nicht löschbar'); END;");
    db.execute("INSERT INTO t (a) VALUES (?)", {"x"});

    auto unique = expectSqlError([&] { db.execute("INSERT INTO t (a) VALUES (?)", {"x"}); });
    EXPECT_STREQ(unique.what(),
                 "SQLite error 19: UNIQUE constraint failed: t.a - while executing `INSERT INTO t (a) VALUES (?)`");
    // The text shows the primary code 19, while the extended code keeps the UNIQUE-specific 2067.
    EXPECT_EQ(unique.extendedCode(), 2067);

    auto raised = expectSqlError([&] { db.execute("DELETE FROM t"); });
    EXPECT_STREQ(raised.what(), "SQLite error 19: nicht löschbar - while executing `DELETE FROM t`");

    // fetchAll reports a syntax error as well, with the statement exactly as written.
    auto syntax = expectSqlError([&] { db.fetchAll("SELEC 1"); });
    EXPECT_EQ(syntax.primaryCode(), 1);
    EXPECT_EQ(syntax.statement(), "SELEC 1");

    auto exists = expectSqlError([&] { db.execute("CREATE TABLE t (a TEXT, b TEXT)"); });
    EXPECT_STREQ(exists.what(),
                 "SQLite error 1: table t already exists - while executing `CREATE TABLE t (a TEXT, b TEXT)`");

    // In a script, the error names the statement that failed, not the whole script.
    auto second =
        expectSqlError([&] { db.execute("INSERT INTO t (a) VALUES ('y');\n  INSERT INTO t (a) VALUES (NULL);"); });
    // The newline and spaces before the second statement are not part of the reported statement;
    // its own semicolon is.
    EXPECT_EQ(second.statement(), "INSERT INTO t (a) VALUES (NULL);");
}

TEST(SqlConnection, BindsAndReadsEveryValueKind) {
    Connection db(Connection::inMemoryPath);
    db.execute("CREATE TABLE v (i INTEGER, r REAL, t TEXT, b BLOB, n TEXT, flag INTEGER)");
    // The explicit length keeps the embedded NUL, which a C string literal alone would cut off.
    const std::string text("Grüße\0mit Null", 15);
    const Blob bytes{0x00, 0xff, 0x10};
    std::optional<std::string> absent;
    std::optional<std::int64_t> present = 7;
    db.execute("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?)",
               {std::numeric_limits<std::int64_t>::min(), 2.5, text, bytes, absent, true});
    db.execute("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?)",
               {std::numeric_limits<std::int64_t>::max(), 0, "", Blob{}, present, false});

    auto rows = db.fetchAll("SELECT i, r, t, b, n, flag FROM v ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get<std::int64_t>("i"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(rows[0].get<double>("R"), 2.5); // names are case-insensitive
    EXPECT_EQ(rows[0].get<std::string>("t"), text);
    EXPECT_EQ(rows[0].get<Blob>("b"), bytes);
    // A blob can also be read as a string holding the same bytes, NUL included.
    EXPECT_EQ(rows[0].get<std::string>("b"), std::string("\0\xff\x10", 3));
    EXPECT_TRUE(rows[0].isNull("n"));
    EXPECT_EQ(rows[0].getOptional<std::string>("n"), std::nullopt);
    EXPECT_TRUE(rows[0].get<bool>("flag"));

    EXPECT_EQ(rows[1].get<std::int64_t>("i"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(rows[1].get<std::string>("t"), "");
    EXPECT_EQ(rows[1].value("b").type(), Value::Type::blob); // empty blob stays a blob, not NULL
    EXPECT_EQ(rows[1].getOptional<std::string>("n"), "7");   // TEXT affinity stored the integer as text
    EXPECT_FALSE(rows[1].get<bool>("flag"));

    EXPECT_EQ(db.fetchValue<std::int64_t>("SELECT count(*) FROM v WHERE t = ?", {text}), 1);
    // fetchValue returns nullopt when the single result is NULL.
    EXPECT_EQ(db.fetchValue<std::string>("SELECT n FROM v WHERE n IS NULL"), std::nullopt);
}

// While the guard lives only the named tables can be read; writes and other
// tables fail to prepare. Afterwards everything works again.
TEST(SqlConnection, TableReadGuardAllowsOnlyNamedTablesWhileAlive) {
    Connection db(Connection::inMemoryPath);
    db.execute("CREATE TABLE open (x); CREATE TABLE secret (x); INSERT INTO open VALUES (1); "
               "INSERT INTO secret VALUES ('s');");
    {
        TableReadGuard guard(db, {"open"});
        EXPECT_EQ(db.fetchValue<int64_t>("SELECT x FROM open"), 1);
        EXPECT_EQ(db.fetchValue<int64_t>("SELECT count(*) FROM open"), 1);
        for (const char* refused : {"SELECT x FROM secret", "SELECT o.x FROM open o JOIN secret s",
                                    "INSERT INTO open VALUES (2)", "DELETE FROM open"}) {
            SCOPED_TRACE(refused);
            auto error = expectSqlError([&] { db.fetchAll(refused); });
            // The failure carries the authorization code, which tells a guard refusal apart from a
            // syntax or constraint error.
            EXPECT_EQ(error.primaryCode(), ResultCode::authorization);
        }
    }
    // Once the guard is destroyed, secret is readable and open is writable again.
    EXPECT_EQ(db.fetchValue<std::string>("SELECT x FROM secret"), "s");
    db.execute("INSERT INTO open VALUES (2)");
}

// A long read ends with SQLITE_INTERRUPT soon after the guard's condition turns
// true, not at its end; without the guard the same read runs to its end.
TEST(SqlConnection, StopGuardEndsALongReadOnceStopped) {
    Connection db(Connection::inMemoryPath);
    const char* longRead = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                           "SELECT i FROM n";
    std::size_t rowsRead = 0;
    {
        // The condition reads rowsRead, which the loop below increments, so it turns true after
        // the hundredth row.
        StopGuard guard(db, [&rowsRead] { return rowsRead >= 100; });
        Statement statement = db.prepare(longRead);
        auto error = expectSqlError([&] {
            while (statement.step()) {
                ++rowsRead;
            }
        });
        EXPECT_EQ(error.primaryCode(), ResultCode::interrupted);
        // At least 100 rows arrive before the stop. The bound of 2000 allows a few rows past the
        // condition, but far fewer than the 200000 the full read yields.
        EXPECT_GE(rowsRead, 100u);
        EXPECT_LT(rowsRead, 2000u);
    }
    // Without a guard, the same read produces all 200000 rows.
    EXPECT_EQ(db.fetchAll(longRead).size(), 200000u);
}

// A kept statement is prepared once and rerun with new values; one kept from before
// a guard is prepared again under it, so the guard still refuses it.
TEST(SqlConnection, KeptStatementsRunAgainAndAGuardChecksThemAnew) {
    Connection db(Connection::inMemoryPath);
    db.execute("CREATE TABLE open (x); CREATE TABLE secret (x)");
    Statement& insert = db.cached("INSERT INTO secret VALUES (?1)");
    // The same SQL text returns a reference to the same Statement object.
    EXPECT_EQ(&db.cached("INSERT INTO secret VALUES (?1)"), &insert);
    insert.execute({1});
    db.cached("INSERT INTO secret VALUES (?1)").execute({2});
    // The count(*) column is looked up by its expression text, because no alias is given.
    EXPECT_EQ(db.cached("SELECT count(*) FROM secret WHERE x > ?1").fetchOne({0})->get<int64_t>("count(*)"), 2);
    {
        TableReadGuard guard(db, {"open"});
        auto error = expectSqlError([&] { db.cached("INSERT INTO secret VALUES (?1)").execute({3}); });
        EXPECT_EQ(error.primaryCode(), ResultCode::authorization);
        // Even obtaining the cached SELECT fails: preparing it again under the guard already
        // touches secret, so cached itself throws before anything runs.
        error = expectSqlError([&] { db.cached("SELECT count(*) FROM secret WHERE x > ?1"); });
        EXPECT_EQ(error.primaryCode(), ResultCode::authorization);
    }
    // After the guard the kept statements run normally again; the table then holds 1, 2 and 3.
    db.cached("INSERT INTO secret VALUES (?1)").execute({3});
    EXPECT_EQ(db.fetchValue<int64_t>("SELECT count(*) FROM secret"), 3);
}

TEST(SqlConnection, ReadingTheWrongKindFails) {
    Connection db(Connection::inMemoryPath);
    // 3000000000 is larger than 2147483647, the largest 32-bit int, but fits int64.
    auto row = db.fetchOne("SELECT NULL AS n, 'abc' AS t, 3000000000 AS big");
    ASSERT_TRUE(row);
    struct Case {
        const char* name;
        std::function<void()> read;
        int code;
    } cases[] = {
        {"NULL as integer", [&] { row->get<std::int64_t>("n"); }, ResultCode::mismatch},
        {"text as integer", [&] { row->get<std::int64_t>("t"); }, ResultCode::mismatch},
        {"integer as text", [&] { row->get<std::string>("big"); }, ResultCode::mismatch},
        {"too big for int", [&] { row->get<int>("big"); }, ResultCode::mismatch},
        {"unknown column", [&] { row->get<std::string>("missing"); }, ResultCode::error},
    };
    // Kind errors report mismatch and an unknown column reports the plain error code, so the two
    // can be told apart. An integer is not turned into text, although SQLite itself would convert
    // it.
    for (const auto& c : cases) {
        auto error = expectSqlError(c.read);
        EXPECT_EQ(error.primaryCode(), c.code) << c.name << ": " << error.what();
    }
}

TEST(SqlConnection, ArgumentCountMustMatch) {
    Connection db(Connection::inMemoryPath);
    db.execute("CREATE TABLE t (a, b)");
    // One argument for two placeholders, or three for two, is a range error before anything is
    // inserted, as the count of 0 below confirms.
    EXPECT_EQ(expectSqlError([&] { db.execute("INSERT INTO t VALUES (?, ?)", {1}); }).primaryCode(), ResultCode::range);
    EXPECT_EQ(expectSqlError([&] {
                  db.execute("INSERT INTO t VALUES (?, ?)", {1, 2, 3});
              }).primaryCode(),
              ResultCode::range);
    // A placeholder with no argument at all is also a range error.
    EXPECT_EQ(expectSqlError([&] { db.fetchAll("SELECT * FROM t WHERE a = ?"); }).primaryCode(), ResultCode::range);
    EXPECT_EQ(db.fetchValue<std::int64_t>("SELECT count(*) FROM t"), 0);

    // A prepared statement takes one statement only; named parameters bind by name.
    EXPECT_EQ(expectSqlError([&] { db.prepare("SELECT 1; SELECT 2"); }).primaryCode(), ResultCode::misuse);
    auto insert = db.prepare("INSERT INTO t VALUES (:a, :b)");
    insert.bind(":b", "zwei");
    insert.bind(":a", 1);
    // step returns false because an INSERT yields no row. The insert still happened, as changes()
    // reporting 1 shows.
    EXPECT_FALSE(insert.step());
    EXPECT_EQ(db.changes(), 1);
    EXPECT_EQ(db.fetchValue<std::string>("SELECT b FROM t WHERE a = 1"), "zwei");
}

// MARK: transactions

namespace {

// A type unrelated to SqlError, so EXPECT_THROW can tell that write rethrows the callback's own
// exception type.
struct Marker : std::runtime_error {
    Marker() : std::runtime_error("marker") {}
};

// Creates the counter table through a write, which works the same for both writer kinds.
void createCounter(DatabaseWriter& db) {
    db.write([](Connection& c) { c.execute("CREATE TABLE counter (n INTEGER NOT NULL)"); });
}

// count(*) returns exactly one row, so the optional from fetchValue is dereferenced without a
// check.
std::int64_t countRows(DatabaseReader& db) {
    return db.read([](Connection& c) { return *c.fetchValue<std::int64_t>("SELECT count(*) FROM counter"); });
}

} // namespace

// Each TEST_P runs once with a DatabaseQueue, which takes no path, and once with a DatabasePool on
// a file inside dir. dir is a fixture member, so the folder outlives the writer that open()
// returns within a test.
class SqlWriters : public ::testing::TestWithParam<const char*> {
protected:
    ledra::TemporaryDirectory dir;
    std::shared_ptr<DatabaseWriter> open() {
        if (std::string(GetParam()) == "queue") return std::make_shared<DatabaseQueue>();
        return std::make_shared<DatabasePool>(dir.path() / "db.sqlite");
    }
};

TEST_P(SqlWriters, WriteCommitsOrRollsBackAndRethrows) {
    auto db = open();
    createCounter(*db);
    // write returns whatever the callback returns, here the rowid 1 of the first row.
    auto id = db->write([](Connection& c) {
        c.execute("INSERT INTO counter VALUES (1)");
        return c.lastInsertRowId();
    });
    EXPECT_EQ(id, 1);
    EXPECT_THROW(db->write([](Connection& c) {
        c.execute("INSERT INTO counter VALUES (2)");
        throw Marker();
    }),
                 Marker);
    // A failing statement fails the whole transaction, not only itself.
    EXPECT_THROW(db->write([](Connection& c) {
        c.execute("INSERT INTO counter VALUES (3)");
        c.execute("INSERT INTO counter VALUES (NULL)");
    }),
                 SqlError);
    // Only the first write's row survives; rows 2 and 3 were rolled back with their transactions.
    EXPECT_EQ(countRows(*db), 1);
    // The connection is usable after the rollbacks.
    db->write([](Connection& c) { c.execute("INSERT INTO counter VALUES (4)"); });
    EXPECT_EQ(countRows(*db), 2);
}

TEST_P(SqlWriters, ReadsCannotWriteAndAccessesAreNotReentrant) {
    auto db = open();
    createCounter(*db);
    // A read's connection refuses to write and reports the readOnly code.
    auto readWrite =
        expectSqlError([&] { db->read([](Connection& c) { c.execute("INSERT INTO counter VALUES (1)"); }); });
    EXPECT_EQ(readWrite.primaryCode(), ResultCode::readOnly) << readWrite.what();

    // On the same database, a write inside a write, or a read inside a write, is refused with
    // misuse instead of deadlocking or nesting.
    auto nested = expectSqlError([&] { db->write([&](Connection&) { db->write([](Connection&) {}); }); });
    EXPECT_EQ(nested.primaryCode(), ResultCode::misuse);
    auto readInWrite = expectSqlError([&] { db->write([&](Connection&) { countRows(*db); }); });
    EXPECT_EQ(readInWrite.primaryCode(), ResultCode::misuse);

    // Still writable afterwards (query_only was switched back, locks released).
    db->write([](Connection& c) { c.execute("INSERT INTO counter VALUES (1)"); });
    EXPECT_EQ(countRows(*db), 1);
}

TEST_P(SqlWriters, ForeignKeysAreEnforced) {
    auto db = open();
    db->write([](Connection& c) {
        c.execute("CREATE TABLE parent (id TEXT PRIMARY KEY); CREATE TABLE child (p TEXT REFERENCES parent)");
    });
    // The child row references a parent that does not exist, so the constraint fails at the insert
    // itself.
    auto error = expectSqlError([&] { db->write([](Connection& c) { c.execute("INSERT INTO child VALUES ('x')"); }); });
    EXPECT_STREQ(error.what(),
                 "SQLite error 19: FOREIGN KEY constraint failed - while executing `INSERT INTO child VALUES ('x')`");
    // Reads also see foreign_keys switched on.
    EXPECT_EQ(db->read([](Connection& c) { return *c.fetchValue<std::int64_t>("PRAGMA foreign_keys"); }), 1);
}

// The empty first argument leaves the instantiation without a name prefix; each TEST_P runs as
// queue and as pool.
INSTANTIATE_TEST_SUITE_P(, SqlWriters, ::testing::Values("queue", "pool"));

// Two queues built side by side must not share a schema: the table created through a leaves b with
// no entries in sqlite_master.
TEST(SqlQueue, EachQueueIsItsOwnDatabase) {
    DatabaseQueue a, b;
    createCounter(a);
    EXPECT_EQ(b.read([](Connection& c) { return *c.fetchValue<std::int64_t>("SELECT count(*) FROM sqlite_master"); }),
              0);
}

// MARK: pool

TEST(SqlPool, SettingsAndPrivateFiles) {
    ledra::TemporaryDirectory dir;
    mode_t old = ::umask(0); // the modes must not depend on the umask
    auto path = dir.path() / "private.sqlite";
    {
        DatabasePool pool(path);
        ::umask(old);
        createCounter(pool);
        pool.writeWithoutTransaction([](Connection& c) {
            EXPECT_EQ(c.fetchValue<std::string>("PRAGMA journal_mode"), "wal");
            EXPECT_EQ(c.fetchValue<std::int64_t>("PRAGMA synchronous"), 1); // NORMAL
            EXPECT_EQ(c.fetchValue<std::int64_t>("PRAGMA foreign_keys"), 1);
            // With a busy_timeout of 0, SQLite does not wait on a lock itself, so a busy result
            // comes straight back to the caller.
            EXPECT_EQ(c.fetchValue<std::int64_t>("PRAGMA busy_timeout"), 0);
        });
        // All three files, the database and its WAL companions, are readable and writable only by
        // the owner.
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(path.string() + "-wal"), 0600u);
        EXPECT_EQ(modeOf(path.string() + "-shm"), 0600u);
    }
    ::umask(old);
}

TEST(SqlPool, ReadSeesItsSnapshotWhileTheWriterCommits) {
    ledra::TemporaryDirectory dir;
    DatabasePool pool(dir.path() / "db.sqlite");
    createCounter(pool);
    pool.write([](Connection& c) { c.execute("INSERT INTO counter VALUES (1)"); });

    // readStarted makes the writer start only after the read has taken its first count, and
    // writeDone makes the read count again only after the commit.
    std::promise<void> readStarted, writeDone;
    auto writeDoneFuture = writeDone.get_future();
    std::thread writer([&] {
        readStarted.get_future().wait();
        pool.write([](Connection& c) { c.execute("INSERT INTO counter VALUES (2)"); });
        writeDone.set_value();
    });
    auto seen = pool.read([&](Connection& c) {
        auto before = *c.fetchValue<std::int64_t>("SELECT count(*) FROM counter");
        readStarted.set_value();
        writeDoneFuture.wait(); // the write commits while this read is open
        auto after = *c.fetchValue<std::int64_t>("SELECT count(*) FROM counter");
        return std::make_pair(before, after);
    });
    writer.join();
    // Both counts inside the read are 1: the read keeps the snapshot it started with, although the
    // second row was committed in between.
    EXPECT_EQ(seen, std::make_pair(std::int64_t{1}, std::int64_t{1}));
    // A fresh read sees the committed second row.
    EXPECT_EQ(countRows(pool), 2);
}

TEST(SqlPool, FiveReadersReadAtOnce) {
    ledra::TemporaryDirectory dir;
    DatabasePool pool(dir.path() / "db.sqlite");
    createCounter(pool);
    constexpr int readers = 5;
    std::mutex mutex;
    std::condition_variable allIn;
    int inside = 0;
    std::vector<std::future<bool>> results;
    for (int i = 0; i < readers; ++i) {
        // std::launch::async gives each reader its own thread, so the five reads can overlap.
        results.push_back(std::async(std::launch::async, [&] {
            return pool.read([&](Connection& c) {
                c.fetchAll("SELECT * FROM counter");
                std::unique_lock lock(mutex);
                ++inside;
                allIn.notify_all();
                // Every reader stays inside until all five are: only works when they run concurrently.
                return allIn.wait_for(lock, std::chrono::seconds(10), [&] { return inside == readers; });
            });
        }));
    }
    // A false result means that five readers were not inside together within 10 seconds, so the
    // pool did not let them read at once.
    for (auto& r : results)
        EXPECT_TRUE(r.get());
}

TEST(SqlPool, FileThatIsNoDatabaseFailsAtOpen) {
    ledra::TemporaryDirectory dir;
    auto path = dir.path() / "notes.txt";
    {
        // Writes roughly a kilobyte of plain text, so the file is neither empty nor a database.
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("Dies ist keine Datenbank, sondern ein längerer Text. ", f);
        for (int i = 0; i < 20; ++i)
            std::fputs("Noch mehr Text, damit die Datei groß genug ist. ", f);
        std::fclose(f);
    }
    // The constructor itself fails with notADatabase, in read-only as well as in read-write mode.
    for (bool readOnly : {true, false}) {
        PoolOptions options;
        options.readOnly = readOnly;
        auto error = expectSqlError([&] { DatabasePool pool(path, options); });
        EXPECT_EQ(error.primaryCode(), ResultCode::notADatabase) << error.what();
    }
}

// MARK: busy retry

TEST(SqlBusyRetry, RetriesBusyOnlyWithinTheLimit) {
    std::vector<std::chrono::milliseconds> sleeps;
    // The first duration, 50 ms, bounds the total sleep and the second, 20 ms, is one step. The
    // lambda records each sleep instead of waiting.
    BusyRetry retry{std::chrono::milliseconds(50), std::chrono::milliseconds(20),
                    [&](std::chrono::milliseconds d) { sleeps.push_back(d); }};

    int attempts = 0;
    retry.run([&] {
        // Code 5 is the busy code here: two failures and then a success make three attempts.
        if (++attempts < 3) throw SqlError(5, "database is locked");
    });
    EXPECT_EQ(attempts, 3);

    sleeps.clear();
    attempts = 0;
    auto error = expectSqlError([&] {
        retry.run([&] {
            ++attempts;
            throw SqlError(5, "database is locked");
        });
    });
    EXPECT_EQ(error.primaryCode(), 5);
    using ms = std::chrono::milliseconds;
    // Worked: attempt 1 fails, sleep 20 (20 ms in all); attempt 2 fails, sleep 20 (40); attempt 3
    // fails, sleep only the remaining 10 (50); attempt 4 fails with the limit spent, so the error
    // is rethrown.
    EXPECT_EQ(sleeps, (std::vector<ms>{ms(20), ms(20), ms(10)}));
    EXPECT_EQ(attempts, 4);

    attempts = 0;
    EXPECT_THROW(retry.run([&] {
        ++attempts;
        throw SqlError(19, "constraint");
    }),
                 SqlError);
    // A non-busy code such as 19 is rethrown on the first attempt, with no retry.
    EXPECT_EQ(attempts, 1);
}

// MARK: migrator

namespace {

// Reads back, through a read, the identifiers that appliedIdentifiers finds recorded in the
// database.
std::vector<std::string> recorded(DatabaseReader& db) {
    return db.read([](Connection& c) { return Migrator::appliedIdentifiers(c); });
}

} // namespace

TEST(SqlMigrator, RunsPendingMigrationsInOrderOnce) {
    DatabaseQueue db;
    std::vector<std::string> ran;
    Migrator migrator;
    // Identifiers are not sorted: b_first is registered first and runs first, and a_second needs
    // the table it creates.
    migrator.registerMigration("b_first", [&](Connection& c) {
        ran.push_back("b_first");
        c.execute("CREATE TABLE t (a INTEGER)");
    });
    migrator.registerMigration("a_second", [&](Connection& c) {
        ran.push_back("a_second");
        c.execute("ALTER TABLE t ADD COLUMN b TEXT NOT NULL DEFAULT 'x'");
    });
    // Registering a second migration under an existing identifier throws invalid_argument.
    EXPECT_THROW(migrator.registerMigration("b_first", [](Connection&) {}), std::invalid_argument);

    migrator.migrate(db);
    // The second migrate finds both migrations recorded and runs nothing, so ran holds each name
    // once.
    migrator.migrate(db);
    EXPECT_EQ(ran, (std::vector<std::string>{"b_first", "a_second"}));
    EXPECT_EQ(recorded(db), (std::vector<std::string>{"b_first", "a_second"}));
    EXPECT_TRUE(migrator.hasCompletedMigrations(db));

    // A longer list only runs what is new.
    migrator.registerMigration("c_third", [&](Connection&) { ran.push_back("c_third"); });
    // hasCompletedMigrations turns false as soon as a registered migration is not yet recorded.
    EXPECT_FALSE(migrator.hasCompletedMigrations(db));
    migrator.migrate(db);
    EXPECT_EQ(ran.back(), "c_third");
    EXPECT_EQ(ran.size(), 3u);
    // After the third run, appliedMigrations and identifiers list the same three names in
    // registration order.
    EXPECT_EQ(migrator.appliedMigrations(db), migrator.identifiers());
}

TEST(SqlMigrator, FailingMigrationRollsBackAndKeepsEarlierOnes) {
    DatabaseQueue db;
    bool thirdRan = false;
    Migrator migrator;
    migrator.registerMigration("one", [](Connection& c) { c.execute("CREATE TABLE one (a)"); });
    migrator.registerMigration("two", [](Connection& c) {
        c.execute("CREATE TABLE two (a)");
        c.execute("INSERT INTO nowhere VALUES (1)");
    });
    migrator.registerMigration("three", [&](Connection&) { thirdRan = true; });

    // two creates a table and then fails on an unknown one; the error names that inner statement,
    // not the migration.
    auto error = expectSqlError([&] { migrator.migrate(db); });
    EXPECT_EQ(error.statement(), "INSERT INTO nowhere VALUES (1)");
    EXPECT_FALSE(thirdRan);
    // one stays recorded with its table. two's table is rolled back with the failing migration,
    // and three never runs.
    EXPECT_EQ(recorded(db), std::vector<std::string>{"one"});
    auto tables = db.read([](Connection& c) {
        return *c.fetchValue<std::string>("SELECT group_concat(name) FROM sqlite_master WHERE name IN ('one','two')");
    });
    // group_concat over the surviving names gives only one.
    EXPECT_EQ(tables, "one");
}

TEST(SqlMigrator, ForeignKeysAreCheckedAtTheEndOfEachMigration) {
    DatabaseQueue db;
    Migrator migrator;
    migrator.registerMigration("tables", [](Connection& c) {
        c.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                  "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent);"
                  "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (10, 1);");
    });
    // Rebuilding a referenced table passes: enforcement is off inside the
    // migration and the end-of-migration check finds nothing.
    migrator.registerMigration("rebuild", [](Connection& c) {
        c.execute("CREATE TABLE parent_new (id INTEGER PRIMARY KEY, name TEXT);"
                  "INSERT INTO parent_new (id) SELECT id FROM parent;"
                  "DROP TABLE parent; ALTER TABLE parent_new RENAME TO parent;");
    });
    // orphan adds a child that points at parent 99, which does not exist; the check at the end of
    // that migration rejects it.
    migrator.registerMigration("orphan", [](Connection& c) { c.execute("INSERT INTO child VALUES (11, 99)"); });

    auto error = expectSqlError([&] { migrator.migrate(db); });
    EXPECT_EQ(error.primaryCode(), ResultCode::constraint);
    // The message names the child table, the parent table and the offending rowid 11.
    EXPECT_EQ(error.message(), "FOREIGN KEY constraint violation - from child to parent, in rowid 11");
    // rebuild is kept even though it dropped and recreated the referenced table, because child row
    // 10 still points at the existing parent 1.
    EXPECT_EQ(recorded(db), (std::vector<std::string>{"tables", "rebuild"}));
    db.read([](Connection& c) {
        // Only child 10 remains; orphan's insert was rolled back.
        EXPECT_EQ(c.fetchValue<std::int64_t>("SELECT count(*) FROM child"), 1);
        EXPECT_EQ(c.fetchValue<std::int64_t>("PRAGMA foreign_keys"), 1); // switched back on
    });
}

// MARK: rows and records

TEST(SqlRow, ColumnsByNameIgnoringASCIICaseFirstMatchWins) {
    Connection db(Connection::inMemoryPath);
    // More columns than the smallest lookup table holds, a duplicate name (the first
    // wins) and names with non-ASCII letters (only ASCII letters fold).
    std::string select = "SELECT 1 AS a, 2 AS A, 3 AS \"Straße\", 4 AS \"Äpfel\", 5 AS org_urn";
    // Adds columns c0 to c19 holding 100 to 119, for 25 columns in all.
    for (int i = 0; i < 20; ++i)
        select += ", " + std::to_string(100 + i) + " AS c" + std::to_string(i);
    auto row = db.fetchOne(select);
    ASSERT_TRUE(row);
    // A finds the first column, a with 1, not the duplicate holding 2. STRAßE matches because only
    // its ASCII letters fold and ß is compared as is. äpfel misses because Ä is not ASCII. A
    // trailing space or an empty name matches nothing.
    struct Case {
        const char* name;
        std::optional<std::int64_t> expected; // nullopt: no such column
    } cases[] = {
        {"a", 1},
        {"A", 1},
        {"Straße", 3},
        {"STRAßE", 3},
        {"Strasse", std::nullopt},
        {"Äpfel", 4},
        {"äpfel", std::nullopt},
        {"ORG_URN", 5},
        {"org_urn ", std::nullopt},
        {"c0", 100},
        {"C19", 119},
        {"c20", std::nullopt},
        {"", std::nullopt},
    };
    // Rows built directly from names look up the same way as fetched ones.
    auto names = std::make_shared<const std::vector<std::string>>(row->columnNames());
    std::vector<Value> values;
    for (std::size_t i = 0; i < row->size(); ++i)
        values.push_back((*row)[i]);
    const Row built(names, values);
    // The same cases run against the fetched row and against the row built from its names and
    // values.
    for (const Row* r : {static_cast<const Row*>(&*row), &built}) {
        for (const auto& c : cases) {
            EXPECT_EQ(r->hasColumn(c.name), c.expected.has_value()) << c.name;
            // find returns nullptr when nothing matches, while value throws with the plain error
            // code.
            const Value* found = r->find(c.name);
            ASSERT_EQ(found != nullptr, c.expected.has_value()) << c.name;
            if (c.expected) {
                EXPECT_EQ(found->asInt64(), *c.expected) << c.name;
                EXPECT_EQ(r->get<std::int64_t>(c.name), *c.expected) << c.name;
            } else {
                EXPECT_EQ(expectSqlError([&] { r->value(c.name); }).primaryCode(), ResultCode::error) << c.name;
            }
        }
    }
}

TEST(SqlRow, ARerunStatementSeesTheColumnsOfTheCurrentSchema) {
    Connection db(Connection::inMemoryPath);
    db.execute("CREATE TABLE t (a INTEGER, b INTEGER); INSERT INTO t VALUES (1, 2);");
    auto select = db.prepare("SELECT * FROM t");
    EXPECT_EQ(select.fetchOne()->get<std::int64_t>("b"), 2);
    // Renaming b to c keeps the column count, so only a name changes; the same statement's next
    // row must carry the new name.
    db.execute("ALTER TABLE t RENAME COLUMN b TO c"); // same column count, other name
    auto row = select.fetchOne();
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->hasColumn("b"));
    EXPECT_EQ(row->get<std::int64_t>("c"), 2);
}

TEST(SqlRecord, DecodesStoredFormsStrictly) {
    Connection db(Connection::inMemoryPath);
    auto row = db.fetchOne("SELECT 'x' AS t, NULL AS n, 5 AS i, 0.5 AS r, 0.0 AS rz, 0 AS z, X'00FF' AS b,"
                           " '2025-01-31 23:30:00.123' AS ts, '2025-01-31T23:30:00Z' AS iso");
    ASSERT_TRUE(row);
    using namespace ledra::sql::record;
    // Successful reads.
    EXPECT_EQ(requiredText(*row, "t"), "x");
    EXPECT_EQ(optionalText(*row, "n"), std::nullopt);
    EXPECT_EQ(optionalText(*row, "missing"), std::nullopt);
    EXPECT_EQ(requiredInt(*row, "i"), 5);
    EXPECT_EQ(optionalInt(*row, "n"), std::nullopt);
    // requiredBytes accepts a blob and also a text, and returns the bytes as a string.
    EXPECT_EQ(requiredBytes(*row, "b"), std::string("\0\xff", 2));
    EXPECT_EQ(requiredBytes(*row, "t"), "x");
    // Only the stored form with a space and fractional seconds parses; the ISO form with T and Z
    // is refused below.
    EXPECT_EQ(requiredTime(*row, "ts"), *ledra::parseStoredTime("2025-01-31 23:30:00.123"));
    EXPECT_EQ(optionalTime(*row, "n"), std::nullopt);
    // Flags: any non-zero number is true.
    struct Flag {
        const char* column;
        bool expected;
    } flags[] = {{"i", true}, {"z", false}, {"r", true}, {"rz", false}};
    // 0.5 is true because it is non-zero; 0.0 and 0 are false.
    for (const auto& f : flags)
        EXPECT_EQ(requiredFlag(*row, f.column), f.expected) << f.column;

    // Failing reads: NULL or missing where required, and values of the wrong kind.
    struct Failure {
        const char* name;
        std::function<void()> read;
    } failures[] = {
        {"NULL text", [&] { requiredText(*row, "n"); }},
        {"missing text", [&] { requiredText(*row, "missing"); }},
        {"integer as text", [&] { optionalText(*row, "i"); }},
        {"real as integer", [&] { requiredInt(*row, "r"); }},
        {"text as integer", [&] { optionalInt(*row, "t"); }},
        {"text as flag", [&] { requiredFlag(*row, "t"); }},
        {"NULL flag", [&] { requiredFlag(*row, "n"); }},
        {"ISO text as stored time", [&] { requiredTime(*row, "iso"); }},
        {"word as time", [&] { optionalTime(*row, "t"); }},
        {"integer as bytes", [&] { requiredBytes(*row, "i"); }},
    };
    // Every failure, including a NULL or missing column where a value is required, is reported as
    // mismatch.
    for (const auto& f : failures) {
        auto error = expectSqlError(f.read);
        EXPECT_EQ(error.primaryCode(), ResultCode::mismatch) << f.name << ": " << error.what();
    }
}

TEST(SqlRecord, SaveUpdatesOrInsertsByPrimaryKey) {
    using namespace ledra::sql::record;
    Connection db(Connection::inMemoryPath);
    // Table and column names that are SQL keywords must be quoted.
    db.execute("CREATE TABLE \"order\" (\"group\" TEXT NOT NULL, id TEXT PRIMARY KEY, note TEXT)");
    // TableShape names the table, its primary key column, and the column order the value lists
    // below follow: group, id, note.
    const TableShape shape{"order", "id", {"group", "id", "note"}};
    auto notes = [&] {
        std::vector<std::string> out;
        // fetchRows returns every row of the table, and sorting makes the comparison independent
        // of row order.
        for (const auto& row : fetchRows(db, shape))
            out.push_back(requiredText(row, "id") + ":" + requiredText(row, "group") + ":"
                          + optionalText(row, "note").value_or("-"));
        std::sort(out.begin(), out.end());
        return out;
    };

    insertRow(db, shape, {"g1", "a", "eins"});
    // insertRow never overwrites: a second row with key a fails on the primary key.
    EXPECT_EQ(expectSqlError([&] {
                  insertRow(db, shape, {"g1", "a", "doppelt"});
              }).primaryCode(),
              ResultCode::constraint);
    // The update sets note to NULL, which notes() shows as -.
    saveRow(db, shape, {"g2", "a", std::nullopt}); // existing key: every column updated
    saveRow(db, shape, {"g3", "b", "neu"});        // new key: inserted
    // updateRow reports false when no row has the key, and inserts nothing.
    EXPECT_FALSE(updateRow(db, shape, {"g4", "zz", "x"}));
    EXPECT_EQ(notes(), (std::vector<std::string>{"a:g2:-", "b:g3:neu"}));

    auto fetched = fetchRow(db, shape, "b");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(requiredText(*fetched, "note"), "neu");
    EXPECT_FALSE(fetchRow(db, shape, "zz"));
    // deleteRow reports whether a row was removed: true the first time, false once a is gone.
    EXPECT_TRUE(deleteRow(db, shape, "a"));
    EXPECT_FALSE(deleteRow(db, shape, "a"));
    EXPECT_EQ(notes(), std::vector<std::string>{"b:g3:neu"});
}
