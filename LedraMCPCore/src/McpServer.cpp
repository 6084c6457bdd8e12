/*
 * Handles a line-delimited JSON-RPC 2.0 session. serve reads the input line by line under a byte
 * limit, handleLine checks each message and dispatches initialize, ping, tools/list and
 * tools/call, and each answer goes to writeLine. Notifications and responses get no answer, and
 * input that does not parse, or is not an object, gets an error line with a null id. The identity,
 * the tool table and the call handler are fixed at construction, and each handler outcome is
 * wrapped as one text content item. Request ids are read back with rawMemberText, so their exact
 * JSON spelling is returned.
 */
#include "LedraMCPCore/McpServer.h"

#include "LedraMCPCore/JsonRpc.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace ledra {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An empty line is blank too, since all_of holds on an empty range.
bool isBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// null, objects, arrays and booleans are refused as ids. Numbers include floats such as 1.5.
bool isValidIdType(const json& id) { return id.is_string() || id.is_number(); }

} // namespace

McpServer::McpServer(McpServerIdentity identity, ordered_json tools, ToolCallHandler handler)
    : identity_(std::move(identity)), tools_(std::move(tools)), handler_(std::move(handler)) {}

// The first entry is offered whenever the client asks for a version not in this list.
const std::vector<std::string>& McpServer::supportedProtocolVersions() {
    static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

// The requested version is echoed only when it is listed. If it is absent, not a string or
// unknown, the first supported version is returned.
ordered_json McpServer::initializeResult(const json& params) const {
    const auto& versions = supportedProtocolVersions();
    std::string version = versions.front();
    if (params.is_object()) {
        auto requested = params.find("protocolVersion");
        if (requested != params.end() && requested->is_string()
            && std::find(versions.begin(), versions.end(), requested->get_ref<const std::string&>())
                   != versions.end()) {
            version = requested->get<std::string>();
        }
    }
    ordered_json result;
    result["protocolVersion"] = version;
    result["capabilities"] = {{"tools", {{"listChanged", false}}}};
    result["serverInfo"] = {{"name", identity_.name}, {"version", identity_.version}};
    return result;
}

std::string McpServer::callTool(const std::string& rawId, const json& params) const {
    // Only argument-shape problems become JSON-RPC errors here. A handler exception becomes
    // internalError, while a tool failure arrives as a normal result with isError true.
    if (!params.is_object()) {
        return jsonrpc::errorLine(rawId, jsonrpc::invalidParams, "Invalid params: expected an object");
    }
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        return jsonrpc::errorLine(rawId, jsonrpc::invalidParams, "Invalid params: 'name' must be a string");
    }
    const json* arguments = nullptr;
    auto args = params.find("arguments");
    // A missing or null arguments member passes nullptr, so the handler sees both cases the same
    // way.
    if (args != params.end() && !args->is_null()) {
        if (!args->is_object()) {
            return jsonrpc::errorLine(rawId, jsonrpc::invalidParams, "Invalid params: 'arguments' must be an object");
        }
        arguments = &*args;
    }
    McpToolResult outcome;
    try {
        outcome = handler_(name->get<std::string>(), arguments);
    } catch (const std::exception& error) {
        return jsonrpc::errorLine(rawId, jsonrpc::internalError, error.what());
    }
    ordered_json item;
    item["type"] = "text";
    item["text"] = std::move(outcome.text);
    ordered_json result;
    // The tool's text is always returned as a single text content item.
    result["content"] = ordered_json::array({std::move(item)});
    result["isError"] = outcome.isError;
    return jsonrpc::resultLine(rawId, result);
}

