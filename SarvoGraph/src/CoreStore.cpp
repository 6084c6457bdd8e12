/*
 * Keeps the suite's core database: contacts, organizations, engagements, edges, the event log, the
 * meta table and the action registry. The constructor opens and migrates the file through
 * openStorePool. Every write goes through write(). It either joins a transaction() open on the
 * calling thread or takes the "core" lock file, then runs one busy-retried transaction.
 * withWriterLock marks the current thread in holder_ so that nested writes skip the lock file.
 * events() reads through the pool without the lock and refuses to start below the minSeq stored in
 * meta.
 */
#include "SarvoGraph/CoreStore.h"

#include "SarvoGraph/Sarvo.h"

#include "Platform/Files.h"

#include "RowReading.h"

#include <charconv>

namespace ledra::graph {

namespace {

// Edges are unique per (fromUrn, toUrn, type), which is the conflict target of upsertEdgeSQL. The
// meta row minSeq starts at '0' and is read by events(). AUTOINCREMENT keeps event seq values from
// being reused after deletes.
constexpr const char* coreV1 = R"SQL(
CREATE TABLE contacts (
  id TEXT PRIMARY KEY, displayName TEXT NOT NULL,
  emails TEXT NOT NULL DEFAULT '[]', phones TEXT NOT NULL DEFAULT '[]',
  orgId TEXT, notes TEXT, mergedRefs TEXT NOT NULL DEFAULT '[]',
  createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL);

CREATE TABLE organizations (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, domain TEXT, vatId TEXT, address TEXT,
  createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL);

CREATE TABLE engagements (
  id TEXT PRIMARY KEY, title TEXT NOT NULL, orgId TEXT, contactId TEXT,
  status TEXT NOT NULL DEFAULT 'active', defaultHourlyRate DOUBLE, currencyCode TEXT,
  createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL);

CREATE TABLE edges (
  id TEXT PRIMARY KEY, fromUrn TEXT NOT NULL, toUrn TEXT NOT NULL, type TEXT NOT NULL,
  propsJSON TEXT, createdBy TEXT NOT NULL, createdAt DATETIME NOT NULL,
  UNIQUE(fromUrn, toUrn, type));
CREATE INDEX idx_edges_from ON edges(fromUrn);
CREATE INDEX idx_edges_to   ON edges(toUrn);

CREATE TABLE event_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, urn TEXT NOT NULL,
  payloadJSON TEXT NOT NULL DEFAULT '{}', app TEXT NOT NULL, ts DATETIME NOT NULL);

CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta(key, value) VALUES ('minSeq', '0');

CREATE TABLE action_registry (
  actionId TEXT PRIMARY KEY, app TEXT NOT NULL, title TEXT NOT NULL,
  paramSchemaJSON TEXT NOT NULL, dispatchJSON TEXT NOT NULL, updatedAt DATETIME NOT NULL);
)SQL";

// upsertOrganizationSQL writes the color column, so organization upserts need this migration
// applied.
constexpr const char* coreV2 = "ALTER TABLE organizations ADD COLUMN color TEXT";

// On conflict every column except id and createdAt is replaced, so a row keeps the createdAt of
// its first insert.
constexpr const char* upsertContactSQL =
    R"SQL(INSERT INTO contacts (id, displayName, emails, phones, orgId, notes, mergedRefs, createdAt, updatedAt)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  displayName = excluded.displayName, emails = excluded.emails, phones = excluded.phones,
  orgId = excluded.orgId, notes = excluded.notes, mergedRefs = excluded.mergedRefs,
  updatedAt = excluded.updatedAt)SQL";

constexpr const char* upsertOrganizationSQL =
    R"SQL(INSERT INTO organizations (id, name, domain, vatId, address, color, createdAt, updatedAt)
VALUES (?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  name = excluded.name, domain = excluded.domain, vatId = excluded.vatId,
  address = excluded.address, color = excluded.color, updatedAt = excluded.updatedAt)SQL";

constexpr const char* upsertEngagementSQL =
    R"SQL(INSERT INTO engagements (id, title, orgId, contactId, status, defaultHourlyRate, currencyCode, createdAt, updatedAt)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  title = excluded.title, orgId = excluded.orgId, contactId = excluded.contactId,
  status = excluded.status, defaultHourlyRate = excluded.defaultHourlyRate,
  currencyCode = excluded.currencyCode, updatedAt = excluded.updatedAt)SQL";

// A second upsert of the same (from, to, type) changes only propsJSON; the id, createdBy and
// createdAt of the first insert stay.
constexpr const char* upsertEdgeSQL =
    R"SQL(INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt)
VALUES (?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(fromUrn, toUrn, type) DO UPDATE SET propsJSON = excluded.propsJSON)SQL";

constexpr const char* deleteEdgeSQL = "DELETE FROM edges WHERE fromUrn = ? AND toUrn = ? AND type = ?";

// Unlike the directory upserts, a re-registered action also takes the new app.
constexpr const char* registerActionSQL =
    R"SQL(INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt)
