// The SQLite layer: connections, statements with bound parameters, rows read by
// column name, read accesses and write transactions, a write-ahead-log
// connection pool, a serial in-memory queue and a migration list.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ledra::sql {

// Primary SQLite result codes that callers commonly test for.
namespace ResultCode {
inline constexpr int error = 1;          // SQLITE_ERROR
inline constexpr int permission = 3;     // SQLITE_PERM
inline constexpr int ioError = 10;       // SQLITE_IOERR
inline constexpr int corrupt = 11;       // SQLITE_CORRUPT
inline constexpr int busy = 5;           // SQLITE_BUSY
inline constexpr int locked = 6;         // SQLITE_LOCKED
inline constexpr int readOnly = 8;       // SQLITE_READONLY
inline constexpr int interrupted = 9;    // SQLITE_INTERRUPT (ended by a StopGuard)
inline constexpr int cannotOpen = 14;    // SQLITE_CANTOPEN
inline constexpr int constraint = 19;    // SQLITE_CONSTRAINT
inline constexpr int mismatch = 20;      // SQLITE_MISMATCH
inline constexpr int misuse = 21;        // SQLITE_MISUSE
inline constexpr int authorization = 23; // SQLITE_AUTH (refused by a TableReadGuard)
inline constexpr int range = 25;         // SQLITE_RANGE
inline constexpr int notADatabase = 26;  // SQLITE_NOTADB
} // namespace ResultCode

// A database error. what() reads
//   "SQLite error N: message - while executing `statement`"
// where N is the primary result code; without a statement the part from " - while"
// on is left out.
class SqlError : public std::runtime_error {
public:
    // `code` may be a primary or an extended result code.
    SqlError(int code, std::string message, std::string statement = {});

    int primaryCode() const noexcept { return extendedCode_ & 0xff; }
    int extendedCode() const noexcept { return extendedCode_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& statement() const noexcept { return statement_; }

private:
    int extendedCode_;
    std::string message_;
    std::string statement_;
};

using Blob = std::vector<std::uint8_t>;

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB. Used for bound parameters
// and for the columns of a fetched row.
class Value {
public:
    enum class Type { null, integer, real, text, blob };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    template <std::integral T>
    Value(T v) : storage_(toInt64(v)) {}
    template <std::floating_point T>
    Value(T v) : storage_(static_cast<double>(v)) {}
    Value(std::string v) : storage_(std::move(v)) {}
    Value(std::string_view v) : storage_(std::string(v)) {}
    Value(const char* v) : storage_(std::string(v)) {}
    Value(Blob v) : storage_(BlobBox{std::move(v)}) {}
    template <class T>
    Value(const std::optional<T>& v) {
        if (v) *this = Value(*v);
    }

    // A BLOB made from raw bytes held in a string.
    static Value blob(std::string_view bytes);

    Type type() const noexcept { return static_cast<Type>(storage_.index()); }
    bool isNull() const noexcept { return type() == Type::null; }

    // Raw accessors; each throws SqlError (SQLITE_MISMATCH) on another type.
    std::int64_t asInt64() const;
    double asDouble() const;           // INTEGER or REAL
    const std::string& asText() const; // TEXT only
    std::string asBytes() const;       // TEXT or BLOB, as bytes
    Blob asBlob() const;               // BLOB or TEXT, as bytes

    friend bool operator==(const Value&, const Value&) = default;

private:
    struct BlobBox {
        Blob bytes;
        friend bool operator==(const BlobBox&, const BlobBox&) = default;
    };
    template <std::integral T>
    static std::int64_t toInt64(T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max()))
                throw std::out_of_range("unsigned value does not fit an SQLite integer");
        }
        return static_cast<std::int64_t>(v);
    }

    std::variant<std::monostate, std::int64_t, double, std::string, BlobBox> storage_;
};

using Params = std::vector<Value>;

