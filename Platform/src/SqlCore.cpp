// Errors, values, rows, statements and connections of the SQLite layer.
#include "Platform/Sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace ledra::sql {

namespace {

// The low byte of an extended result code is its primary code, so the message shows the primary
// number. For example, 2067 = 8 × 256 + 19 prints as "SQLite error 19". The SQL text is appended
// only when one was given.
std::string buildWhat(int code, const std::string& message, const std::string& statement) {
    std::string text = "SQLite error " + std::to_string(code & 0xff) + ": " + message;
    if (!statement.empty()) text += " - while executing `" + statement + "`";
    return text;
}

// Only the bytes 'A' to 'Z' change. Any other byte, including each byte of a multi-byte UTF-8
// character, passes through unchanged.
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Differing lengths fail at once. Equal bytes skip the lowering, so only bytes that differ pay for
// the case fold.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && lowerASCII(a[i]) != lowerASCII(b[i])) return false;
    }
    return true;
}

// The trailing "?" covers a value outside the listed enumerators, which the switch does not
// handle.
const char* typeName(Value::Type type) {
    switch (type) {
    case Value::Type::null: return "NULL";
    case Value::Type::integer: return "INTEGER";
    case Value::Type::real: return "REAL";
    case Value::Type::text: return "TEXT";
    case Value::Type::blob: return "BLOB";
    }
    return "?";
}

// Throws a mismatch error with no column name. readColumn adds the column name when the call comes
// through Row::get.
[[noreturn]] void mismatch(Value::Type actual, const char* wanted) {
    throw SqlError(ResultCode::mismatch,
                   std::string("value of type ") + typeName(actual) + " cannot be read as " + wanted);
}

// An empty rest counts as blank because all_of on an empty range is true. A trailing SQL comment
// holds other characters, so it does not count as blank here.
bool isBlankOrSemicolon(std::string_view rest) {
    return std::all_of(rest.begin(), rest.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';';
    });
}

// Removes the same six ASCII whitespace characters from both ends. The result is used only to name
// statements in error messages.
std::string trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Binds one Value at a 1-based parameter index, choosing the SQLite bind call by the Value's type.
// Any failing bind throws with the connection's error message and the SQL text.
void bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const Value& value, const std::string& sql) {
    int rc = SQLITE_OK;
    switch (value.type()) {
    case Value::Type::null: rc = sqlite3_bind_null(stmt, index); break;
    case Value::Type::integer: rc = sqlite3_bind_int64(stmt, index, value.asInt64()); break;
    case Value::Type::real: rc = sqlite3_bind_double(stmt, index, value.asDouble()); break;
    case Value::Type::text: {
        const std::string& text = value.asText();
        // SQLITE_TRANSIENT makes SQLite copy the bytes before returning. The explicit byte count
        // means the text is not read up to a terminating NUL.
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case Value::Type::blob: {
        // asBlob returns a copy, and the transient bind copies it again, so the local vector can
        // go out of scope after binding.
        Blob bytes = value.asBlob();
        // A zero-length blob is still a BLOB, not NULL.
        rc = bytes.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                           : sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        break;
    }
    }
    // An index outside 1..parameterCount makes the bind fail (SQLITE_RANGE), which surfaces here
    // as a thrown SqlError.
    if (rc != SQLITE_OK) throw SqlError(rc, sqlite3_errmsg(db), sql);
}

// Reads one column of the current row, keeping SQLite's storage class. The default branch covers
// SQLITE_NULL.
Value columnValue(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt, index));
    case SQLITE_TEXT: {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        // The byte count is taken after sqlite3_column_text, so it measures the UTF-8 form just
        // returned. A null pointer for empty text becomes "".
        int size = sqlite3_column_bytes(stmt, index);
        return Value(std::string(text ? text : "", static_cast<std::size_t>(size)));
    }
    case SQLITE_BLOB: {
        auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, index));
        int size = sqlite3_column_bytes(stmt, index);
        // SQLite may return a null pointer for a zero-length blob; that case still yields an empty
        // Blob rather than a NULL Value.
        return Value(bytes ? Blob(bytes, bytes + size) : Blob{});
    }
    default: return Value();
    }
}

