/*
 * Decodes typed values out of SQL result rows and builds the INSERT, UPDATE, DELETE and SELECT
 * statements for a table described by a TableShape. Every decoder names the column in the SqlError
 * it throws with ResultCode::mismatch, whether the column is absent, NULL where a value is
 * required, or of the wrong storage type. The optional decoders turn absence and NULL into an
 * empty optional but still reject a wrong type. Statement text is assembled only from the shape's
 * quoted table and column names with numbered placeholders, and values travel as parameters in the
 * order of shape.columns.
 */
#include "Platform/SqlRecord.h"

#include <stdexcept>

namespace ledra::sql::record {

namespace {

[[noreturn]] void decodingError(std::string_view column, std::string_view what) {
    throw sql::SqlError(sql::ResultCode::mismatch,
                        "could not decode column `" + std::string(column) + "`: " + std::string(what));
}

// A missing column and a NULL are both errors here; the optional decoders use optionalValue
// instead, which treats the two the same way.
const sql::Value& requiredValue(const sql::Row& row, std::string_view column) {
    const sql::Value* value = row.find(column);
    if (!value) decodingError(column, "no such column");
    if (value->isNull()) decodingError(column, "NULL where a value is required");
    return *value;
}

const sql::Value* optionalValue(const sql::Row& row, std::string_view column) {
    const sql::Value* value = row.find(column);
    return value && !value->isNull() ? value : nullptr;
}

std::string textOf(const sql::Value& value, std::string_view column) {
    if (value.type() != sql::Value::Type::text) decodingError(column, "not a text");
    return value.asText();
}

int64_t intOf(const sql::Value& value, std::string_view column) {
    if (value.type() != sql::Value::Type::integer) decodingError(column, "not an integer");
    return value.asInt64();
}

// A stored time must be text in the form parseStoredTime reads; text in any other form fails with
// the same message as a non-text value.
TimePoint timeOf(const sql::Value& value, std::string_view column) {
    if (value.type() != sql::Value::Type::text) decodingError(column, "not a point in time");
    auto time = parseStoredTime(value.asText());
    if (!time) decodingError(column, "not a point in time");
    return *time;
}

// TEXT is accepted as well as BLOB, so a byte column written as text still decodes; INTEGER, REAL
// and NULL are rejected.
std::string bytesOf(const sql::Value& value, std::string_view column) {
    if (value.type() != sql::Value::Type::blob && value.type() != sql::Value::Type::text)
        decodingError(column, "not a byte buffer");
    return value.asBytes();
}

// Numbered placeholders starting at first: placeholders(3) gives "?1, ?2, ?3" and placeholders(2,
// 4) gives "?4, ?5".
std::string placeholders(size_t count, size_t first = 1) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out.append("?").append(std::to_string(first + i));
    }
    return out;
}

// A quoted SQL identifier (an embedded quote doubled). Built with append: g++ 12
// warns falsely (-Wrestrict) on chained operator+ with a literal first at -O3.
std::string quoted(std::string_view identifier) {
    // Each embedded double quote is doubled, so a"b becomes "a""b"; the reserve covers only the
    // two outer quotes.
    std::string out;
    out.reserve(identifier.size() + 2);
    out.push_back('"');
    for (char c : identifier) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The position of shape.key in shape.columns, which is also the index of the key's value in a
// row's Params; a shape whose key is not among its columns throws std::logic_error.
size_t keyIndex(const TableShape& shape) {
    for (size_t i = 0; i < shape.columns.size(); ++i)
        if (shape.columns[i] == shape.key) return i;
    throw std::logic_error("table shape without its key column");
}

} // namespace

std::string requiredText(const sql::Row& row, std::string_view column) {
    return textOf(requiredValue(row, column), column);
}

std::optional<std::string> optionalText(const sql::Row& row, std::string_view column) {
    const sql::Value* value = optionalValue(row, column);
    if (!value) return std::nullopt;
    return textOf(*value, column);
}

int64_t requiredInt(const sql::Row& row, std::string_view column) { return intOf(requiredValue(row, column), column); }

std::optional<int64_t> optionalInt(const sql::Row& row, std::string_view column) {
    const sql::Value* value = optionalValue(row, column);
    if (!value) return std::nullopt;
    return intOf(*value, column);
}

