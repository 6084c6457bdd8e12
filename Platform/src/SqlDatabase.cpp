// Read accesses and write transactions: the connection pool, the in-memory queue
// and the migration list.
#include "Platform/Sql.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

namespace ledra::sql {

namespace {

// IMMEDIATE takes the write lock at BEGIN, so a busy error surfaces there, before the body has
// done any work.
constexpr const char* beginImmediate = "BEGIN IMMEDIATE TRANSACTION";
// DEFERRED takes no lock until the first read, which acquireSnapshot then forces.
constexpr const char* beginDeferred = "BEGIN DEFERRED TRANSACTION";
constexpr const char* commit = "COMMIT TRANSACTION";
constexpr const char* rollback = "ROLLBACK TRANSACTION";
// Reading the schema table starts the read transaction's snapshot at once.
constexpr const char* acquireSnapshot = "SELECT rootpage FROM sqlite_master LIMIT 1";
// Reading the schema makes the connection actually open and read the file, so lock and format
// errors appear during pool setup.
constexpr const char* probe = "SELECT count(*) FROM sqlite_master";

// The databases the current thread is accessing, to refuse nested accesses
// (which would deadlock on the writer or read a snapshot that misses the
// writes of the enclosing transaction).
thread_local std::vector<const void*> activeAccesses;

// Records the database object's address on this thread for one access. A second access to the same
// database from inside the first is refused before any lock is taken.
class AccessGuard {
public:
    explicit AccessGuard(const void* database) : database_(database) {
        if (std::find(activeAccesses.begin(), activeAccesses.end(), database) != activeAccesses.end()) {
            throw SqlError(ResultCode::misuse, "Database methods are not reentrant");
        }
        activeAccesses.push_back(database);
    }
    // Removes one matching entry, so leaving an access unmarks only that database.
    ~AccessGuard() {
        auto it = std::find(activeAccesses.begin(), activeAccesses.end(), database_);
        if (it != activeAccesses.end()) activeAccesses.erase(it);
    }
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

private:
    const void* database_;
};

// Does nothing outside a transaction and swallows any rollback error.
void rollbackQuietly(Connection& connection) noexcept {
    if (!connection.isInTransaction()) return;
    try {
        connection.execute(rollback);
    } catch (...) {
        // The original error is what the caller needs to see.
    }
}

// The body may end the transaction itself, so commit runs only if one is still open. Any
// exception, including a failed commit, rolls back and is rethrown.
void runTransaction(Connection& connection, const char* begin, bool acquire,
                    const std::function<void(Connection&)>& body) {
    connection.cached(begin).execute();
    try {
        if (acquire) connection.cached(acquireSnapshot).execute();
        body(connection);
        if (connection.isInTransaction()) connection.cached(commit).execute();
    } catch (...) {
        rollbackQuietly(connection);
        throw;
    }
}

// Runs the body with no transaction around it. A transaction the body leaves open counts as
// misuse: it is rolled back and an error is thrown.
void runExclusive(Connection& connection, const std::function<void(Connection&)>& body) {
    try {
        body(connection);
    } catch (...) {
        rollbackQuietly(connection);
        throw;
    }
    if (connection.isInTransaction()) {
        rollbackQuietly(connection);
        throw SqlError(ResultCode::misuse, "a transaction was left open and has been rolled back");
    }
}

// Creates a missing database file with the given mode, whatever the umask, so
// that SQLite (which gives its side files the mode of the database file) never
// creates a world-readable file.
void createPrivateFile(const std::filesystem::path& path, mode_t mode) {
    // O_EXCL leaves an existing file and its mode untouched, returning on EEXIST.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw SqlError(SQLITE_CANTOPEN, "unable to open database file " + path.string() + ": " + std::strerror(errno));
    }
    // open applies the umask to mode, so fchmod sets the exact bits on the new file.
    int rc = ::fchmod(fd, mode);
    // errno is saved first because close may overwrite it.
    int savedErrno = errno;
    ::close(fd);
    if (rc != 0) {
        throw SqlError(SQLITE_CANTOPEN,
                       "unable to set the mode of database file " + path.string() + ": " + std::strerror(savedErrno));
    }
}

} // namespace

