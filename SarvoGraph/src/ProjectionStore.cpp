/*
 * Keeps one app's projection database: a nodes table keyed by URN, with an FTS5 index over its
 * search text that triggers keep in step. The constructor resolves the per-app file, creates its
 * folder and opens a pool that runs the proj-v1 migration. Writes go through write(), which joins
 * a running transaction() on the same thread by reusing the connection that transaction()
 * publishes for the length of its body. upsert, remove and replaceAll all use that path, and
 * checkpoint truncates the write-ahead log outside any transaction.
 */
#include "SarvoGraph/ProjectionStore.h"

#include "SarvoGraph/MigrationLock.h"
#include "SarvoGraph/Sarvo.h"

#include "Platform/Files.h"

#include "RowReading.h"

namespace ledra::graph {

namespace {

// The update trigger must first send the 'delete' command with the old text before adding the new
// text, or the index would keep the old terms.
constexpr const char* projV1 = R"SQL(
CREATE TABLE nodes (
  rowid INTEGER PRIMARY KEY,
  urn TEXT NOT NULL UNIQUE, type TEXT NOT NULL, app TEXT NOT NULL,
  title TEXT NOT NULL, subtitle TEXT, timestamp DATETIME,
  propsJSON TEXT NOT NULL DEFAULT '{}', searchText TEXT NOT NULL DEFAULT '',
  updatedAt DATETIME NOT NULL);

CREATE VIRTUAL TABLE nodes_fts USING fts5(
  searchText, content='nodes', content_rowid='rowid');

CREATE TRIGGER nodes_ai AFTER INSERT ON nodes BEGIN
  INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;
CREATE TRIGGER nodes_ad AFTER DELETE ON nodes BEGIN
  INSERT INTO nodes_fts(nodes_fts, rowid, searchText) VALUES ('delete', old.rowid, old.searchText);
END;
CREATE TRIGGER nodes_au AFTER UPDATE ON nodes BEGIN
  INSERT INTO nodes_fts(nodes_fts, rowid, searchText) VALUES ('delete', old.rowid, old.searchText);
  INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;
)SQL";

// On a known urn the row keeps its rowid and every other column is overwritten, so the update
// trigger reindexes it.
constexpr const char* upsertNodeSQL =
    R"SQL(INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(urn) DO UPDATE SET
  type = excluded.type, app = excluded.app, title = excluded.title,
  subtitle = excluded.subtitle, timestamp = excluded.timestamp,
  propsJSON = excluded.propsJSON, searchText = excluded.searchText,
  updatedAt = excluded.updatedAt)SQL";

// Binds the values in the column order of upsertNodeSQL; an absent subtitle becomes NULL.
void upsertNode(sql::Statement& statement, const Node& node) {
    statement.execute({node.urn.description(), node.type, appKey(node.app), node.title,
                       node.subtitle ? sql::Value(*node.subtitle) : sql::Value(), rows::dateValue(node.timestamp),
                       node.propsJSON, node.searchText, rows::dateValue(node.updatedAt)});
}

} // namespace

sql::Migrator projectionMigrator() {
    sql::Migrator migrator;
    migrator.registerMigration("proj-v1", [](sql::Connection& c) { c.execute(projV1); });
    return migrator;
}

ProjectionStore::ProjectionStore(App app) : app_(app), url_(SarvoContainer::projectionDatabaseURL(app)) {
    // The folder has to exist before the pool can open the file inside it.
    createPrivateDirectories(url_.parent_path());
    pool_ = openStorePool(url_, projectionMigrator());
}

ProjectionStore::~ProjectionStore() = default;

// A default thread id matches no thread, so outside transaction() every call takes its own pool
// write.
void ProjectionStore::write(const std::function<void(sql::Connection&)>& body) {
    if (transactionThread_.load() == std::this_thread::get_id()) {
        body(*transactionConnection_);
        return;
    }
    pool_->write(body);
}

void ProjectionStore::transaction(const std::function<void()>& body) {
    pool_->write([&](sql::Connection& connection) {
        transactionConnection_ = &connection;
        transactionThread_.store(std::this_thread::get_id());
        // Clears the published connection and thread when body returns or throws, so later write()
        // calls on this thread stop using that connection.
        struct Release {
            ProjectionStore& store;
            ~Release() {
                store.transactionThread_.store(std::thread::id());
                store.transactionConnection_ = nullptr;
            }
        } release{*this};
        body();
    });
}

void ProjectionStore::upsert(const Node& node) {
    write([&](sql::Connection& c) { upsertNode(c.cached(upsertNodeSQL), node); });
}

void ProjectionStore::remove(const URN& urn) {
    write([&](sql::Connection& c) { c.execute("DELETE FROM nodes WHERE urn = ?", {urn.description()}); });
}

// Duplicate urns in the list collapse to the last one through the upsert; an empty list leaves the
// table empty.
void ProjectionStore::replaceAll(const std::vector<Node>& nodes) {
    write([&](sql::Connection& c) {
        c.execute("DELETE FROM nodes");
        auto statement = c.prepare(upsertNodeSQL);
        for (const Node& node : nodes)
            upsertNode(statement, node);
    });
}

void ProjectionStore::checkpoint() {
    pool_->writeWithoutTransaction([](sql::Connection& c) { c.fetchAll("PRAGMA main.wal_checkpoint(TRUNCATE)"); });
}

} // namespace ledra::graph