std::optional<std::string> McpServer::handleLine(std::string_view line) const {
    // The JSON parser would skip a byte-order mark, the id reader would not.
    if (line.starts_with(byteOrderMark)) {
        line.remove_prefix(byteOrderMark.size());
    }
    // Blank lines, including a line that held only the mark, are ignored without an answer.
    if (isBlank(line)) {
        return std::nullopt;
    }
    // Parsing with exceptions disabled returns a discarded value instead of throwing.
    json message = json::parse(line, nullptr, false);
    if (message.is_discarded()) {
        // No id can be read from such a message, so these errors carry id null.
        return jsonrpc::errorLine("null", jsonrpc::parseError, "Parse error");
    }
    if (message.is_array()) {
        return jsonrpc::errorLine("null", jsonrpc::invalidRequest, "Invalid Request: batches are not supported");
    }
    if (!message.is_object()) {
        return jsonrpc::errorLine("null", jsonrpc::invalidRequest, "Invalid Request");
    }

    auto idMember = message.find("id");
    auto methodMember = message.find("method");
    const bool hasMethod = methodMember != message.end() && methodMember->is_string();

    if (idMember == message.end()) {
        // A notification (or something shaped like one): never answered.
        return std::nullopt;
    }
    // Checked only after the id test: a message with an id, no method member, and a result or
    // error member is taken as a response.
    if (!hasMethod && methodMember == message.end() && (message.contains("result") || message.contains("error"))) {
        // A response to a request of ours; this server sends none, so there is nothing to do.
        return std::nullopt;
    }

    // The parsed id decides validity, and its exact text is then read from the line. Example: id
    // 1.50 comes back as 1.50, not 1.5. If that scan fails, the id falls back to null.
    std::string rawId = "null";
    if (isValidIdType(*idMember)) {
        rawId = jsonrpc::rawMemberText(line, "id").value_or("null");
    } else {
        return jsonrpc::errorLine("null", jsonrpc::invalidRequest, "Invalid Request: id must be a string or a number");
    }
    auto version = message.find("jsonrpc");
    // From here on the id is known, so this error and the later ones echo it.
    if (version == message.end() || *version != "2.0") {
        return jsonrpc::errorLine(rawId, jsonrpc::invalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
    }
    if (!hasMethod) {
        return jsonrpc::errorLine(rawId, jsonrpc::invalidRequest, "Invalid Request: method must be a string");
    }

    // Missing params count as an empty object, but params given as null or an array are refused.
    static const json noParams = json::object();
    auto paramsMember = message.find("params");
    const json& params = paramsMember == message.end() ? noParams : *paramsMember;
    if (paramsMember != message.end() && !params.is_object()) {
        return jsonrpc::errorLine(rawId, jsonrpc::invalidParams, "Invalid params: expected an object");
    }

    const auto& method = methodMember->get_ref<const std::string&>();
    if (method == "initialize") {
        return jsonrpc::resultLine(rawId, initializeResult(params));
    }
    if (method == "ping") {
        return jsonrpc::resultLine(rawId, ordered_json::object());
    }
    if (method == "tools/list") {
        ordered_json result;
        result["tools"] = tools_;
        return jsonrpc::resultLine(rawId, result);
    }
    if (method == "tools/call") {
        return callTool(rawId, params);
    }
    return jsonrpc::errorLine(rawId, jsonrpc::methodNotFound, "Method not found: " + method);
}

// Runs until end of input or until writeLine returns false. A line longer than maxMessageBytes is
// read to its end but answered with an error instead of being parsed.
void McpServer::serve(std::istream& input, const std::function<bool(std::string_view)>& writeLine,
                      std::size_t maxMessageBytes) const {
    std::string line;
    // get() stores at most 65535 characters per call plus a terminating NUL, so an oversized line
    // never has to be held whole.
    char chunk[65536];
    bool atEnd = false;
    while (!atEnd) {
        // One line, up to its line feed or the end of input; past the limit its bytes are dropped.
        line.clear();
        bool tooLong = false;
        bool any = false;
        for (;;) {
            input.get(chunk, sizeof chunk, '\n');
            const auto count = static_cast<std::size_t>(input.gcount());
            if (count > 0) {
                any = true;
                // Example: with a limit of 100 and 60 bytes already held, a 50-byte piece makes
                // 110 > 100. The line is marked too long, its buffer is released, and later pieces
                // of that line are dropped.
                if (!tooLong && line.size() + count > maxMessageBytes) {
                    tooLong = true;
                    // Swapping with an empty string releases the buffer's capacity, which clear()
                    // would keep.
                    std::string().swap(line);
                }
                if (!tooLong) {
                    line.append(chunk, count);
                }
            }
            // eof here means the last line had no line feed. That line is still handled below
            // before the loop ends.
            if (input.eof() || input.bad()) {
                atEnd = true;
                break;
            }
            input.clear(); // get() fails when the line feed comes first
            const int next = input.peek();
            // After a full piece, the next character is either the line feed that ends the line or
            // more text of the same line.
            if (next == '\n') {
                input.ignore();
                // Setting any records that a line existed even when it was empty, so an empty line
                // still reaches handleLine, which ignores it as blank.
                any = true;
                break;
            }
            if (next == std::char_traits<char>::eof()) {
                atEnd = true;
                break;
            }
        }
        // Nothing was read and there was no line feed, so the input is exhausted.
        if (!any) {
            break;
        }
        std::optional<std::string> answer;
        if (tooLong) {
            answer = jsonrpc::errorLine("null", jsonrpc::invalidRequest,
                                        "Invalid Request: message longer than " + std::to_string(maxMessageBytes)
                                            + " bytes");
        } else {
            try {
                answer = handleLine(line);
            } catch (const std::exception& error) {
                // An exception from handleLine does not stop serving. It is answered as
                // internalError with id null, because the raw id is not available here.
                answer = jsonrpc::errorLine("null", jsonrpc::internalError, error.what());
            }
        }
        // A message with no answer writes nothing, and a failed write stops serving.
        if (answer && !writeLine(*answer)) {
            return;
        }
    }
}

} // namespace ledra
