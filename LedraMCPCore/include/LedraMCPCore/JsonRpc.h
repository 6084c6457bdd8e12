#pragma once

// Small pieces of JSON-RPC 2.0 that the MCP server needs: reading the raw text of
// a member (so that a request id goes back exactly as the client wrote it) and
// writing answer lines.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ledra::jsonrpc {

// Standard JSON-RPC error codes.
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;

// The raw JSON text of the top-level member `key` of the object in `text`, without
// surrounding white space. `text` must already be known to be one valid JSON
// object (for example because it parsed). When the key occurs several times the
// last occurrence counts, as with the parsed value. nullopt when there is no such
// member or `text` is not an object.
std::optional<std::string> rawMemberText(std::string_view text, std::string_view key);

// One answer line (no line feed). `rawId` is the id's JSON text, "null" when the
// request's id could not be determined.
std::string resultLine(std::string_view rawId, const nlohmann::ordered_json& result);
std::string errorLine(std::string_view rawId, int code, std::string_view message);

} // namespace ledra::jsonrpc
