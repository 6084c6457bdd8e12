#pragma once

// The tools that ledra-mcp offers: their table for `tools/list` and the dispatch
// of `tools/call` to the invoice query views.

#include "LedraMCPCore/InvoiceQueries.h"
#include "LedraMCPCore/McpServer.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <string>

namespace ledra {

// name "ledra", version "0.1.0".
McpServerIdentity ledraServerIdentity();

// The three tools in their order, each with name, description and input schema.
nlohmann::ordered_json ledraToolTable();

// Runs one tool call. Never throws: argument errors, unknown tools, a search text
// longer than InvoiceQueries::maxSearchQueryLength and failed queries come back as
// results with isError set. No error text carries an SQL statement.
McpToolResult callLedraTool(const InvoiceQueries& queries, const std::string& name, const nlohmann::json* arguments);

// The server with the tool table and a handler over `queries`.
McpServer makeLedraServer(InvoiceQueries queries);

// The text of `error` as a user sees it: a database error without its SQL statement.
std::string userErrorText(const std::exception& error);

// The German start-up message (lines ending in a line feed) when the database at
// `database` cannot be opened: a folder that is read-only for this process while
// the database's -wal and -shm files are missing, a missing database, a damaged
// one, a file that is no database, an unreadable one; never SQLite's English text
// or an SQL statement for a file that is there.
std::string startupFailureText(const std::filesystem::path& database, const std::exception& error);

} // namespace ledra
