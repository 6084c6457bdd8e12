// Reading suite-database columns by the suite's rules: values of any storage
// class as text, dates as numbers or several text forms, numbers as SQLite
// converts them. Each reader gives nullopt where the row cannot become a record.
#pragma once

#include "Platform/Sql.h"
#include "Platform/Time.h"
#include "SarvoGraph/URN.h"

#include <optional>
#include <string>
#include <string_view>

namespace ledra::graph::rows {

// "yyyy-MM-dd", optionally followed by a blank or "T" and "HH:mm", optionally ":ss"
// and a fraction, optionally "Z"; read as UTC.
std::optional<TimePoint> parseDateText(std::string_view text);

// Any value but NULL (and a known column) as SQLite's text of it.
std::optional<std::string> text(const sql::Row& row, std::string_view column);
// A date from INTEGER/REAL seconds since 1970 or a date text.
std::optional<TimePoint> date(const sql::Row& row, std::string_view column);
// A number as SQLite converts the value (a text that is no number gives 0).
std::optional<double> number(const sql::Row& row, std::string_view column);

// The optional forms: a missing column or NULL gives an absent value (outer
// optional engaged); a value that cannot be read gives nullopt.
std::optional<std::optional<std::string>> optionalText(const sql::Row& row, std::string_view column);
std::optional<std::optional<TimePoint>> optionalDate(const sql::Row& row, std::string_view column);
std::optional<double> optionalNumber(const sql::Row& row, std::string_view column);

// The stored date text "yyyy-MM-dd HH:mm:ss.SSS" (UTC).
sql::Value dateValue(TimePoint date);
sql::Value dateValue(const std::optional<TimePoint>& date);

// Sets the busy timeout of a connection the first time it is seen by a read.
void prepareConnection(sql::Connection& connection);

} // namespace ledra::graph::rows