VALUES (?, ?, ?, ?, ?, ?)
ON CONFLICT(actionId) DO UPDATE SET
  app = excluded.app, title = excluded.title, paramSchemaJSON = excluded.paramSchemaJSON,
  dispatchJSON = excluded.dispatchJSON, updatedAt = excluded.updatedAt)SQL";

constexpr const char* appendEventSQL = "INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES (?, ?, ?, ?, ?)";

// The next `limit` events strictly after the given seq, oldest first.
constexpr const char* eventsSQL = R"SQL(SELECT seq, type, urn, payloadJSON, app, ts FROM event_log
WHERE seq > ? ORDER BY seq ASC LIMIT ?)SQL";

// A signed 64-bit decimal with an optional sign and nothing else; 0 otherwise.
int64_t readMinSeq(const std::string& text) {
    std::string_view digits = text;
    // from_chars accepts no '+', so one leading '+' is stripped by hand; "+42" gives 42 and "-7"
    // gives -7.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // A second sign ("++1"), a lone "+" and the empty text all give 0.
    if (digits.empty() || digits.front() == '+') return 0;
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Trailing text ("12a") and values outside int64_t (out of range) also give 0.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

// nullopt binds as SQL NULL.
sql::Value optionalValue(const std::optional<std::string>& text) { return text ? sql::Value(*text) : sql::Value(); }

} // namespace

// Migrations run in registration order, each recorded under its name.
sql::Migrator coreMigrator() {
    sql::Migrator migrator;
    migrator.registerMigration("core-v1", [](sql::Connection& c) { c.execute(coreV1); });
    migrator.registerMigration("core-v2", [](sql::Connection& c) { c.execute(coreV2); });
    return migrator;
}

CoreStore::CoreStore(CoreStoreOptions options)
    : options_(std::move(options)), url_(SarvoContainer::coreDatabaseURL()), lock_("core", options_.waiting) {
    // The container folder must exist before openStorePool can create the file.
    createPrivateDirectories(url_.parent_path());
    pool_ = openStorePool(url_, coreMigrator());
}

CoreStore::~CoreStore() = default;

void CoreStore::underLock(std::chrono::milliseconds timeout, const std::function<void()>& body) {
    // A thread inside withWriterLock already holds the lock file. MigrationLock::withLock is not
    // reentrant, so taking it again would wait on our own file until lockTimeout.
    if (holder_.load() == std::this_thread::get_id()) {
        body();
        return;
    }
    lock_.withLock(timeout, body);
}

void CoreStore::write(const std::function<void(sql::Connection&)>& body) {
    // Inside transaction() on this thread the write runs on the open transaction's connection,
    // with no lock or retry of its own. It commits or rolls back with that transaction.
    if (transactionThread_.load() == std::this_thread::get_id()) {
        body(*transactionConnection_);
        return;
    }
    underLock(options_.lockTimeout, [&] { writeWithBusyRetry(*pool_, body, options_.busyRetry); });
}

void CoreStore::transaction(const std::function<void()>& body) {
    underLock(options_.lockTimeout, [&] {
        // When the transaction fails busy or locked, writeWithBusyRetry runs this lambda again, so
        // body() may run more than once. Its writes of a failed attempt are rolled back each time.
        writeWithBusyRetry(
            *pool_,
            [&](sql::Connection& connection) {
                transactionConnection_ = &connection;
                transactionThread_.store(std::this_thread::get_id());
                // Clears the thread id and connection even when body throws. Otherwise later
                // writes on this thread would go to a connection whose transaction is over.
                struct Release {
                    CoreStore& store;
                    ~Release() {
                        store.transactionThread_.store(std::thread::id());
                        store.transactionConnection_ = nullptr;
                    }
                } release{*this};
                body();
            },
            options_.busyRetry);
    });
}

// Holds the lock file across several writes. holder_ tells underLock on this thread to skip the
// lock, and it is reset even if body throws.
void CoreStore::withWriterLock(std::chrono::milliseconds timeout, const std::function<void()>& body) {
    lock_.withLock(timeout, [&] {
        holder_.store(std::this_thread::get_id());
        struct Release {
            std::atomic<std::thread::id>& holder;
            ~Release() { holder.store(std::thread::id()); }
        } release{holder_};
        body();
    });
}

void CoreStore::upsert(const Contact& contact) {
    write([&](sql::Connection& c) {
        c.execute(upsertContactSQL,
                  {contact.id, contact.displayName, encodeStringList(contact.emails), encodeStringList(contact.phones),
                   optionalValue(contact.orgId), optionalValue(contact.notes), encodeStringList(contact.mergedRefs),
                   rows::dateValue(contact.createdAt), rows::dateValue(contact.updatedAt)});
    });
}

void CoreStore::upsert(const Organization& organization) {
    write([&](sql::Connection& c) {
        c.execute(upsertOrganizationSQL, {organization.id, organization.name, optionalValue(organization.domain),
                                          optionalValue(organization.vatId), optionalValue(organization.address),
                                          optionalValue(organization.color), rows::dateValue(organization.createdAt),
                                          rows::dateValue(organization.updatedAt)});
    });
}