// One fetched row; columns are looked up by name (ASCII case-insensitive, first
// match). get<T> supports std::int64_t, int, bool (non-zero is true), double,
// std::string (TEXT or BLOB bytes) and Blob (BLOB or TEXT bytes). Reading NULL
// with get<T>, a value of another storage class, or an unknown column throws
// SqlError; getOptional<T> gives nullopt for NULL.
//
// The rows of one statement run share one column table (the names and a hash
// index over them), so a lookup by name costs one hash, not a scan of the names.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<Value> values);

    template <class T>
    T get(std::string_view column) const;
    template <class T>
    std::optional<T> getOptional(std::string_view column) const {
        const Value& v = value(column);
        if (v.isNull()) return std::nullopt;
        return get<T>(column);
    }

    bool hasColumn(std::string_view column) const noexcept;
    bool isNull(std::string_view column) const { return value(column).isNull(); }
    const Value& value(std::string_view column) const;         // throws for an unknown column
    const Value* find(std::string_view column) const noexcept; // nullptr for an unknown column
    const Value& operator[](std::size_t index) const { return values_.at(index); }
    std::size_t size() const noexcept { return values_.size(); }
    const std::vector<std::string>& columnNames() const noexcept;

    // The column names of a statement with their lookup index; built once per run.
    class Columns;

private:
    friend class Statement;
    Row(std::shared_ptr<const Columns> columns, std::vector<Value> values);

    std::shared_ptr<const Columns> columns_;
    std::vector<Value> values_;
};

template <>
std::int64_t Row::get<std::int64_t>(std::string_view) const;
template <>
int Row::get<int>(std::string_view) const;
template <>
bool Row::get<bool>(std::string_view) const;
template <>
double Row::get<double>(std::string_view) const;
template <>
std::string Row::get<std::string>(std::string_view) const;
template <>
Blob Row::get<Blob>(std::string_view) const;

class Connection;

// A prepared statement (RAII). Parameters are bound, never spliced into the SQL.
class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // 1-based positional index, or a named parameter such as ":name".
    void bind(int index, const Value& value);
    void bind(std::string_view name, const Value& value);
    // Binds params to ?1..?N; a count other than the statement's fails (SQLITE_RANGE).
    void bindAll(const Params& params);
    void clearBindings();

    // Steps once; true when a row is available through row().
    bool step();
    Row row() const;
    void reset();

    // Reset, bind all params and run to completion / collect rows.
    void execute(const Params& params = {});
    std::vector<Row> fetchAll(const Params& params = {});
    std::optional<Row> fetchOne(const Params& params = {});

    const std::string& sql() const noexcept { return sql_; }
    int parameterCount() const;

private:
    [[noreturn]] void fail(int rc) const;

    Connection* connection_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
    mutable std::shared_ptr<const Row::Columns> columns_; // filled by the first row() of a run
};

enum class OpenMode {
    readWriteCreate, // create the file when missing
    readWrite,       // the file must exist
    readOnly,
};

// One SQLite connection (RAII). Extended result codes are on. No busy timeout is
// set. Not thread-safe: one thread at a time (the pool and queue ensure that).
class Connection {
public:
    static constexpr const char* inMemoryPath = ":memory:";

    explicit Connection(const std::string& path, OpenMode mode = OpenMode::readWriteCreate);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs every statement of sql in turn. With params, each statement takes as
    // many of them as it has parameters, in order; any left over fails.
    void execute(std::string_view sql, const Params& params = {});
    std::vector<Row> fetchAll(std::string_view sql, const Params& params = {});
    std::optional<Row> fetchOne(std::string_view sql, const Params& params = {});
    // The first column of the first row; nullopt when there is no row or it is NULL.
    template <class T>
    std::optional<T> fetchValue(std::string_view sql, const Params& params = {}) {
        auto row = fetchOne(sql, params);
        if (!row || row->size() == 0 || (*row)[0].isNull()) return std::nullopt;
        return row->template get<T>(row->columnNames().front());
    }
    Statement prepare(std::string_view sql) { return Statement(*this, sql); }
    // The statement for `sql`, prepared at its first use on this connection and kept
    // until the connection closes or a TableReadGuard begins or ends; its run methods
    // reset it first. Not for a statement whose rows are still being read.
    Statement& cached(std::string_view sql);

    std::int64_t lastInsertRowId() const;
    std::int64_t changes() const; // rows changed by the last INSERT/UPDATE/DELETE
    bool isInTransaction() const;
    bool isReadOnly() const;
    const std::string& path() const noexcept { return path_; }
    // How long a statement waits for another connection's lock before failing
    // with SQLITE_BUSY (zero: it fails at once, the default).
    void setBusyTimeout(std::chrono::milliseconds timeout);

