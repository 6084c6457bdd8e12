// The SQLite layer against a second process on the same file.
#include "Platform/Sql.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "Support/ChildProcess.h"

using namespace ledra::sql;
using ledra::TemporaryDirectory;
using ledra::testing::Signal;
using ledra::testing::spawnChild;
using ledra::testing::waitChild;

namespace {

using ledra::testing::expectSqlError;

// Counts a table's rows through a read. fetchValue's result is dereferenced because count(*)
// yields one row. The table name is pasted into the SQL, so only fixed test names are passed.
std::int64_t count(DatabaseReader& db, const std::string& table) {
    return db.read([&](Connection& c) { return *c.fetchValue<std::int64_t>("SELECT count(*) FROM " + table); });
}

} // namespace

TEST(SqlProcesses, WriteFailsAtOnceWhileAnotherProcessHoldsTheWriteLock) {
    TemporaryDirectory dir;
    auto path = dir.path() / "db.sqlite";
    DatabasePool pool(path);
    pool.write([](Connection& c) { c.execute("CREATE TABLE t (a INTEGER)"); });

    Signal locked, release;
    // The child opens its own connection, takes the write lock with BEGIN IMMEDIATE, inserts a row
    // it does not commit, signals, and then holds the lock until released.
    pid_t child = spawnChild([&] {
        Connection other(path.string(), OpenMode::readWrite);
        other.execute("BEGIN IMMEDIATE TRANSACTION");
        other.execute("INSERT INTO t VALUES (1)");
        locked.post();
        release.wait();
        other.execute("COMMIT TRANSACTION");
        return 0;
    });
    // Stops the test if the child never reported holding the lock.
    ASSERT_TRUE(locked.wait());

    auto started = std::chrono::steady_clock::now();
    // The pool's own BEGIN IMMEDIATE fails with SQLITE_BUSY (5) instead of waiting.
    auto error = expectSqlError([&] { pool.write([](Connection& c) { c.execute("INSERT INTO t VALUES (2)"); }); });
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_STREQ(error.what(), "SQLite error 5: database is locked - while executing `BEGIN IMMEDIATE TRANSACTION`");
    EXPECT_LT(waited, std::chrono::seconds(1)); // no busy timeout
    // Reading goes on meanwhile and sees the last committed state.
    EXPECT_EQ(count(pool, "t"), 0);

    release.post();
    EXPECT_EQ(waitChild(child), 0);
    // Once the child has committed and exited, the same write succeeds and both rows are counted.
    pool.write([](Connection& c) { c.execute("INSERT INTO t VALUES (2)"); });
    EXPECT_EQ(count(pool, "t"), 2);
}

TEST(SqlProcesses, ReadOnlyPoolReadsWhileAnotherProcessWrites) {
    TemporaryDirectory dir;
    auto path = dir.path() / "db.sqlite";
    {
        DatabasePool setup(path);
        setup.write([](Connection& c) { c.execute("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);"); });
    }

    Signal committed, inOpenTransaction, proceed, finish;
    // The child first commits row 2, then opens a transaction with row 3 and holds it.
    // writeWithoutTransaction lets the body issue its own BEGIN and COMMIT so the transaction
    // stays open across the signals.
    pid_t child = spawnChild([&] {
        DatabasePool writer(path);
        writer.write([](Connection& c) { c.execute("INSERT INTO t VALUES (2)"); });
        committed.post();
        proceed.wait();
        writer.writeWithoutTransaction([&](Connection& c) {
            c.execute("BEGIN IMMEDIATE TRANSACTION; INSERT INTO t VALUES (3);");
            inOpenTransaction.post();
            finish.wait();
            c.execute("COMMIT TRANSACTION");
        });
        return 0;
    });

    ASSERT_TRUE(committed.wait());
    PoolOptions readOnly;
    readOnly.readOnly = true;
    // Opened only after the child's first commit, so it reads 2 rows.
    DatabasePool reader(path, readOnly);
    EXPECT_EQ(count(reader, "t"), 2);

    proceed.post();
    ASSERT_TRUE(inOpenTransaction.wait());
    EXPECT_EQ(count(reader, "t"), 2); // the uncommitted row is not seen

    // A read-only pool rejects changes with readOnly whether they are sent through write or
    // through read.
    auto error = expectSqlError([&] { reader.write([](Connection& c) { c.execute("DELETE FROM t"); }); });
    EXPECT_EQ(error.primaryCode(), ResultCode::readOnly) << error.what();
    auto readWrite = expectSqlError([&] { reader.read([](Connection& c) { c.execute("DELETE FROM t"); }); });
    EXPECT_EQ(readWrite.primaryCode(), ResultCode::readOnly) << readWrite.what();

    finish.post();
    EXPECT_EQ(waitChild(child), 0);
    // After the child commits row 3 and exits, the reader sees it.
    EXPECT_EQ(count(reader, "t"), 3);
}