// Owns one prepared statement for Connection::execute. The statement is finalized when the handle
// leaves scope, even when fail throws mid-script. Finalizing a null pointer does nothing.
struct StatementHandle {
    sqlite3_stmt* stmt = nullptr;
    ~StatementHandle() { sqlite3_finalize(stmt); }
};

} // namespace

// MARK: SqlError

SqlError::SqlError(int code, std::string message, std::string statement)
    : std::runtime_error(buildWhat(code, message, statement)), extendedCode_(code), message_(std::move(message)),
      statement_(std::move(statement)) {}

// MARK: Value

Value Value::blob(std::string_view bytes) { return Value(Blob(bytes.begin(), bytes.end())); }

// Accepts only integer storage. A REAL or TEXT value throws mismatch rather than converting.
std::int64_t Value::asInt64() const {
    if (auto* v = std::get_if<std::int64_t>(&storage_)) return *v;
    mismatch(type(), "an integer");
}

// Widens integers: a stored 3 reads as 3.0. Text and blobs are refused.
double Value::asDouble() const {
    if (auto* v = std::get_if<double>(&storage_)) return *v;
    if (auto* v = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*v);
    mismatch(type(), "a real number");
}

// Returns a reference into the Value's storage, valid only while that Value lives unchanged. A
// blob is not accepted as text.
const std::string& Value::asText() const {
    if (auto* v = std::get_if<std::string>(&storage_)) return *v;
    mismatch(type(), "text");
}

// Accepts both text and blob storage and returns a copy of the raw bytes.
std::string Value::asBytes() const {
    if (auto* v = std::get_if<std::string>(&storage_)) return *v;
    if (auto* v = std::get_if<BlobBox>(&storage_)) return std::string(v->bytes.begin(), v->bytes.end());
    mismatch(type(), "bytes");
}

// The mirror of asBytes: blob storage is copied as is, and text is converted byte for byte into a
// Blob.
Blob Value::asBlob() const {
    if (auto* v = std::get_if<BlobBox>(&storage_)) return v->bytes;
    if (auto* v = std::get_if<std::string>(&storage_)) return Blob(v->begin(), v->end());
    mismatch(type(), "a blob");
}

// MARK: Row

namespace {

// FNV-1a over the ASCII-lower-cased bytes: names that compare equal ignoring
// ASCII case hash alike.
std::size_t caseInsensitiveHash(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(lowerASCII(c));
        hash *= 1099511628211ull;
    }
    // Folds the high 32 bits into the low ones, so a 32-bit size_t still depends on the whole
    // 64-bit hash.
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

} // namespace

// Open addressing over a power-of-two table of at least twice the column count;
// a slot holds a column index + 1 (0 is empty). Only the first of several columns
// with equal names (ignoring ASCII case) is entered, so lookups find the first.
class Row::Columns {
public:
    // The capacity starts at 8 and doubles until it holds at least twice the names. For example, 5
    // names need 10, which gives 16 slots and mask 15. At most half the slots are used, so every
    // probe loop meets an empty slot and stops.
    explicit Columns(std::vector<std::string> names) : names_(std::move(names)) {
        std::size_t capacity = 8;
        while (capacity < names_.size() * 2)
            capacity *= 2;
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            std::size_t slot = caseInsensitiveHash(names_[i]) & mask_;
            bool known = false;
            // Linear probing walks forward, wrapping through the mask, until it finds an empty
            // slot or a name equal to this one ignoring ASCII case.
            while (slots_[slot] != 0) {
                if (equalsIgnoringASCIICase(names_[slots_[slot] - 1], names_[i])) {
                    known = true;
                    break;
                }
                slot = (slot + 1) & mask_;
            }
            // A later duplicate is not entered, so the slot keeps the earlier index.
            if (!known) slots_[slot] = i + 1;
        }
    }

    const std::vector<std::string>& names() const noexcept { return names_; }

    // Follows the same probe sequence as the constructor. It returns the first column with the
    // name, or nullopt once an empty slot is reached.
    std::optional<std::size_t> indexOf(std::string_view name) const noexcept {
        std::size_t slot = caseInsensitiveHash(name) & mask_;
        while (slots_[slot] != 0) {
            std::size_t index = slots_[slot] - 1;
            if (equalsIgnoringASCIICase(names_[index], name)) return index;
            slot = (slot + 1) & mask_;
        }
        return std::nullopt;
    }

