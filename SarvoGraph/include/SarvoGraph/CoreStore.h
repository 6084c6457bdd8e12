// Write access to the suite's core database (directory, edges, event log, action
// registry) under the cross-process writer lock, and the read of the event log.
#pragma once

#include "SarvoGraph/DirectoryRecords.h"
#include "SarvoGraph/GraphRecords.h"
#include "SarvoGraph/MigrationLock.h"
#include "SarvoGraph/URN.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace ledra::graph {

struct CoreStoreOptions {
    std::chrono::milliseconds lockTimeout{10000};
    BusyRetryPolicy busyRetry{};
    // Time stamps of appended events and the lock's clock and pauses.
    Waiting waiting{};
};

// One page of the event log.
struct EventPage {
    // The readable events, ascending by seq.
    std::vector<Event> events;
    // The highest seq read, including rows left out as unreadable; the cursor when
    // no row was read. A follower moves its cursor here, not to the last event.
    int64_t scannedThroughSeq = 0;
    // Rows read, readable or not; fewer than the limit means the log is exhausted.
    int64_t rowCount = 0;
};

// The migrations "core-v1" and "core-v2" of the core database.
sql::Migrator coreMigrator();

// Thread-safe; each write takes core.lock (10 s; not inside withWriterLock) and runs
// as one transaction with busy retry; every failure is thrown and leaves the database
// unchanged.
class CoreStore {
public:
    // Opens and migrates "core.sqlite" in the suite container, creating the folder
    // (0700); throws SarvoError::containerUnavailable, FileError or sql::SqlError.
    explicit CoreStore(CoreStoreOptions options = {});
    ~CoreStore();
    CoreStore(const CoreStore&) = delete;
    CoreStore& operator=(const CoreStore&) = delete;

    // The core database file.
    const std::filesystem::path& url() const { return url_; }
    // The writer lock core.lock that every write takes.
    const MigrationLock& lock() const { return lock_; }
    // The store's pool, for reads this store does not offer; writes belong to the store.
    sql::DatabasePool& pool() { return *pool_; }

    // Insert, or update every column but createdAt of the row with the same id.
    void upsert(const Contact& contact);
    void upsert(const Organization& organization);
    void upsert(const Engagement& engagement);
    // Insert, or update only propsJSON of the edge with the same (from, to, type).
    void upsert(const Edge& edge);
    // Removes the edge if there is one.
    void deleteEdge(const URN& from, const URN& to, EdgeType type);
    // All of the list or none of it.
    void registerActions(const std::vector<ActionDescriptor>& actions);
    // Appends an event stamped now and returns its seq.
    int64_t appendEvent(std::string_view type, const URN& urn, std::string_view payloadJSON, App app);
    // Up to `limit` rows with seq above `after` (negative limit: all); throws
    // SarvoError::eventGap when `after` lies below the stored minSeq.
    EventPage events(int64_t after, int64_t limit);
    // Copies the write-ahead log into the database and truncates it, under the lock.
    void checkpoint();

    // Holds core.lock (taken within `timeout`) while `body` runs: the writes that the
    // body makes through this store on the calling thread take no lock of their own
    // meanwhile, each still one transaction with busy retry; other threads' writes
    // wait for the lock as usual. For a run of writes that would otherwise take and
    // drop the lock each: the body must end far inside MigrationLock::writerLifetime,
    // after which other writers take the lock as stale, and should leave other writers
    // a turn between holds. Throws SarvoError::lockTimeout without running the body;
    // not reentrant.
    void withWriterLock(std::chrono::milliseconds timeout, const std::function<void()>& body);
    // Runs `body` as one transaction: the writes that the body makes through this store
    // on the calling thread join it and commit together, or none of them when the body
    // or the commit throws (the error is rethrown). Takes core.lock for it like a single
    // write, unless the thread holds it through withWriterLock. A busy database runs the
    // body again from the start, so it must be repeatable (state it keeps outside the
    // database changes only after the transaction committed). The body must not read or
    // write this store's pool directly; not reentrant.
    void transaction(const std::function<void()>& body);

private:
    void write(const std::function<void(sql::Connection&)>& body);
    // Runs body under core.lock, or at once when this thread holds it already.
    void underLock(std::chrono::milliseconds timeout, const std::function<void()>& body);

    CoreStoreOptions options_;
    std::filesystem::path url_;
    MigrationLock lock_;
    std::unique_ptr<sql::DatabasePool> pool_;
    // The thread inside withWriterLock, if any.
    std::atomic<std::thread::id> holder_{};
    // The thread inside transaction(), if any, and the connection of its transaction
    // (used by that thread only).
    std::atomic<std::thread::id> transactionThread_{};
    sql::Connection* transactionConnection_ = nullptr;
};

} // namespace ledra::graph
