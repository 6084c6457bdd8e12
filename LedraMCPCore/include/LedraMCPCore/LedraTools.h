#pragma once

// The tools that ledra-mcp offers: their table for `tools/list` and the dispatch
// of `tools/call` to the invoice query views.

#include "LedraMCPCore/InvoiceQueries.h"
#include "LedraMCPCore/McpServer.h"

#include <nlohmann/json.hpp>

#include <string>

namespace ledra {

// name "ledra", version "0.1.0".
McpServerIdentity ledraServerIdentity();

// The three tools in their order, each with name, description and input schema.
nlohmann::ordered_json ledraToolTable();

// Runs one tool call. Never throws: argument errors, unknown tools and failed
// queries come back as results with isError set.
McpToolResult callLedraTool(const InvoiceQueries& queries, const std::string& name,
                            const nlohmann::json* arguments);

// The server with the tool table and a handler over `queries`.
McpServer makeLedraServer(InvoiceQueries queries);

} // namespace ledra