void CoreStore::upsert(const Engagement& engagement) {
    write([&](sql::Connection& c) {
        c.execute(upsertEngagementSQL,
                  {engagement.id, engagement.title, optionalValue(engagement.orgId),
                   optionalValue(engagement.contactId), statusText(engagement.status),
                   engagement.defaultHourlyRate ? sql::Value(*engagement.defaultHourlyRate) : sql::Value(),
                   optionalValue(engagement.currencyCode), rows::dateValue(engagement.createdAt),
                   rows::dateValue(engagement.updatedAt)});
    });
}

void CoreStore::upsert(const Edge& edge) {
    write([&](sql::Connection& c) {
        c.cached(upsertEdgeSQL)
            .execute({edge.id, edge.from.description(), edge.to.description(), edgeTypeText(edge.type),
                   optionalValue(edge.propsJSON), appKey(edge.createdBy), rows::dateValue(edge.createdAt)});
    });
}

void CoreStore::deleteEdge(const URN& from, const URN& to, EdgeType type) {
    write([&](sql::Connection& c) {
        c.execute(deleteEdgeSQL, {from.description(), to.description(), edgeTypeText(type)});
    });
}

void CoreStore::registerActions(const std::vector<ActionDescriptor>& actions) {
    write([&](sql::Connection& c) {
        // An empty list returns inside write(), so the lock is still taken and an empty
        // transaction commits.
        if (actions.empty()) return;
        // Prepared once and run for each action, all in the one transaction.
        auto statement = c.prepare(registerActionSQL);
        for (const auto& action : actions) {
            statement.execute({action.actionId, appKey(action.app), action.title, action.paramSchemaJSON,
                               action.dispatchJSON, rows::dateValue(action.updatedAt)});
        }
    });
}

int64_t CoreStore::appendEvent(std::string_view type, const URN& urn, std::string_view payloadJSON, App app) {
    int64_t seq = 0;
    write([&](sql::Connection& c) {
        c.cached(appendEventSQL)
            .execute({type, urn.description(), payloadJSON, appKey(app), rows::dateValue(options_.waiting.now())});
        // Read on the same connection right after the insert, so it is this event's seq.
        seq = c.lastInsertRowId();
    });
    return seq;
}

EventPage CoreStore::events(int64_t after, int64_t limit) {
    // Reads take no writer lock; a read sees the committed state the pool gives it.
    return pool_->read([&](sql::Connection& c) {
        rows::prepareConnection(c);
        auto stored = c.fetchOne("SELECT value FROM meta WHERE key = 'minSeq'");
        int64_t minSeq = 0;
        if (stored) {
            // A missing or unreadable minSeq counts as 0. An after below minSeq throws eventGap:
            // with minSeq 100, after = 50 throws and after = 100 returns seq 101 onward.
            if (auto text = rows::text(*stored, "value")) minSeq = readMinSeq(*text);
        }
        if (after < minSeq) throw SarvoError::eventGap(minSeq);

        EventPage page;
        // Starts at `after`, so a page with no rows tells the caller to resume from the same
        // place.
        page.scannedThroughSeq = after;
        auto statement = c.prepare(eventsSQL);
        statement.bindAll({after, limit});
        while (statement.step()) {
            sql::Row row = statement.row();
            // rowCount counts every row returned, including those skipped below. A caller can
            // compare it with limit to see whether more may follow.
            ++page.rowCount;
            const sql::Value& seqValue = row[0];
            if (seqValue.type() != sql::Value::Type::integer) continue;
            int64_t seq = seqValue.asInt64();
            // The scan mark moves past malformed rows too, so a caller resuming from
            // scannedThroughSeq never reads them again. Only a row whose seq is not an integer
            // leaves it unchanged.
            page.scannedThroughSeq = std::max(page.scannedThroughSeq, seq);
            // Rows another writer left malformed are skipped, never fatal.
            auto type = rows::text(row, "type");
            auto urnText = rows::text(row, "urn");
            auto urn = urnText ? URN::parse(*urnText) : std::nullopt;
            auto appText = rows::text(row, "app");
            auto app = appText ? appFromKey(*appText) : std::nullopt;
            auto ts = rows::date(row, "ts");
            if (!type || !urn || !app || !ts) continue;
            page.events.push_back(Event{
                .seq = seq,
                .type = *type,
                .urn = *urn,
                .payloadJSON = rows::text(row, "payloadJSON").value_or("{}"),
                .app = *app,
                .ts = *ts,
            });
        }
        return page;
    });
}

void CoreStore::checkpoint() {
    underLock(options_.lockTimeout, [&] {
        pool_->writeWithoutTransaction([](sql::Connection& c) { c.fetchAll("PRAGMA main.wal_checkpoint(TRUNCATE)"); });
    });
}

} // namespace ledra::graph
