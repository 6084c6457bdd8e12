// The writer lock file of the core database, the migration marker beside every
// suite database, the busy retry of core writes and the opening of a store database.
#pragma once

#include "Platform/Sql.h"
#include "Platform/Time.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ledra::graph {

// The clock and the pause that every wait of the suite graph uses; tests swap
// both (a fixed clock that the pause moves forward) so waits take no real time.
struct Waiting {
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::function<void(std::chrono::milliseconds)> sleep{}; // empty: sleep the thread

    TimePoint now() const { return clock->now(); }
    void pause(std::chrono::milliseconds duration) const;
};

class MigrationLock {
public:
    static constexpr std::chrono::seconds writerLifetime{30};
    static constexpr std::chrono::milliseconds pollInterval{20};
    // A lock file that names no pid (empty or unreadable) is taken for the remains
    // of a writer that died before writing its pid once it is older than this.
    static constexpr std::chrono::seconds unwrittenGrace{1};

    // Writer side: the lock file `name`.lock in the suite container, lifetime 30 s;
    // throws SarvoError::containerUnavailable.
    explicit MigrationLock(const std::string& name, Waiting waiting = {});
    // Reader side: the marker `databaseURL`.migrating with the given lifetime.
    MigrationLock(const std::filesystem::path& databaseURL, std::chrono::milliseconds ttl, Waiting waiting = {});

    const std::optional<std::filesystem::path>& lockURL() const { return lockURL_; }
    const std::optional<std::filesystem::path>& markerURL() const { return markerURL_; }
    std::chrono::milliseconds ttl() const { return ttl_; }

    // Runs body while holding the lock file (created exclusively, holding our pid;
    // a file whose pid names no process on this machine, one without a pid older
    // than unwrittenGrace, or any older than ttl, is removed as stale) and removes
    // it afterwards; throws
    // SarvoError::lockTimeout when not obtained within `timeout` and
    // SarvoError::storeUnavailable on the reader side. Not reentrant.
    void withLock(std::chrono::milliseconds timeout, const std::function<void()>& body) const;

    // True when no marker younger than ttl exists, at once or within `timeout`.
    bool waitForMigration(std::chrono::milliseconds timeout) const;

private:
    std::optional<std::filesystem::path> lockURL_;
    std::optional<std::filesystem::path> markerURL_;
    std::chrono::milliseconds ttl_;
    Waiting waiting_;
};

// How often and how far apart a core write is tried again on SQLITE_BUSY or SQLITE_LOCKED.
struct BusyRetryPolicy {
    int attempts = 5;
    std::chrono::milliseconds pause{50};
    Waiting waiting{};
};

// Runs body in one write transaction of `pool`, again (after a pause, up to the
// policy's attempts) when it fails with a primary result code of busy or locked;
// any other error is rethrown at once, the last busy one after the last attempt.
void writeWithBusyRetry(sql::DatabaseWriter& pool, const std::function<void(sql::Connection&)>& body,
                        const BusyRetryPolicy& policy = {});

// Every store connection waits this long for another connection's lock.
inline constexpr std::chrono::milliseconds storeBusyTimeout{5000};

// Sets the busy timeout of one connection.
void setBusyTimeout(sql::Connection& connection, std::chrono::milliseconds timeout = storeBusyTimeout);

// Writes the marker `path`.migrating, opens (creating when missing) the database as a
// write-ahead-log pool with a 5 s busy timeout, runs the pending migrations (each once,
// even when several processes open a new file at once) and removes the marker again;
// rethrows opening and migration errors, after removing the marker.
std::unique_ptr<sql::DatabasePool> openStorePool(const std::filesystem::path& path, const sql::Migrator& migrator);

// Waits up to `wait` for the database's marker (stale after `ttl`) and opens the
// database read-only; nothing when the file is missing or no migration is recorded in
// it yet, so a store that is being created reads as empty. Rethrows opening errors.
std::unique_ptr<sql::DatabasePool> openStoreForReading(const std::filesystem::path& path,
                                                       std::chrono::milliseconds ttl, std::chrono::milliseconds wait,
                                                       const Waiting& waiting = {});

} // namespace ledra::graph