private:
    // Column names in result order; an index into this vector is also the index into Row::values_.
    std::vector<std::string> names_;
    // Each entry is a column index + 1, or 0 for empty. The size is always a power of two.
    std::vector<std::size_t> slots_;
    // Equals the slot count minus 1, so hash & mask_ is a slot index.
    std::size_t mask_ = 0;
};

// A null name list gives a row with no columns. Each row built this way gets its own lookup table,
// while Statement::row shares one across rows.
Row::Row(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<Value> values)
    : columns_(std::make_shared<const Columns>(columnNames ? *columnNames : std::vector<std::string>{})),
      values_(std::move(values)) {}

Row::Row(std::shared_ptr<const Columns> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

const std::vector<std::string>& Row::columnNames() const noexcept { return columns_->names(); }

bool Row::hasColumn(std::string_view column) const noexcept { return columns_->indexOf(column).has_value(); }

// Returns nullptr when the name is unknown, or when there are fewer values than names.
const Value* Row::find(std::string_view column) const noexcept {
    auto index = columns_->indexOf(column);
    if (!index || *index >= values_.size()) return nullptr;
    return &values_[*index];
}

// Unlike find, a missing column is an error rather than a null result.
const Value& Row::value(std::string_view column) const {
    if (const Value* found = find(column)) return *found;
    throw SqlError(ResultCode::error, "no such column in row: " + std::string(column));
}

namespace {
// NULL is refused with a message starting "column ", which readColumn passes on unchanged.
const Value& nonNull(const Row& row, std::string_view column) {
    const Value& v = row.value(column);
    if (v.isNull()) throw SqlError(ResultCode::mismatch, "column " + std::string(column) + " is NULL");
    return v;
}

// Runs a read and reworks conversion errors. For example, get<std::int64_t>("age") on TEXT throws
// "column age: value of type TEXT cannot be read as an integer" and keeps the extended code.
// Errors of other codes, or ones already naming a column, are rethrown as they are.
template <class F>
auto readColumn(std::string_view column, F&& read) {
    try {
        return read();
    } catch (const SqlError& e) {
        if (e.primaryCode() != ResultCode::mismatch || e.message().rfind("column ", 0) == 0) throw;
        throw SqlError(e.extendedCode(), "column " + std::string(column) + ": " + e.message());
    }
}
} // namespace

template <>
std::int64_t Row::get<std::int64_t>(std::string_view column) const {
    return readColumn(column, [&] { return nonNull(*this, column).asInt64(); });
}

// Reads through the 64-bit getter, then checks the range. For example, 3000000000 is above the int
// maximum and throws mismatch instead of truncating.
template <>
int Row::get<int>(std::string_view column) const {
    std::int64_t v = get<std::int64_t>(column);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw SqlError(ResultCode::mismatch, "column " + std::string(column) + ": integer out of range");
    return static_cast<int>(v);
}

// Any nonzero integer is true. A REAL or TEXT value throws mismatch, because the read goes through
// asInt64.
template <>
bool Row::get<bool>(std::string_view column) const {
    return get<std::int64_t>(column) != 0;
}

template <>
double Row::get<double>(std::string_view column) const {
    return readColumn(column, [&] { return nonNull(*this, column).asDouble(); });
}

// Accepts TEXT or BLOB columns, so a blob can be read as a byte string.
template <>
std::string Row::get<std::string>(std::string_view column) const {
    return readColumn(column, [&] { return nonNull(*this, column).asBytes(); });
}

template <>
Blob Row::get<Blob>(std::string_view column) const {
    return readColumn(column, [&] { return nonNull(*this, column).asBlob(); });
}

// MARK: Statement

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection), sql_(sql) {
    const char* tail = nullptr;
    // tail is set past the end of the first statement in sql_.
    int rc = sqlite3_prepare_v2(connection.db_, sql_.data(), static_cast<int>(sql_.size()), &stmt_, &tail);
    // fail always throws, so the following lines run only after a successful prepare.
    if (rc != SQLITE_OK) connection.fail(rc, sql_);
    // Empty or comment-only SQL prepares successfully but yields no statement.
    if (stmt_ == nullptr) throw SqlError(ResultCode::misuse, "no statement to prepare", sql_);
    std::size_t used = static_cast<std::size_t>(tail - sql_.data());
    // Only whitespace and semicolons may follow the first statement. The statement is finalized
    // here because a constructor that throws never runs its destructor.
    if (!isBlankOrSemicolon(std::string_view(sql_).substr(used))) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw SqlError(ResultCode::misuse, "a prepared statement takes exactly one SQL statement", sql_);
    }
}

