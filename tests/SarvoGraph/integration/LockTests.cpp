// The writer lock file, the migration marker, the busy retry and the opening of
// a store database, on real files with an injected clock.
#include "ContainerFixture.h"
#include "FakeTime.h"

#include "SarvoGraph/MigrationLock.h"
#include "SarvoGraph/Sarvo.h"
#include "Support/TestSupport.h"

#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

using namespace ledra;
using namespace ledra::graph;
using namespace std::chrono_literals;
using ledra::testing::ageFile;
using ledra::testing::ContainerTest;
using ledra::testing::FakeTime;

namespace {

// Each test works on the fixture's container; lockFile and placeLockFile give the path that
// MigrationLock("core") uses and a way to put a file there with a chosen age and content.
class WriterLock : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        // placeLockFile writes core.lock straight into the container, so the folder has to exist
        // before any test places a file there.
        createPrivateDirectories(container);
    }

    // This is the file MigrationLock("core") holds, and every assertion about creation, removal
    // and takeover looks at this path.
    std::filesystem::path lockFile() const { return container / "core.lock"; }

    // A lock file of a holder that is alive (this process) or cannot be checked.
    void placeLockFile(std::chrono::seconds age, const std::string& content = std::to_string(::getpid())) {
        // The default content is this process's pid, a holder that stays alive for the whole test;
        // other contents make dead or uncheckable holders.
        std::ofstream(lockFile()) << content;
        // Backdating the file sets its age against the lifetime rule: in the cases below 31 s is
        // already stale and 25 s turns stale about 5 s later.
        ageFile(lockFile(), age);
    }
};

// Returns the SarvoError that fn throws so the caller can compare it by value; any other exception
// passes through to the test.
SarvoError expectSarvoError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SarvoError& error) {
        return error;
    }
    // Nothing was thrown, so the failure is recorded and containerUnavailable is returned; no test
    // here expects that error, so the caller's comparison fails as well.
    ADD_FAILURE() << "expected a SarvoError";
    return SarvoError::containerUnavailable();
}

} // namespace

TEST_F(WriterLock, HoldsAFileWithThePidOnlyWhileTheBodyRuns) {
    MigrationLock lock("core");
    std::string content;
    // The body reads the file while the lock is held, so content shows what withLock wrote, which
    // is this process's pid.
    lock.withLock(10s, [&] { content = readFile(lockFile()); });
    EXPECT_EQ(content, std::to_string(::getpid()));
    // The file is gone as soon as withLock returns.
    EXPECT_FALSE(std::filesystem::exists(lockFile()));

    // A throwing body still releases the lock: its exception reaches the caller unchanged and the
    // file is removed.
    EXPECT_THROW(lock.withLock(10s, [] { throw std::logic_error("body failed"); }), std::logic_error);
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
}

TEST_F(WriterLock, TakesOverStaleFilesAndWaitsOutLiveOnes) {
    struct Case {
        std::chrono::seconds age;
        bool obtained;
        std::chrono::milliseconds waitedAtLeast;
        std::chrono::milliseconds waitedAtMost;
    };
    // File ages are real while waits use the fake clock: 25 s plus about 5 s of waiting reaches
    // the limit that 31 s has already passed, while 1 s plus the 10 s limit stays below it.
    const Case cases[] = {
        {31s, true, 0ms, 0ms},         // stale: removed and taken at once
        {25s, true, 4980ms, 5100ms},   // turns stale after about 5 s
        {1s, false, 10000ms, 10040ms}, // live: lockTimeout after the limit
    };
    for (const auto& c : cases) {
        placeLockFile(c.age);
        // A new FakeTime for each case, so waited() counts only this case's pauses.
        FakeTime time;
        MigrationLock lock("core", time.waiting());
        bool ran = false;
        if (c.obtained) {
            lock.withLock(10s, [&] { ran = true; });
        } else {
            EXPECT_EQ(expectSarvoError([&] { lock.withLock(10s, [&] { ran = true; }); }),
                      SarvoError::lockTimeout("core.lock"));
        }
        EXPECT_EQ(ran, c.obtained) << c.age.count();
        EXPECT_GE(time.waited(), c.waitedAtLeast) << c.age.count();
        EXPECT_LE(time.waited(), c.waitedAtMost) << c.age.count();
        // A lock that timed out leaves the holder's file in place, and one that was obtained
        // removes its own.
        EXPECT_EQ(std::filesystem::exists(lockFile()), !c.obtained) << c.age.count();
        // Cleared so the next case starts from its own file.
        std::filesystem::remove(lockFile());
    }
}

