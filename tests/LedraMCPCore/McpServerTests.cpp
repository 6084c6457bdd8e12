/*
 * Drives the JSON-RPC server line by line with a fake tool handler and checks every reply it
 * writes. The fixture builds the server with one listed tool and a handler that records each call,
 * throws for "explode" and marks "bad" as a tool error. answer sends one line and parses the
 * single-line reply. The last tests run serve over a stream and call the raw-text helpers from
 * JsonRpc directly.
 */
#include "LedraMCPCore/JsonRpc.h"
#include "LedraMCPCore/McpServer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using ledra::McpServer;
using ledra::McpToolResult;
using nlohmann::json;

namespace {

// What the handler saw; a null arguments pointer is stored as no value.
struct RecordedCall {
    std::string name;
    std::optional<json> arguments;
};

class McpServerTest : public ::testing::Test {
protected:
    // The handler captures this and writes to calls, which is declared after server; it runs only
    // inside the tests, after both members exist.
    McpServer server{{"ledra", "0.1.0"},
                     nlohmann::ordered_json::array(
                         {{{"name", "echo"}, {"description", "d"}, {"inputSchema", {{"type", "object"}}}}}),
                     [this](const std::string& name, const json* arguments) {
                         calls.push_back({name, arguments ? std::optional<json>(*arguments) : std::nullopt});
                         if (name == "explode") {
                             throw std::runtime_error("boom");
                         }
                         return McpToolResult{"text for " + name, name == "bad"};
                     }};
    std::vector<RecordedCall> calls;

    // Fails the test when no reply comes, and checks that the reply is a single line, since
    // replies are written one per line.
    json answer(const std::string& line) {
        auto text = server.handleLine(line);
        EXPECT_TRUE(text.has_value()) << line;
        if (!text) {
            return json();
        }
        EXPECT_EQ(text->find('\n'), std::string::npos);
        return json::parse(*text);
    }
};

TEST_F(McpServerTest, InitializeNegotiatesTheProtocolVersion) {
    struct Case {
        const char* params;
        const char* expected;
    };
    // Four protocol versions are echoed back; any other string, a number or a missing field gets
    // the newest of them.
    const Case cases[] = {
        {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"}, {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"}, {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2024-10-07"})", "2025-11-25"}, {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":20250618})", "2025-11-25"},     {R"({})", "2025-11-25"},
    };
    for (const auto& c : cases) {
        auto reply = answer(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") + c.params + "}");
        EXPECT_EQ(reply["result"]["protocolVersion"], c.expected) << c.params;
        EXPECT_EQ(reply["result"]["serverInfo"], json({{"name", "ledra"}, {"version", "0.1.0"}}));
        EXPECT_EQ(reply["result"]["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
        EXPECT_EQ(reply["jsonrpc"], "2.0");
        EXPECT_EQ(reply["id"], 1);
    }
}

TEST_F(McpServerTest, RequestIdsAreEchoedExactlyAsWritten) {
    // The id is copied as raw text from the request, so big integers, trailing zeros, exponents,
    // negative zero and string escapes come back byte for byte instead of being re-serialised.
    const char* ids[] = {
        "0",
        "-7",
        "9007199254740993",
        "123456789012345678901234567890",
        "1.50",
        "1e3",
        "-0",
        "2.5E-3",
        R"("abc")",
        R"("")",
        R"("\u00e9\"x")",
        R"("ü")",
    };
    for (const char* id : ids) {
        auto text = server.handleLine(std::string(R"({"jsonrpc":"2.0","method":"ping","id": )") + id + " }");
        ASSERT_TRUE(text.has_value()) << id;
        EXPECT_EQ(*text, std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":{}})");
    }
    // Escaped key spelling and a repeated key (the last one counts, as when parsed).
    EXPECT_EQ(*server.handleLine(R"({"jsonrpc":"2.0","\u0069d":5,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":5,"result":{}})");
    EXPECT_EQ(*server.handleLine(R"({"id":1,"jsonrpc":"2.0","method":"ping","id":"two"})"),
              R"({"jsonrpc":"2.0","id":"two","result":{}})");
}

TEST_F(McpServerTest, MalformedMessagesGetTheStandardErrors) {
    struct Case {
        const char* line;
        int code;
        json id;
    };
    // These are the standard JSON-RPC codes: -32700 for unparsable text, -32600 for a non-object
    // or a bad envelope, -32601 for an unknown method (names match case-sensitively) and -32602
    // for wrong params. The id is echoed only when it is a string or a number; otherwise it is
    // null.
    const Case cases[] = {
        {"{not json", -32700, nullptr},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", -32700, nullptr},
        {"\xff\xfe", -32700, nullptr},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, nullptr},
        {"[]", -32600, nullptr},
        {"42", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", -32600, 3},
        {R"({"id":3,"method":"ping"})", -32600, 3},
        {R"({"jsonrpc":"2.0","id":4,"method":7})", -32600, 4},
        {R"({"jsonrpc":"2.0","id":"m","method":"resources/list"})", -32601, "m"},
        {R"({"jsonrpc":"2.0","id":6,"method":"Tools/List"})", -32601, 6},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":[1]})", -32602, 7},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"arguments":{}}})", -32602, 8},
        {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":[1]}})", -32602, 9},
    };
    for (const auto& c : cases) {
        auto reply = answer(c.line);
        EXPECT_EQ(reply["error"]["code"], c.code) << c.line;
        EXPECT_TRUE(reply["error"]["message"].is_string()) << c.line;
        EXPECT_EQ(reply["id"], c.id) << c.line;
        EXPECT_FALSE(reply.contains("result")) << c.line;
    }
    // None of these reached the tool handler, not even the tools/call cases.
    EXPECT_TRUE(calls.empty());
}