// MARK: DatabasePool

struct DatabasePool::State {
    std::filesystem::path path;
    PoolOptions options;

    // Serializes writeAccess and exclusiveAccess within this process and guards writer.
    std::mutex writerMutex;
    std::unique_ptr<Connection> writer;

    // Guards idleReaders and readerCount. readerAvailable is notified whenever a reader returns or
    // an open fails.
    std::mutex readersMutex;
    std::condition_variable readerAvailable;
    std::vector<std::unique_ptr<Connection>> idleReaders;
    // Counts reader connections that are open, whether idle or checked out. It never exceeds
    // max(1, maximumReaderCount).
    int readerCount = 0;

    std::unique_ptr<Connection> openReader() {
        auto connection =
            std::make_unique<Connection>(path.string(), options.readOnly ? OpenMode::readOnly : OpenMode::readWrite);
        connection->execute("PRAGMA foreign_keys = ON");
        // A reader of a writable pool must not write behind the writer's back.
        if (!options.readOnly) connection->execute("PRAGMA query_only = 1");
        return connection;
    }

    std::unique_ptr<Connection> checkOutReader() {
        std::unique_lock lock(readersMutex);
        for (;;) {
            if (!idleReaders.empty()) {
                auto connection = std::move(idleReaders.back());
                idleReaders.pop_back();
                return connection;
            }
            // The slot is counted before unlocking, so other threads see it while the slow open
            // runs outside the lock. On failure the slot is released and one waiter is woken to
            // try again.
            if (readerCount < std::max(1, options.maximumReaderCount)) {
                ++readerCount;
                lock.unlock();
                try {
                    return openReader();
                } catch (...) {
                    lock.lock();
                    --readerCount;
                    readerAvailable.notify_one();
                    throw;
                }
            }
            readerAvailable.wait(lock);
        }
    }

    // Called with writerMutex held.
    Connection& writerConnection() {
        // writer is null only in a read-only pool, where the first connection went to the readers.
        // Reopening it gives a read-only connection.
        if (!writer) writer = openReader();
        return *writer;
    }

    void checkIn(std::unique_ptr<Connection> connection) {
        std::lock_guard lock(readersMutex);
        idleReaders.push_back(std::move(connection));
        readerAvailable.notify_one();
    }
};

DatabasePool::DatabasePool(const std::filesystem::path& path, PoolOptions options) : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->options = std::move(options);
    const PoolOptions& opts = state_->options;

    // The file is created before SQLite touches it, so SQLite never creates it with umask
    // permissions.
    if (!opts.readOnly) createPrivateFile(path, opts.fileMode);
    state_->writer =
        std::make_unique<Connection>(path.string(), opts.readOnly ? OpenMode::readOnly : OpenMode::readWrite);
    Connection& writer = *state_->writer;
    writer.execute("PRAGMA foreign_keys = ON");
    // Switching to WAL and the probe read can meet busy locks from other processes, so they retry
    // under openRetry.
    opts.openRetry.run([&] {
        if (!opts.readOnly) {
            auto mode = writer.fetchValue<std::string>("PRAGMA journal_mode = WAL");
            if (!mode || *mode != "wal") {
                throw SqlError(ResultCode::error,
                               "could not switch to write-ahead-log mode (journal mode is " + mode.value_or("unknown")
                                   + ")",
                               "PRAGMA journal_mode = WAL");
            }
            writer.execute("PRAGMA synchronous = NORMAL");
        }
        writer.execute(probe);
    });
    if (opts.readOnly) {
        // Nothing writes through a read-only pool: the probed connection serves the
        // first read, and the writer (whose writes fail as read-only) opens on demand.
        state_->idleReaders.push_back(std::move(state_->writer));
        // The moved connection counts as one open reader toward the maximum.
        state_->readerCount = 1;
    }
}