TEST(SqlProcesses, ReadOnlyPoolOpensAClosedWalFileWithoutChangingIt) {
    TemporaryDirectory dir;
    auto path = dir.path() / "db.sqlite";
    {
        DatabasePool setup(path);
        setup.write([](Connection& c) { c.execute("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);"); });
    }
    PoolOptions readOnly;
    readOnly.readOnly = true;
    // Opens the file after the writing pool has been closed. Reads work there and a write is still
    // refused.
    DatabasePool reader(path, readOnly);
    EXPECT_EQ(count(reader, "t"), 1);
    EXPECT_EQ(expectSqlError([&] { reader.write([](Connection& c) { c.execute("DELETE FROM t"); }); }).primaryCode(),
              ResultCode::readOnly);
    EXPECT_EQ(count(reader, "t"), 1);
}

TEST(SqlProcesses, ReadOnlyOpenOfMissingOrForeignFiles) {
    TemporaryDirectory dir;
    PoolOptions readOnly;
    readOnly.readOnly = true;

    auto missing = dir.path() / "missing.sqlite";
    // A read-only open does not create a missing file; it fails with SQLITE_CANTOPEN.
    auto error = expectSqlError([&] { DatabasePool pool(missing, readOnly); });
    EXPECT_EQ(error.primaryCode(), 14) << error.what(); // SQLITE_CANTOPEN
    EXPECT_FALSE(std::filesystem::exists(missing));

    auto text = dir.path() / "readme.txt";
    std::ofstream(text) << std::string(4096, 'x');
    // A file that is not SQLite fails in the pool's constructor. The error comes from the query on
    // sqlite_master that the pool runs when it opens.
    auto notADatabase = expectSqlError([&] { DatabasePool pool(text, readOnly); });
    EXPECT_STREQ(notADatabase.what(),
                 "SQLite error 26: file is not a database - while executing `SELECT count(*) FROM sqlite_master`");
}

// Two processes open and migrate the same new file at the same moment. Each
// migration body leaves a row in `runs`, so a migration run twice shows up.
TEST(SqlProcesses, ConcurrentMigrationsOfANewFileRunEachMigrationOnce) {
    // m1 creates runs. Each later migration records its id and the process id in runs and creates
    // its own table, so a migration run twice leaves a duplicate row or fails on its CREATE TABLE.
    const std::vector<std::string> ids{"m1", "m2", "m3", "m4", "m5", "m6"};
    auto migrator = [&] {
        Migrator m;
        m.registerMigration("m1", [](Connection& c) { c.execute("CREATE TABLE runs (id TEXT, pid INTEGER)"); });
        for (std::size_t i = 1; i < ids.size(); ++i) {
            // The id is captured by value because the loop index changes after registration.
            m.registerMigration(ids[i], [id = ids[i]](Connection& c) {
                c.execute("INSERT INTO runs VALUES (?, ?)", {id, static_cast<std::int64_t>(::getpid())});
                c.execute("CREATE TABLE t_" + id + " (a INTEGER)");
            });
        }
        return m;
    };

    // Eight rounds, each on a fresh file, to give the two children more chances to overlap.
    for (int round = 0; round < 8; ++round) {
        TemporaryDirectory dir;
        auto path = dir.path() / "shared.sqlite";
        Signal ready1, ready2, go1, go2;
        // A child returns 2 if its go signal never arrives. Both children report ready before
        // either is released, so they open and migrate at nearly the same moment.
        auto migrateInChild = [&](const Signal& ready, const Signal& go) {
            return spawnChild([&] {
                ready.post();
                if (!go.wait()) return 2;
                DatabasePool pool(path);
                migrator().migrate(pool);
                return 0;
            });
        };
        pid_t a = migrateInChild(ready1, go1);
        pid_t b = migrateInChild(ready2, go2);
        ASSERT_TRUE(ready1.wait());
        ASSERT_TRUE(ready2.wait());
        go1.post();
        go2.post();
        ASSERT_EQ(waitChild(a), 0) << "round " << round;
        ASSERT_EQ(waitChild(b), 0) << "round " << round;

        DatabasePool pool(path);
        auto result = pool.read([](Connection& c) {
            std::vector<std::string> runs;
            for (const auto& row : c.fetchAll("SELECT id FROM runs ORDER BY rowid"))
                runs.push_back(row.get<std::string>("id"));
            // runs lists each migration from m2 to m6 once, in order, and the applied list holds
            // all six identifiers. m1 has no row because it creates the table.
            return std::make_pair(Migrator::appliedIdentifiers(c), runs);
        });
        EXPECT_EQ(result.first, ids) << "round " << round;
        EXPECT_EQ(result.second, std::vector<std::string>(ids.begin() + 1, ids.end())) << "round " << round;
    }
}