TEST_F(McpServerTest, NotificationsResponsesAndBlankLinesAreNeverAnswered) {
    // Messages without an id are notifications and get no reply, even when they name an unknown
    // method or a broken tools/call. Replies from the other side and blank or whitespace-only
    // lines are also dropped.
    const char* lines[] = {
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
        R"({"jsonrpc":"2.0","method":"no/such/method"})",
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})",
        R"({"jsonrpc":"2.0","id":1,"result":{}})",
        R"({"jsonrpc":"2.0","id":2,"error":{"code":1,"message":"x"}})",
        "",
        "   \r",
    };
    for (const char* line : lines) {
        EXPECT_FALSE(server.handleLine(line).has_value()) << line;
    }
    EXPECT_TRUE(calls.empty()) << "a notification must not run a tool";
}

TEST_F(McpServerTest, ToolsListAndCall) {
    // The cursor is ignored: with or without it, the whole list comes back.
    auto listed = answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})");
    EXPECT_EQ(listed["result"],
              json::parse(R"({"tools":[{"name":"echo","description":"d","inputSchema":{"type":"object"}}]})"));
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"], listed["result"]);

    auto called =
        answer(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})");
    EXPECT_EQ(called["result"], json::parse(R"({"content":[{"type":"text","text":"text for echo"}],"isError":false})"));
    // A tool that reports an error still gives a normal result, with isError set; null and absent
    // arguments both reach the handler as no value.
    auto failed = answer(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"bad","arguments":null}})");
    EXPECT_EQ(failed["result"]["isError"], true);
    answer(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo"}})");

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].arguments, json({{"a", 1}}));
    EXPECT_FALSE(calls[1].arguments.has_value());
    EXPECT_FALSE(calls[2].arguments.has_value());

    // A thrown exception becomes an internal error, -32603, that still carries the request id.
    auto exploded = answer(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"explode"}})");
    EXPECT_EQ(exploded["error"]["code"], -32603);
    EXPECT_EQ(exploded["id"], 5);
}

TEST_F(McpServerTest, ServeKeepsServingAfterBadLinesAndStopsWhenOutputIsGone) {
    // The bad line gets a parse error, and the notification and the blank line get nothing. The CR
    // LF line still parses, and the last line is handled without a final line feed.
    std::istringstream input("garbage\n"
                             "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                             "\n"
                             "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"
                             "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}"); // last line without line feed
    std::vector<std::string> written;
    server.serve(input, [&](std::string_view line) {
        written.emplace_back(line);
        return true;
    });
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(json::parse(written[0])["error"]["code"], -32700);
    EXPECT_EQ(written[1], R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(written[2], R"({"jsonrpc":"2.0","id":2,"result":{}})");

    std::istringstream more("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
                            "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
    int writes = 0;
    // A writer that returns false stops serve after the first reply, so the second ping is never
    // written.
    server.serve(more, [&](std::string_view) {
        ++writes;
        return false;
    });
    EXPECT_EQ(writes, 1);
}

TEST(JsonRpcTest, RawMemberTextFindsTopLevelMembersOnly) {
    using ledra::jsonrpc::rawMemberText;
    // Only members of the outer object are matched; keys and brackets inside strings and nested
    // objects are skipped. The value's raw text is returned without the spaces around it.
    EXPECT_EQ(rawMemberText(R"({"params":{"id":1},"id" : [1, {"x":"]}"}] })", "id"), R"([1, {"x":"]}"}])");
    EXPECT_EQ(rawMemberText(R"({"a":"id","b":{"id":2}})", "id"), std::nullopt);
    EXPECT_EQ(rawMemberText(R"({"x":"\"id\":3","id":true})", "id"), "true");
    EXPECT_EQ(rawMemberText(R"({})", "id"), std::nullopt);
    EXPECT_EQ(rawMemberText(R"([1])", "id"), std::nullopt);
}

TEST(JsonRpcTest, AnswerLinesStayValidJsonForInvalidUtf8) {
    // The byte 0xC3 followed by a space is not valid UTF-8; resultLine replaces it with U+FFFD so
    // the line still parses.
    nlohmann::ordered_json result;
    result["text"] = std::string("caf\xc3 x");
    auto line = ledra::jsonrpc::resultLine("1", result);
    auto parsed = json::parse(line);
    EXPECT_EQ(parsed["result"]["text"], "caf\xEF\xBF\xBD x");
}

} // namespace
