// Reading row records by column name and writing them by primary key, for the
// record types of the stores.
#pragma once

#include "Platform/Sql.h"
#include "Platform/Time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra::sql::record {

// Required fields: a missing column, NULL or a value of the wrong kind throws
// sql::SqlError. Optional fields: a missing column or NULL gives nullopt.
std::string requiredText(const sql::Row& row, std::string_view column);
std::optional<std::string> optionalText(const sql::Row& row, std::string_view column);
int64_t requiredInt(const sql::Row& row, std::string_view column);
std::optional<int64_t> optionalInt(const sql::Row& row, std::string_view column);
bool requiredFlag(const sql::Row& row, std::string_view column);
TimePoint requiredTime(const sql::Row& row, std::string_view column);
std::optional<TimePoint> optionalTime(const sql::Row& row, std::string_view column);
std::string requiredBytes(const sql::Row& row, std::string_view column);
std::optional<std::string> optionalBytes(const sql::Row& row, std::string_view column);

// Stored forms for binding.
sql::Value timeValue(TimePoint time);
sql::Value timeValue(const std::optional<TimePoint>& time);
sql::Value flagValue(bool flag);

// The shape of a table as a record sees it: its primary key column and all its
// columns in record order (the key included).
struct TableShape {
    std::string_view table;
    std::string_view key;
    std::vector<std::string_view> columns;
};

// `values` are in the order of shape.columns.
void insertRow(sql::Connection& conn, const TableShape& shape, const sql::Params& values);
// Writes every column but the key of the row whose key equals the key value in
// `values`; false when no row had it.
bool updateRow(sql::Connection& conn, const TableShape& shape, const sql::Params& values);
// Update, else insert.
void saveRow(sql::Connection& conn, const TableShape& shape, const sql::Params& values);
bool deleteRow(sql::Connection& conn, const TableShape& shape, const sql::Value& key);
std::optional<sql::Row> fetchRow(sql::Connection& conn, const TableShape& shape, const sql::Value& key);
std::vector<sql::Row> fetchRows(sql::Connection& conn, const TableShape& shape);

} // namespace ledra::sql::record
