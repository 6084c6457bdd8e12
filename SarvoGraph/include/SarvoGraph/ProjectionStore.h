// Write access to one application's projection database: the nodes and their
// FTS5 index. Only the owning application writes it, without a lock.
#pragma once

#include "Platform/Sql.h"
#include "SarvoGraph/GraphRecords.h"
#include "SarvoGraph/URN.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ledra::graph {

// The migration "proj-v1" of a projection database.
sql::Migrator projectionMigrator();

// Thread-safe; each write is one transaction (no retry beyond the 5 s busy
// timeout; inside transaction() the body's) and every failure is thrown after the
// transaction was rolled back.
class ProjectionStore {
public:
    // Opens and migrates the application's projection file in the suite container,
    // creating the folder (0700); throws SarvoError::containerUnavailable,
    // FileError or sql::SqlError.
    explicit ProjectionStore(App app);
    ~ProjectionStore();
    ProjectionStore(const ProjectionStore&) = delete;
    ProjectionStore& operator=(const ProjectionStore&) = delete;

    // The owning application.
    App app() const { return app_; }
    // The projection database file.
    const std::filesystem::path& url() const { return url_; }
    // The store's pool, for reads this store does not offer; writes belong to the store.
    sql::DatabasePool& pool() { return *pool_; }

    // Insert, or update every column of the node with the same URN (its rowid stays).
    void upsert(const Node& node);
    // Removes the node if there is one.
    void remove(const URN& urn);
    // Replaces every node by the list, all or nothing.
    void replaceAll(const std::vector<Node>& nodes);
    // Copies the write-ahead log into the database and truncates it.
    void checkpoint();
    // Runs `body` as one transaction: the writes that the body makes through this store
    // on the calling thread join it and commit together, or none of them when the body
    // or the commit throws (the error is rethrown). The body must not read or write this
    // store's pool directly; not reentrant.
    void transaction(const std::function<void()>& body);

private:
    void write(const std::function<void(sql::Connection&)>& body);

    App app_;
    std::filesystem::path url_;
    std::unique_ptr<sql::DatabasePool> pool_;
    // The thread inside transaction(), if any, and the connection of its transaction
    // (used by that thread only).
    std::atomic<std::thread::id> transactionThread_{};
    sql::Connection* transactionConnection_ = nullptr;
};

} // namespace ledra::graph