DatabasePool::~DatabasePool() = default;

const std::filesystem::path& DatabasePool::path() const noexcept { return state_->path; }

bool DatabasePool::isReadOnly() const noexcept { return state_->options.readOnly; }

// Runs the body in a deferred transaction whose snapshot starts at once. The reader returns to the
// pool on success and on failure alike.
void DatabasePool::readAccess(const std::function<void(Connection&)>& body) {
    AccessGuard guard(this);
    auto connection = state_->checkOutReader();
    try {
        runTransaction(*connection, beginDeferred, true, body);
    } catch (...) {
        state_->checkIn(std::move(connection));
        throw;
    }
    state_->checkIn(std::move(connection));
}

void DatabasePool::writeAccess(const std::function<void(Connection&)>& body) {
    AccessGuard guard(this);
    std::lock_guard lock(state_->writerMutex);
    // The mutex orders writers in this process, and BEGIN IMMEDIATE orders them against other
    // processes.
    runTransaction(state_->writerConnection(), beginImmediate, false, body);
}

void DatabasePool::exclusiveAccess(const std::function<void(Connection&)>& body) {
    AccessGuard guard(this);
    std::lock_guard lock(state_->writerMutex);
    runExclusive(state_->writerConnection(), body);
}

// MARK: DatabaseQueue

struct DatabaseQueue::State {
    std::mutex mutex;
    // A single in-memory connection that serves reads and writes alike, one caller at a time under
    // mutex.
    Connection connection{Connection::inMemoryPath, OpenMode::readWriteCreate};
};

DatabaseQueue::DatabaseQueue() : state_(std::make_unique<State>()) {
    state_->connection.execute("PRAGMA foreign_keys = ON");
}

DatabaseQueue::~DatabaseQueue() = default;

void DatabaseQueue::readAccess(const std::function<void(Connection&)>& body) {
    AccessGuard guard(this);
    std::lock_guard lock(state_->mutex);
    Connection& connection = state_->connection;
    // query_only makes writes inside a read fail. It is switched off again on both paths, with
    // errors swallowed on the failure path so the body's error is the one thrown.
    connection.execute("PRAGMA query_only = 1");
    try {
        runTransaction(connection, beginDeferred, false, body);
    } catch (...) {
        try {
            connection.execute("PRAGMA query_only = 0");
        } catch (...) {
        }
        throw;
    }
    connection.execute("PRAGMA query_only = 0");
}

void DatabaseQueue::writeAccess(const std::function<void(Connection&)>& body) {
    AccessGuard guard(this);
    std::lock_guard lock(state_->mutex);
    runTransaction(state_->connection, beginImmediate, false, body);
}

void DatabaseQueue::exclusiveAccess(const std::function<void(Connection&)>& body) {
    AccessGuard guard(this);
    std::lock_guard lock(state_->mutex);
    runExclusive(state_->connection, body);
}

// MARK: Migrator

namespace {

// Reports only the first violation. foreign_key_check returns a NULL rowid for tables without
// rowid, hence the fallback text.
void checkForeignKeys(Connection& connection) {
    const char* check = "PRAGMA foreign_key_check";
    auto violation = connection.fetchOne(check);
    if (!violation) return;
    std::string table = violation->isNull("table") ? "?" : violation->get<std::string>("table");
    std::string parent = violation->isNull("parent") ? "?" : violation->get<std::string>("parent");
    std::string where = violation->isNull("rowid") ? std::string("a row without rowid")
                                                   : "rowid " + std::to_string(violation->get<std::int64_t>("rowid"));
    throw SqlError(SQLITE_CONSTRAINT_FOREIGNKEY,
                   "FOREIGN KEY constraint violation - from " + table + " to " + parent + ", in " + where, check);
}

bool migrationTableExists(Connection& connection) {
    return connection.fetchOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {Migrator::tableName})
        .has_value();
}

} // namespace