    // Throws the SqlError for the given failed result code of this connection.
    [[noreturn]] void fail(int rc, std::string_view statement = {}) const;

private:
    friend class Statement;
    friend class TableReadGuard;
    friend class StopGuard;

    sqlite3* db_ = nullptr;
    std::string path_;
    std::unordered_map<std::string, std::unique_ptr<Statement>> cachedStatements_;
};

// While alive, statements prepared on the connection may only read the named
// tables: a SELECT reading any other table, and any other kind of statement, fails
// to prepare (SQLITE_AUTH). Plain functions stay allowed. One guard per connection
// at a time; it lifts the restriction when it ends.
class TableReadGuard {
public:
    TableReadGuard(Connection& connection, std::vector<std::string> tables);
    ~TableReadGuard();
    TableReadGuard(const TableReadGuard&) = delete;
    TableReadGuard& operator=(const TableReadGuard&) = delete;

private:
    static int authorize(void* self, int action, const char* first, const char* second, const char* database,
                         const char* trigger);

    Connection& connection_;
    std::vector<std::string> tables_;
};

// While alive, a statement of the connection ends with SqlError (SQLITE_INTERRUPT)
// once `stopped` answers true; it is asked every few thousand steps of the engine.
// For reads whose result nobody waits for any more; never around a write. One guard
// per connection at a time.
class StopGuard {
public:
    StopGuard(Connection& connection, std::function<bool()> stopped);
    ~StopGuard();
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

private:
    static int check(void* self);

    Connection& connection_;
    std::function<bool()> stopped_;
};

// Bounded wait-and-retry on SQLITE_BUSY, for set-up steps and migrations only.
// The time waited is the sum of the sleeps; `sleep` is injectable.
struct BusyRetry {
    std::chrono::milliseconds limit{5000};
    std::chrono::milliseconds interval{10};
    std::function<void(std::chrono::milliseconds)> sleep; // empty: real sleep

    // Runs fn; on an SqlError with primary code SQLITE_BUSY sleeps and runs it
    // again until `limit` is used up, then rethrows.
    void run(const std::function<void()>& fn) const;
};

// Read accesses. read(fn) returns what fn returns (by value); fn runs inside a
// read transaction and sees one consistent snapshot, the last state committed
// before it began. Methods are not reentrant: a read or write inside an access of the same database on the same
// thread fails with SqlError (SQLITE_MISUSE).
class DatabaseReader {
public:
    virtual ~DatabaseReader() = default;

    template <class F>
    auto read(F&& fn) -> std::remove_cvref_t<std::invoke_result_t<F&, Connection&>> {
        using R = std::remove_cvref_t<std::invoke_result_t<F&, Connection&>>;
        if constexpr (std::is_void_v<R>) {
            readAccess([&](Connection& c) { fn(c); });
        } else {
            std::optional<R> result;
            readAccess([&](Connection& c) { result.emplace(fn(c)); });
            return std::move(*result);
        }
    }

    virtual void readAccess(const std::function<void(Connection&)>& body) = 0;
};

// Write transactions: write(fn) runs fn between "BEGIN IMMEDIATE TRANSACTION" and
// "COMMIT TRANSACTION"; when fn throws (or the commit fails) the transaction is
// rolled back and the error rethrown.
class DatabaseWriter : public DatabaseReader {
public:
    template <class F>
    auto write(F&& fn) -> std::remove_cvref_t<std::invoke_result_t<F&, Connection&>> {
        using R = std::remove_cvref_t<std::invoke_result_t<F&, Connection&>>;
        if constexpr (std::is_void_v<R>) {
            writeAccess([&](Connection& c) { fn(c); });
        } else {
            std::optional<R> result;
            writeAccess([&](Connection& c) { result.emplace(fn(c)); });
            return std::move(*result);
        }
    }