// After a move stmt_ is null, and finalizing null does nothing.
Statement::~Statement() { sqlite3_finalize(stmt_); }

// Nulling other.stmt_ keeps the moved-from destructor from finalizing the statement now owned
// here.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(std::exchange(other.stmt_, nullptr)), sql_(std::move(other.sql_)),
      columns_(std::move(other.columns_)) {}

// The self-check keeps a self-move from finalizing the statement it is about to keep. Otherwise
// the old statement is finalized before the new one is taken.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        connection_ = other.connection_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        sql_ = std::move(other.sql_);
        columns_ = std::move(other.columns_);
    }
    return *this;
}

// The connection's extended code may come from a different call. It is kept only when its primary
// part matches rc: for example, rc 5 with extended 261 reports 261, but a mismatch reports rc
// itself. Resetting lets the statement be stepped again after the throw.
void Statement::fail(int rc) const {
    std::string message = sqlite3_errmsg(connection_->db_);
    int code = sqlite3_extended_errcode(connection_->db_);
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    sqlite3_reset(stmt_);
    throw SqlError(code, std::move(message), sql_);
}

// SQLite reports the largest parameter index, which for numbered ?NNN parameters can exceed the
// number of distinct parameters.
int Statement::parameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

void Statement::bind(int index, const Value& value) { bindValue(connection_->db_, stmt_, index, value, sql_); }

// The name must include its prefix character, such as ":id". SQLite returns index 0 for an unknown
// name, which is thrown as a range error.
void Statement::bind(std::string_view name, const Value& value) {
    int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (index == 0) throw SqlError(ResultCode::range, "no parameter named " + std::string(name), sql_);
    bind(index, value);
}

// The argument count must match exactly, in both directions. params[i] binds to index i + 1.
void Statement::bindAll(const Params& params) {
    int expected = parameterCount();
    if (static_cast<std::size_t>(expected) != params.size()) {
        throw SqlError(ResultCode::range,
                       "wrong number of statement arguments: expected " + std::to_string(expected) + ", got "
                           + std::to_string(params.size()),
                       sql_);
    }
    for (std::size_t i = 0; i < params.size(); ++i)
        bind(static_cast<int>(i + 1), params[i]);
}

// Sets every parameter back to NULL. The statement's position in its results is left as it is.
void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

// Returns true with a row ready, and false when done. Any other code throws through fail, which
// also resets the statement.
bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

Row Statement::row() const {
    int count = sqlite3_column_count(stmt_);
    // The cached name list is reused while the column count matches; reset clears it when the
    // statement may have been re-prepared.
    if (!columns_ || static_cast<int>(columns_->names().size()) != count) {
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(stmt_, i);
            names.emplace_back(name ? name : "");
        }
        columns_ = std::make_shared<const Row::Columns>(std::move(names));
    }
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        values.push_back(columnValue(stmt_, i));
    // Every row from this statement shares the same Columns object, so lookups are not rebuilt per
    // row.
    return Row(columns_, std::move(values));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // A schema change may re-prepare the statement with other columns.
    columns_.reset();
}

// The reset comes first, so a statement left in the middle of earlier results starts over.
// Produced rows are stepped through and discarded.
void Statement::execute(const Params& params) {
    reset();
    bindAll(params);
    while (step()) {
    }
}

