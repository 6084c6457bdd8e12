#pragma once

// A Model Context Protocol server for tools over newline-delimited JSON-RPC 2.0
// (the stdio transport): one JSON message per line in, one per line out.
//
// Served methods: `initialize`, `ping`, `tools/list`, `tools/call`. Notifications
// (messages without an id) are never answered. An unknown method gets -32601, a
// line that is not JSON -32700 with a null id, a batch (JSON array) or any other
// malformed request -32600. Request ids are echoed exactly as written by the client.
// A UTF-8 byte-order mark at the start of a line is skipped. A line longer than the
// message limit is answered with -32600 (id null) and skipped up to its line break.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

struct McpServerIdentity {
    std::string name;
    std::string version;
};

// The outcome of one tool call: one text item and the error flag.
struct McpToolResult {
    std::string text;
    bool isError = false;

    bool operator==(const McpToolResult&) const = default;
};

class McpServer {
public:
    // Called for `tools/call` with the tool name and the `arguments` object (nullptr
    // when the request has none). An exception escaping it becomes a -32603 answer.
    using ToolCallHandler = std::function<McpToolResult(const std::string& name, const nlohmann::json* arguments)>;

    // `tools`: the array answered to `tools/list`, in its order.
    McpServer(McpServerIdentity identity, nlohmann::ordered_json tools, ToolCallHandler handler);

    // Protocol revisions this server speaks, newest first.
    static const std::vector<std::string>& supportedProtocolVersions();

    // The longest input line `serve` reads by default, in bytes (without the line feed).
    static constexpr std::size_t defaultMaxMessageBytes = 16 * 1024 * 1024;

    // Handles one input line; returns the answer line (without line feed), or nullopt
    // when nothing is to be answered (notifications, responses, blank lines).
    std::optional<std::string> handleLine(std::string_view line) const;

    // Reads lines until end of input and hands every answer line to `writeLine`.
    // Stops early when `writeLine` returns false (the output is gone). Never holds
    // more than `maxMessageBytes` of one line.
    void serve(std::istream& input, const std::function<bool(std::string_view)>& writeLine,
               std::size_t maxMessageBytes = defaultMaxMessageBytes) const;

private:
    nlohmann::ordered_json initializeResult(const nlohmann::json& params) const;
    std::string callTool(const std::string& rawId, const nlohmann::json& params) const;

    McpServerIdentity identity_;
    nlohmann::ordered_json tools_;
    ToolCallHandler handler_;
};

} // namespace ledra