TEST_F(WriterLock, AHolderThatNoLongerRunsIsStaleAtOnce) {
    // A writer killed while it holds the lock, with the lock file it made itself.
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child takes the lock on the real clock and pauses until it is killed; catching
    // everything and calling _exit keeps it from returning into the test runner or running the
    // parent's cleanup.
    if (writer == 0) {
        try {
            MigrationLock("core").withLock(10s, [] {
                for (;;)
                    ::pause();
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    auto holderText = [&] {
        std::ifstream file(lockFile());
        std::string text;
        std::getline(file, text);
        return text;
    };
    // Waits up to 500 × 10 ms = 5 s for the child to have written its pid.
    for (int i = 0; i < 500 && holderText() != std::to_string(writer); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(holderText(), std::to_string(writer));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);

    // The killed child's file is only moments old, far below the lifetime, yet it is taken with no
    // wait: a holder whose pid no longer runs counts as stale at once.
    FakeTime time;
    bool ran = false;
    MigrationLock("core", time.waiting()).withLock(10s, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(time.waited(), 0ms);
    EXPECT_FALSE(std::filesystem::exists(lockFile()));

    // A live holder in another process is waited for; gone, its file is taken at once.
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // This child only pauses, so its pid stays alive until it is killed below.
    if (holder == 0) {
        ::pause();
        ::_exit(0);
    }
    // A fresh file naming the live child is neither dead nor old, so the 2 s limit runs out.
    placeLockFile(0s, std::to_string(holder));
    FakeTime waiting;
    EXPECT_EQ(expectSarvoError([&] { MigrationLock("core", waiting.waiting()).withLock(2s, [] {}); }),
              SarvoError::lockTimeout("core.lock"));
    EXPECT_GE(waiting.waited(), 2s);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Once the child is killed and reaped by waitpid, its pid names no process, so the same file
    // is taken without waiting.
    FakeTime after;
    MigrationLock("core", after.waiting()).withLock(2s, [] {});
    EXPECT_EQ(after.waited(), 0ms);

    // A holder that cannot be checked keeps the lifetime rule.
    for (const std::string content : {"12ab", "0", "-1", "99999999999999999999", "12 34"}) {
        // Each content is aged 1 s and the limit is 1 s, so the file reaches only 2 s, well below
        // the lifetime, and the wait ends in lockTimeout.
        placeLockFile(1s, content);
        FakeTime unchecked;
        EXPECT_EQ(expectSarvoError([&] { MigrationLock("core", unchecked.waiting()).withLock(1s, [] {}); }),
                  SarvoError::lockTimeout("core.lock"))
            << content;
        std::filesystem::remove(lockFile());
    }
}

TEST_F(WriterLock, AFileWithoutAPidIsStaleAfterAShortGraceAndPidsMayHaveSpaceAround) {
    // A writer killed between creating the file and writing its pid leaves it empty.
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // The child exits at once and is reaped, which gives the pid of a process that has ended.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string live = std::to_string(::getpid());
    const std::string dead = std::to_string(gone);

    struct Case {
        std::string content;
        std::chrono::seconds age;
        bool obtained;
        std::chrono::milliseconds waitedAtLeast;
        std::chrono::milliseconds waitedAtMost;
    };
    // Empty or blank files are taken at once when 2 s old but only after about 1 s when new, so
    // their grace is about a second. Dead pids are taken at once even with spaces or CRLF around
    // them. A live pid padded with tab, space or newline is still recognised, and the lock waits
    // for it the whole 5 s.
    const Case cases[] = {
        {"", 2s, true, 0ms, 0ms},
        {" \n", 2s, true, 0ms, 0ms},
        {"", 0s, true, 980ms, 1100ms}, // its writer may still be about to write its pid
        {dead + "\n", 0s, true, 0ms, 0ms},
        {" " + dead + " \r\n", 0s, true, 0ms, 0ms},
        {live, 2s, false, 5000ms, 5040ms},
        {live + "\n", 2s, false, 5000ms, 5040ms},
        {"\t" + live + " \n", 2s, false, 5000ms, 5040ms},
    };
    for (const auto& c : cases) {
        placeLockFile(c.age, c.content);
        FakeTime time;
        MigrationLock lock("core", time.waiting());
        bool ran = false;
        if (c.obtained) {
            lock.withLock(5s, [&] { ran = true; });
        } else {
            EXPECT_EQ(expectSarvoError([&] { lock.withLock(5s, [&] { ran = true; }); }),
                      SarvoError::lockTimeout("core.lock"));
        }
        EXPECT_EQ(ran, c.obtained) << ::testing::PrintToString(c.content);
        EXPECT_GE(time.waited(), c.waitedAtLeast) << ::testing::PrintToString(c.content);
        EXPECT_LE(time.waited(), c.waitedAtMost) << ::testing::PrintToString(c.content);
        EXPECT_EQ(std::filesystem::exists(lockFile()), !c.obtained) << ::testing::PrintToString(c.content);
        std::filesystem::remove(lockFile());
    }
}

TEST_F(WriterLock, FailsWithoutAFolderOrOnTheReaderSide) {
    FakeTime time;
    // The container now points at a folder that does not exist, so the lock file cannot be made;
    // withLock keeps retrying until the 2 s limit instead of failing at once.
    SarvoContainer::setOverrideURL(container / "missing");
    MigrationLock lock("core", time.waiting());
    EXPECT_EQ(expectSarvoError([&] { lock.withLock(2s, [] {}); }), SarvoError::lockTimeout("core.lock"));
    EXPECT_GE(time.waited(), 2s);

    // Built from a database path and a lifetime, this lock has no writer lock file: withLock
    // refuses with storeUnavailable before the body can run.
    MigrationLock reader(container / "core.sqlite", 30s);
    EXPECT_EQ(expectSarvoError([&] { reader.withLock(10s, [] { FAIL() << "must not run"; }); }),
              SarvoError::storeUnavailable("MigrationLock: kein Writer-Lock konfiguriert"));
}

TEST_F(WriterLock, IsNotReentrant) {
    MigrationLock lock("core");
    FakeTime time;
    MigrationLock second("core", time.waiting());
    // While the first instance holds core.lock, a second one in the same process sees its own live
    // pid and waits out 500 ms to lockTimeout; once the first releases it, the second obtains the
    // lock.
    lock.withLock(1s, [&] {
        EXPECT_EQ(expectSarvoError([&] { second.withLock(500ms, [] {}); }), SarvoError::lockTimeout("core.lock"));
    });
    second.withLock(500ms, [] {});
}

TEST_F(WriterLock, MigrationMarkerIsWaitedForUntilItIsGoneOrOld) {
    auto database = container / "vamo.projection.sqlite";
    // The marker is the database path with .migrating appended.
    auto marker = container / "vamo.projection.sqlite.migrating";
    FakeTime time;
    // The 30 s given here is the age after which a marker counts as left behind.
    MigrationLock reader(database, 30s, time.waiting());

    // With no marker it returns true without waiting.
    EXPECT_TRUE(reader.waitForMigration(5s));
    EXPECT_EQ(time.waited(), 0ms);

    std::ofstream(marker) << "4711";
    // With a marker and a zero limit it returns false at once; with 5 s it waits the whole limit
    // and still returns false.
    EXPECT_FALSE(reader.waitForMigration(0s));
    EXPECT_EQ(time.waited(), 0ms);
    EXPECT_FALSE(reader.waitForMigration(5s));
    EXPECT_GE(time.waited(), 5s);

    // Once aged past the 30 s lifetime, the marker no longer holds readers back.
    ageFile(marker, 31s);
    EXPECT_TRUE(reader.waitForMigration(5s));
    EXPECT_TRUE(std::filesystem::exists(marker)); // a waiter never removes it
}

TEST(BusyRetry, RetriesBusyAndLockedButNothingElse) {
    struct Case {
        const char* name;
        int failures; // attempts that fail before one succeeds
        int code;
        int expectedRuns;
        bool throws;
    };
    // Busy and locked codes, extended ones included, are retried up to five attempts: busy four
    // times succeeds on the fifth run, and locked five times fails on the fifth. Constraint and
    // read-only errors end after the first run.
    const Case cases[] = {
        {"busy four times", 4, SQLITE_BUSY, 5, false},
        {"locked five times", 5, SQLITE_LOCKED, 5, true},
        {"busy snapshot", 2, SQLITE_BUSY_SNAPSHOT, 3, false},
        {"locked shared cache", 5, SQLITE_LOCKED_SHAREDCACHE, 5, true},
        {"constraint", 1, SQLITE_CONSTRAINT_UNIQUE, 1, true},
        {"read-only", 1, SQLITE_READONLY, 1, true},
    };
    for (const auto& c : cases) {
        sql::DatabaseQueue db;
        db.write([](sql::Connection& conn) { conn.execute("CREATE TABLE t (a INTEGER)"); });
        FakeTime time;
        int runs = 0;
        // The body inserts a row before it fails, so the row count below shows whether failed
        // attempts were rolled back.
        auto body = [&](sql::Connection& conn) {
            ++runs;
            conn.execute("INSERT INTO t VALUES (?)", {runs});
            if (runs <= c.failures) throw sql::SqlError(c.code, "injected");
        };
        // Only the waiting is injected; the other policy fields keep their defaults.
        BusyRetryPolicy policy{.waiting = time.waiting()};
        if (c.throws) {
            auto error = ledra::testing::expectSqlError([&] { writeWithBusyRetry(db, body, policy); });
            EXPECT_EQ(error.extendedCode(), c.code) << c.name;
        } else {
            writeWithBusyRetry(db, body, policy);
        }
        EXPECT_EQ(runs, c.expectedRuns) << c.name;
        // Every pause is 50 ms and follows each retried failure, the last one included.
        const int retried =
            c.code == SQLITE_CONSTRAINT_UNIQUE || c.code == SQLITE_READONLY ? 0 : std::min(c.failures, 5);
        // Worked: busy four times gives 4 × 50 = 200 ms, locked five times gives 5 × 50 = 250 ms,
        // and the codes that are not retried give 0 ms.
        EXPECT_EQ(time.waited(), std::chrono::milliseconds(50 * retried)) << c.name;
        // Failed attempts were rolled back; only a committed one left its row.
        auto rows = db.read([](sql::Connection& conn) { return *conn.fetchValue<int64_t>("SELECT count(*) FROM t"); });
        EXPECT_EQ(rows, c.throws ? 0 : 1) << c.name;
    }

    sql::DatabaseQueue db;
    int runs = 0;
    // With the default policy, an exception that is not an SqlError passes through after one run,
    // without retry.
    EXPECT_THROW(writeWithBusyRetry(db,
                                    [&](sql::Connection&) {
                                        ++runs;
                                        throw std::runtime_error("not sql");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(runs, 1);
}

TEST_F(WriterLock, OpeningAStoreMarksTheMigrationAndLeavesNoMarker) {
    auto database = container / "x.sqlite";
    auto marker = container / "x.sqlite.migrating";
    sql::Migrator migrator;
    std::string markerDuringMigration;
    // The migration reads the marker while it runs, showing that the marker exists during
    // migration and holds this process's pid.
    migrator.registerMigration("m1", [&](sql::Connection& c) {
        markerDuringMigration = readFile(marker);
        c.execute("CREATE TABLE t (a INTEGER)");
    });
    auto pool = openStorePool(database, migrator);
    EXPECT_EQ(markerDuringMigration, std::to_string(::getpid()));
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Closes the first pool before the same file is opened again.
    pool.reset();

    sql::Migrator failing;
    failing.registerMigration("m1", [](sql::Connection&) {});
    // broken creates table t, which m1 of the first migrator already made in this file, so opening
    // raises an SqlError; the marker must still be gone afterwards.
    failing.registerMigration("broken", [](sql::Connection& c) { c.execute("CREATE TABLE t (a INTEGER)"); });
    ledra::testing::expectSqlError([&] { openStorePool(database, failing); });
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A reader that finds the new database file must also find the marker: the marker is
// written before the file is created, and goes again when the file cannot be opened.
TEST_F(WriterLock, TheMarkerIsThereBeforeANewDatabaseFile) {
    // The folder must exist before the watch is added, so that the watch sees every file
    // openStorePool creates.
    std::filesystem::create_directories(container);
    // Non-blocking, so read returns an error once the queued events are drained and the loop below
    // ends.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, container.c_str(), IN_CREATE), 0);
    sql::Migrator migrator;
    migrator.registerMigration("m1", [](sql::Connection& c) { c.execute("CREATE TABLE t (a INTEGER)"); });
    openStorePool(container / "x.sqlite", migrator);

    std::vector<std::string> created;
    // Aligned for inotify_event, so the cast below reads properly aligned headers.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) created.emplace_back(event->name);
            // Each event is a fixed header followed by len bytes of name, padding included, so
            // this steps to the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    const auto first = [&](const std::string& name) { return std::find(created.begin(), created.end(), name); };
    ASSERT_NE(first("x.sqlite"), created.end());
    // first returns the earliest occurrence; a missing marker gives end(), which fails the
    // comparison.
    EXPECT_LT(first("x.sqlite.migrating"), first("x.sqlite"));

    // A database that cannot be opened (a folder in its place) leaves no marker.
    std::filesystem::create_directories(container / "y.sqlite");
    // A folder named like the database makes opening fail, and the marker written before that
    // attempt must be removed again.
    EXPECT_ANY_THROW(openStorePool(container / "y.sqlite", migrator));
    EXPECT_FALSE(std::filesystem::exists(container / "y.sqlite.migrating"));
}