std::vector<Row> Statement::fetchAll(const Params& params) {
    reset();
    bindAll(params);
    std::vector<Row> rows;
    try {
        while (step())
            rows.push_back(row());
    } catch (...) {
        reset(); // a kept statement must not hold its read open
        throw;
    }
    return rows;
}

// Only the first row is read. The final reset ends the read right away rather than leaving the
// statement open until its next use.
std::optional<Row> Statement::fetchOne(const Params& params) {
    reset();
    bindAll(params);
    std::optional<Row> result;
    if (step()) result = row();
    reset();
    return result;
}

// MARK: Connection

Connection::Connection(const std::string& path, OpenMode mode) : path_(path) {
    // NOMUTEX leaves the connection without SQLite's own locking, so it must not be used from two
    // threads at once. The pool and queue hand a connection to one caller at a time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::readWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::readWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::readOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still allocate a handle that carries the error message. Otherwise only
        // the generic text for rc is available. The handle is closed either way.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqlError(code, std::move(message));
    }
    // From here on, sqlite3_extended_errcode reports refined codes such as 2067 instead of the
    // plain 19.
    sqlite3_extended_result_codes(db_, 1);
}

// The cached statements are finalized before the handle is closed.
Connection::~Connection() {
    cachedStatements_.clear();
    sqlite3_close_v2(db_);
}

// The cache is keyed by the exact SQL text, so differing whitespace creates separate entries. A
// returned reference becomes dangling when cachedStatements_ is cleared, as TableReadGuard does.
Statement& Connection::cached(std::string_view sql) {
    auto found = cachedStatements_.find(std::string(sql));
    if (found == cachedStatements_.end())
        found = cachedStatements_.emplace(std::string(sql), std::make_unique<Statement>(*this, sql)).first;
    return *found->second;
}

void Connection::setBusyTimeout(std::chrono::milliseconds timeout) {
    // The count is narrowed to int milliseconds.
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

TableReadGuard::TableReadGuard(Connection& connection, std::vector<std::string> tables)
    : connection_(connection), tables_(std::move(tables)) {
    // Statements prepared before were never checked against the tables.
    connection_.cachedStatements_.clear();
    // The authorizer runs while statements are prepared, so it applies to statements prepared from
    // now until the guard is destroyed.
    sqlite3_set_authorizer(connection_.db_, &TableReadGuard::authorize, this);
}

// Clears the cache again so no statement prepared under the guard stays cached after it.
TableReadGuard::~TableReadGuard() {
    connection_.cachedStatements_.clear();
    sqlite3_set_authorizer(connection_.db_, nullptr, nullptr);
}

// Plain SELECTs and function calls pass. A column read passes only when its table, the first name,
// exactly matches one listed table, with case counted. Every other action is denied, which makes
// preparing that statement fail.
int TableReadGuard::authorize(void* self, int action, const char* first, const char*, const char*, const char*) {
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_FUNCTION: return SQLITE_OK;
    case SQLITE_READ: {
        const auto& tables = static_cast<const TableReadGuard*>(self)->tables_;
        bool allowed = first && std::find(tables.begin(), tables.end(), std::string_view(first)) != tables.end();
        return allowed ? SQLITE_OK : SQLITE_DENY;
    }
    default: return SQLITE_DENY;
    }
}

StopGuard::StopGuard(Connection& connection, std::function<bool()> stopped)
    : connection_(connection), stopped_(std::move(stopped)) {
    // SQLite calls check about every 1000 virtual machine steps. A nonzero result interrupts the
    // running statement with SQLITE_INTERRUPT.
    sqlite3_progress_handler(connection_.db_, 1000, &StopGuard::check, this);
}

StopGuard::~StopGuard() { sqlite3_progress_handler(connection_.db_, 0, nullptr, nullptr); }

int StopGuard::check(void* self) { return static_cast<const StopGuard*>(self)->stopped_() ? 1 : 0; }

// Keeps the extended code only when its primary part matches rc, as Statement::fail does, and
// always throws.
void Connection::fail(int rc, std::string_view statement) const {
    std::string message = sqlite3_errmsg(db_);
    int code = sqlite3_extended_errcode(db_);
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    throw SqlError(code, std::move(message), std::string(statement));
}