bool requiredFlag(const sql::Row& row, std::string_view column) {
    // Any non-zero number reads as true, a REAL one too.
    const sql::Value& value = requiredValue(row, column);
    // TEXT or BLOB values fall through to intOf and are rejected there.
    if (value.type() == sql::Value::Type::real) return value.asDouble() != 0.0;
    return intOf(value, column) != 0;
}

TimePoint requiredTime(const sql::Row& row, std::string_view column) {
    return timeOf(requiredValue(row, column), column);
}

std::optional<TimePoint> optionalTime(const sql::Row& row, std::string_view column) {
    const sql::Value* value = optionalValue(row, column);
    if (!value) return std::nullopt;
    return timeOf(*value, column);
}

std::string requiredBytes(const sql::Row& row, std::string_view column) {
    return bytesOf(requiredValue(row, column), column);
}

std::optional<std::string> optionalBytes(const sql::Row& row, std::string_view column) {
    const sql::Value* value = optionalValue(row, column);
    if (!value) return std::nullopt;
    return bytesOf(*value, column);
}

// The text comes from formatStoredTime, the same form that requiredTime and optionalTime parse
// back.
sql::Value timeValue(TimePoint time) { return sql::Value(formatStoredTime(time)); }

sql::Value timeValue(const std::optional<TimePoint>& time) {
    // An empty optional becomes a default-constructed sql::Value.
    if (!time) return sql::Value();
    return timeValue(*time);
}

// Stored as INTEGER 1 or 0, which requiredFlag reads back.
sql::Value flagValue(bool flag) { return sql::Value(int64_t{flag ? 1 : 0}); }

// values must follow shape.columns one for one, because column i binds to placeholder ?i+1.
void insertRow(sql::Connection& conn, const TableShape& shape, const sql::Params& values) {
    std::string names;
    for (size_t i = 0; i < shape.columns.size(); ++i) {
        if (i) names += ", ";
        names += quoted(shape.columns[i]);
    }
    conn.cached("INSERT INTO " + quoted(shape.table) + " (" + names + ") VALUES (" + placeholders(shape.columns.size())
                + ")")
        .execute(values);
}

// Sets every non-key column and matches on the key. With columns (id, name, amount) and key id the
// text is SET "name" = ?1, "amount" = ?2 WHERE "id" = ?3, and params become values[1], values[2],
// values[0]. values.at throws std::out_of_range when values is shorter than shape.columns.
bool updateRow(sql::Connection& conn, const TableShape& shape, const sql::Params& values) {
    const size_t key = keyIndex(shape);
    std::string assignments;
    sql::Params params;
    size_t n = 0;
    for (size_t i = 0; i < shape.columns.size(); ++i) {
        if (i == key) continue;
        if (n) assignments += ", ";
        assignments.append(quoted(shape.columns[i])).append(" = ?").append(std::to_string(++n));
        params.push_back(values.at(i));
    }
    // The key's value goes last so that it binds to the final placeholder, n + 1.
    params.push_back(values.at(key));
    conn.cached("UPDATE " + quoted(shape.table) + " SET " + assignments + " WHERE " + quoted(shape.key) + " = ?"
                + std::to_string(n + 1))
        .execute(params);
    // True when changes() reports at least one row; saveRow uses this to decide whether an insert
    // is still needed.
    return conn.changes() > 0;
}

void saveRow(sql::Connection& conn, const TableShape& shape, const sql::Params& values) {
    // Update first, then insert only when changes() reports that no row was touched, so an
    // existing row is overwritten in place rather than duplicated.
    if (!updateRow(conn, shape, values)) insertRow(conn, shape, values);
}

// True when changes() reports that a row with this key was removed.
bool deleteRow(sql::Connection& conn, const TableShape& shape, const sql::Value& key) {
    conn.cached("DELETE FROM " + quoted(shape.table) + " WHERE " + quoted(shape.key) + " = ?1").execute({key});
    return conn.changes() > 0;
}

// Empty when no row has the key; the row holds every table column, and the decoders look columns
// up by name.
std::optional<sql::Row> fetchRow(sql::Connection& conn, const TableShape& shape, const sql::Value& key) {
    return conn.cached("SELECT * FROM " + quoted(shape.table) + " WHERE " + quoted(shape.key) + " = ?1").fetchOne({key});
}

// Returns every row of the table with no filter and no ORDER BY; unlike the other statements, this
// one does not go through conn.cached.
std::vector<sql::Row> fetchRows(sql::Connection& conn, const TableShape& shape) {
    return conn.fetchAll("SELECT * FROM " + quoted(shape.table));
}

} // namespace ledra::sql::record