    // Exclusive use of the writer connection without opening a transaction.
    template <class F>
    auto writeWithoutTransaction(F&& fn) -> std::remove_cvref_t<std::invoke_result_t<F&, Connection&>> {
        using R = std::remove_cvref_t<std::invoke_result_t<F&, Connection&>>;
        if constexpr (std::is_void_v<R>) {
            exclusiveAccess([&](Connection& c) { fn(c); });
        } else {
            std::optional<R> result;
            exclusiveAccess([&](Connection& c) { result.emplace(fn(c)); });
            return std::move(*result);
        }
    }

    virtual void writeAccess(const std::function<void(Connection&)>& body) = 0;
    virtual void exclusiveAccess(const std::function<void(Connection&)>& body) = 0;
};

struct PoolOptions {
    bool readOnly = false;
    int maximumReaderCount = 5;
    // Mode of the database file when the pool creates it (the write-ahead-log and
    // shared-memory files take the same mode). Ignored for an existing file.
    mode_t fileMode = 0600;
    // Bounded retry of the opening steps (journal mode switch, probe query) when
    // another process holds a lock at that moment. Writes never retry.
    BusyRetry openRetry{};
};

// A connection pool on a file in write-ahead-log mode: one writer connection
// (writes serialised by a mutex) and up to maximumReaderCount reader connections
// that read concurrently. Every connection has "PRAGMA foreign_keys = ON"; the
// writer of a writable pool sets "PRAGMA journal_mode = WAL" and
// "PRAGMA synchronous = NORMAL". A read-only pool opens every connection with
// SQLITE_OPEN_READONLY, so a write through it fails with SQLITE_READONLY. Opening
// runs a probe query, so a file that is no database fails here.
class DatabasePool final : public DatabaseWriter {
public:
    explicit DatabasePool(const std::filesystem::path& path, PoolOptions options = {});
    ~DatabasePool() override;

    void readAccess(const std::function<void(Connection&)>& body) override;
    void writeAccess(const std::function<void(Connection&)>& body) override;
    void exclusiveAccess(const std::function<void(Connection&)>& body) override;

    const std::filesystem::path& path() const noexcept;
    bool isReadOnly() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One connection on a private, unnamed in-memory database; all reads and writes
// are serialised. Reads run with "PRAGMA query_only = 1".
class DatabaseQueue final : public DatabaseWriter {
public:
    DatabaseQueue();
    ~DatabaseQueue() override;

    void readAccess(const std::function<void(Connection&)>& body) override;
    void writeAccess(const std::function<void(Connection&)>& body) override;
    void exclusiveAccess(const std::function<void(Connection&)>& body) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// An ordered list of migrations, each recorded by identifier in the table
// "schema_migrations(identifier TEXT PRIMARY KEY)" once applied.
//
// Each pending migration runs on the writer connection: "PRAGMA foreign_keys = OFF",
// "BEGIN IMMEDIATE TRANSACTION", the applied identifiers are read again inside that
// transaction (another process may have run it meanwhile), the body runs, the
// identifier is recorded, "PRAGMA foreign_key_check" must find no row, COMMIT;
// finally "PRAGMA foreign_keys = ON". A failing migration is rolled back and ends
// the run with its error; the ones before it stay applied. SQLITE_BUSY from
// another process is waited out within busyRetry.
class Migrator {
public:
    using Migration = std::function<void(Connection&)>;

    // Throws std::invalid_argument for an identifier already registered.
    void registerMigration(std::string identifier, Migration migration);

    void migrate(DatabaseWriter& writer) const;

    // Registered identifiers, in list order.
    std::vector<std::string> identifiers() const;
    // The registered migrations already applied to the database, in list order.
    std::vector<std::string> appliedMigrations(Connection& connection) const;
    std::vector<std::string> appliedMigrations(DatabaseReader& reader) const;
    // Every identifier recorded in the database, in the order recorded.
    static std::vector<std::string> appliedIdentifiers(Connection& connection);
    // True when every registered migration is applied.
    bool hasCompletedMigrations(DatabaseReader& reader) const;

    void setBusyRetry(BusyRetry retry) { busyRetry_ = std::move(retry); }

    static constexpr const char* tableName = "schema_migrations";

private:
    std::vector<std::pair<std::string, Migration>> migrations_;
    BusyRetry busyRetry_{};
};

} // namespace ledra::sql