// Registration order is the order migrate applies them. A repeated identifier throws before the
// list changes.
void Migrator::registerMigration(std::string identifier, Migration migration) {
    for (const auto& entry : migrations_) {
        if (entry.first == identifier) throw std::invalid_argument("migration registered twice: " + identifier);
    }
    migrations_.emplace_back(std::move(identifier), std::move(migration));
}

std::vector<std::string> Migrator::identifiers() const {
    std::vector<std::string> result;
    for (const auto& entry : migrations_)
        result.push_back(entry.first);
    return result;
}

// Returns identifiers in insertion order, or an empty list when the table does not exist yet.
std::vector<std::string> Migrator::appliedIdentifiers(Connection& connection) {
    std::vector<std::string> result;
    if (!migrationTableExists(connection)) return result;
    for (const Row& row : connection.fetchAll(std::string("SELECT identifier FROM ") + tableName + " ORDER BY rowid")) {
        result.push_back(row.get<std::string>("identifier"));
    }
    return result;
}

// Keeps registration order and drops recorded identifiers that are not registered.
std::vector<std::string> Migrator::appliedMigrations(Connection& connection) const {
    auto recorded = appliedIdentifiers(connection);
    std::set<std::string> applied(recorded.begin(), recorded.end());
    std::vector<std::string> result;
    for (const auto& entry : migrations_) {
        if (applied.count(entry.first)) result.push_back(entry.first);
    }
    return result;
}

std::vector<std::string> Migrator::appliedMigrations(DatabaseReader& reader) const {
    return reader.read([&](Connection& connection) { return appliedMigrations(connection); });
}

bool Migrator::hasCompletedMigrations(DatabaseReader& reader) const {
    // Compares counts, which works because appliedMigrations returns only registered identifiers,
    // each at most once.
    return appliedMigrations(reader).size() == migrations_.size();
}

void Migrator::migrate(DatabaseWriter& writer) const {
    std::set<std::string> applied;
    // Reads the applied set outside a transaction and retries while the database is busy.
    busyRetry_.run([&] {
        auto recorded = writer.writeWithoutTransaction([](Connection& c) { return appliedIdentifiers(c); });
        applied = std::set<std::string>(recorded.begin(), recorded.end());
    });

    for (const auto& [identifier, body] : migrations_) {
        if (applied.count(identifier)) continue;
        // Each migration gets its own transaction and its own retry, so a failure keeps the
        // migrations already committed.
        busyRetry_.run([&, &identifier = identifier, &body = body] {
            writer.writeWithoutTransaction([&](Connection& c) {
                c.execute("PRAGMA foreign_keys = OFF");
                struct ForeignKeysBackOn {
                    Connection& connection;
                    ~ForeignKeysBackOn() {
                        try {
                            connection.execute("PRAGMA foreign_keys = ON");
                        } catch (...) {
                        }
                    }
                } restore{c};

                c.execute(beginImmediate);
                try {
                    c.execute(std::string("CREATE TABLE IF NOT EXISTS ") + tableName
                              + " (identifier TEXT NOT NULL PRIMARY KEY)");
                    // Another process may have applied it since the list was read.
                    auto recorded = appliedIdentifiers(c);
                    if (std::find(recorded.begin(), recorded.end(), identifier) == recorded.end()) {
                        body(c);
                        c.execute(std::string("INSERT INTO ") + tableName + " (identifier) VALUES (?)", {identifier});
                        // Checked before COMMIT because the keys were off during the body. A
                        // violation rolls back both the migration and its record.
                        checkForeignKeys(c);
                    }
                    c.execute(commit);
                } catch (...) {
                    rollbackQuietly(c);
                    throw;
                }
            });
        });
    }
}

} // namespace ledra::sql