// Runs a script statement by statement, handing out params in order. For example, with three
// params, "INSERT … (?); UPDATE … ?, ?" binds params[0] to the first statement and params[1] and
// params[2] to the second. Rows are stepped through and discarded.
void Connection::execute(std::string_view sql, const Params& params) {
    std::size_t offset = 0;
    std::size_t nextParam = 0;
    while (offset < sql.size()) {
        StatementHandle handle;
        const char* start = sql.data() + offset;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, start, static_cast<int>(sql.size() - offset), &handle.stmt, &tail);
        // A failed prepare leaves no reliable end of the statement: name the rest.
        if (rc != SQLITE_OK) fail(rc, trimmed(sql.substr(offset)));
        std::size_t used = static_cast<std::size_t>(tail - start);
        std::string text = trimmed(sql.substr(offset, used));
        offset += used;
        // No statement with nothing consumed means the end was reached. Stopping there keeps the
        // loop from spinning on the same offset.
        if (handle.stmt == nullptr) {
            if (used == 0) break;
            continue; // whitespace or a comment
        }
        auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(handle.stmt));
        // The last statement must take every remaining argument; check before running it.
        bool isLast = isBlankOrSemicolon(sql.substr(offset));
        // nextParam never exceeds params.size(), so the unsigned subtraction cannot wrap. Too few
        // remaining arguments, or leftovers after the last statement, throw before that statement
        // runs.
        if (needed > params.size() - nextParam || (isLast && needed != params.size() - nextParam)) {
            throw SqlError(ResultCode::range,
                           "wrong number of statement arguments: " + std::to_string(params.size()) + " given", text);
        }
        for (std::size_t i = 0; i < needed; ++i) {
            bindValue(db_, handle.stmt, static_cast<int>(i + 1), params[nextParam++], text);
        }
        for (;;) {
            rc = sqlite3_step(handle.stmt);
            if (rc == SQLITE_ROW) continue;
            if (rc == SQLITE_DONE) break;
            fail(rc, text);
        }
    }
    // Catches scripts that end early, for example comments only, while arguments are still left
    // unused.
    if (nextParam != params.size()) {
        throw SqlError(ResultCode::range,
                       "wrong number of statement arguments: " + std::to_string(params.size()) + " given, "
                           + std::to_string(nextParam) + " used",
                       trimmed(sql));
    }
}

std::vector<Row> Connection::fetchAll(std::string_view sql, const Params& params) {
    // Prepares and finalizes a one-off statement on each call. Use cached for SQL that repeats.
    Statement statement(*this, sql);
    return statement.fetchAll(params);
}

std::optional<Row> Connection::fetchOne(std::string_view sql, const Params& params) {
    Statement statement(*this, sql);
    return statement.fetchOne(params);
}

std::int64_t Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

// Counts the rows changed by the most recent completed INSERT, UPDATE or DELETE on this
// connection.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// Autocommit is off exactly while a transaction is open.
bool Connection::isInTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// SQLite returns -1 when no database is named "main", which also counts as not read-only here.
bool Connection::isReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

// MARK: BusyRetry

void BusyRetry::run(const std::function<void()>& fn) const {
    // Retries fn only while it throws a busy error and the waiting so far is under limit. For
    // example, interval 40 ms and limit 100 ms pause 40, 40, then 20, and the fourth busy error is
    // rethrown. A limit of 0 rethrows the first busy error.
    std::chrono::milliseconds waited{0};
    // A zero interval is raised to 1 ms, so waited grows on every retry and the loop ends.
    const std::chrono::milliseconds step = std::max(interval, std::chrono::milliseconds{1});
    for (;;) {
        try {
            fn();
            return;
        } catch (const SqlError& error) {
            if (error.primaryCode() != ResultCode::busy || waited >= limit) throw;
        }
        auto pause = std::min(step, limit - waited);
        // An injected sleep replaces the real thread sleep when one is set.
        if (sleep) {
            sleep(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
        waited += pause;
    }
}

} // namespace ledra::sql
