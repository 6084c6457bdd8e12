// The Anthropic Messages client and its chat adapter against a scripted server on 127.0.0.1.
#include "SarvoAI/AnthropicClient.h"
#include "SarvoAI/SarvoAILog.h"
#include "SarvoAI/SummarizationError.h"
#include "Support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>

using namespace ledra;
using ledra::testing::CannedResponse;
using ledra::testing::LoopbackServer;
using ledra::testing::ReceivedRequest;
using json = nlohmann::json;

namespace {

// The same key is checked in the x-api-key header and searched for in every captured log line,
// where it must never appear.
constexpr const char* apiKey = "sk-test-secret-key";

// Collects the AI log lines of one test.
struct LogCapture {
    std::mutex mutex;
    std::vector<std::string> lines;
    LogCapture() {
        // Each line is stored as the level text, a space, then the message, e.g. "INFO Anthropic
        // usage: ...", which is the form the tests compare against.
        SarvoAILog::setSink([this](SarvoAILog::Level level, std::string_view message) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(SarvoAILog::text(level)) + " " + std::string(message));
        });
    }
    // The sink captures this, so the default sink must be put back before the object dies, or
    // later logging would write into freed memory.
    ~LogCapture() { SarvoAILog::setSink(SarvoAILog::defaultSink); }
    // Returns a copy taken under the lock, so callers can compare it while logging goes on.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Records the waits instead of sleeping.
struct Waits {
    std::mutex mutex;
    std::vector<double> seconds;
    SleepFunction function() {
        // Records each requested wait in seconds and returns true at once, so retry back-offs are
        // observed without real delay.
        return [this](std::chrono::nanoseconds duration, const CancellationToken&) {
            std::lock_guard lock(mutex);
            seconds.push_back(std::chrono::duration<double>(duration).count());
            return true;
        };
    }
};

// Answers the requests in turn with the scripted responses (the last one repeats).
struct Scripted {
    // Members start in declaration order, so responses is filled before the server exists and can
    // answer, and the server is destroyed first, before the handler's mutex and responses go away.
    explicit Scripted(std::vector<CannedResponse> scripted)
        : responses(std::move(scripted)), server([this](const ReceivedRequest&) {
              std::lock_guard lock(mutex);
              // With three scripted responses, requests 0, 1 and 2 get their own and request 3
              // onwards gets responses[2] again.
              const auto index = std::min(next++, this->responses.size() - 1);
              return this->responses[index];
          }) {}
    // The server listens on a port it picked, so the endpoint is built from the port it reports.
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/messages"; }
    // Each call builds a fresh client on its own HTTP client; the real sleepFor is the default,
    // and retry tests pass Waits::function() instead.
    AnthropicClient client(const std::string& key = apiKey, SleepFunction sleep = sleepFor) const {
        return AnthropicClient(key, "claude-haiku-4-5", std::make_shared<URLSessionHTTPClient>(), endpoint(),
                               std::move(sleep));
    }
    // Parses the body of the index-th request the server received, so tests can compare fields
    // regardless of key order.
    json body(std::size_t index) const { return json::parse(server.request(index).body); }

    std::mutex mutex;
    std::size_t next = 0;
    std::vector<CannedResponse> responses;
    LoopbackServer server;
};

CannedResponse ok(const std::string& body) { return {.status = 200, .body = body}; }

// Each line gets a trailing newline, so {"a", ""} becomes "a\n\n", where the empty line closes an
// event.
CannedResponse events(const std::vector<std::string>& lines, int status = 200) {
    std::string body;
    for (const auto& line : lines)
        body += line + "\n";
    return {.status = status, .headers = {{"Content-Type", "text/event-stream"}}, .body = body};
}

// Returns the payload of case T when the call throws a SummarizationError holding T. Another case
// or no throw records a failure and returns a default T, and other exception types escape.
template <class T>
T expectCase(const std::function<void()>& call) {
    try {
        call();
    } catch (const SummarizationError& error) {
        if (auto* value = std::get_if<T>(&error.value())) return *value;
        ADD_FAILURE() << "another case: " << error.what();
        return {};
    }
    ADD_FAILURE() << "no SummarizationError";
    return {};
}

struct Drained {
    std::vector<std::string> pieces;
    std::exception_ptr failure;
};

// Pulls pieces until next() yields nothing. A thrown error is kept rather than rethrown, so pieces
// delivered before the failure remain available for checks.
Drained drain(AsyncStream<std::string> stream) {
    Drained out;
    try {
        while (auto piece = stream.next())
            out.pieces.push_back(*piece);
    } catch (...) {
        out.failure = std::current_exception();
    }
    return out;
}

template <class T>
T failureCase(const Drained& drained) {
    return expectCase<T>([&] {
        if (drained.failure) std::rethrow_exception(drained.failure);
    });
}

TEST(AnthropicClient, OneShotRequestCarriesTheListedKeysAndHeaders) {
    LogCapture log;
    // The tool_use block comes first but is skipped: only the text block becomes the result. The
    // missing cache_creation count is logged as cacheWrite=0.
    Scripted server({ok(R"({"content":[{"type":"tool_use","id":"t","name":"n","input":{}},{"type":"text","text":"Hi"}],
                          "stop_reason":"end_turn","usage":{"input_tokens":12,"output_tokens":3,"cache_read_input_tokens":5}})")});
    // The flag on a block asks for cache_control, so only "sys one" is marked ephemeral in the
    // expected body.
    const auto result = server.client().send({{"sys one", true}, {"sys two", false}},
                                             std::vector<AnthropicClient::Block>{{"question", false}}, 256);
    EXPECT_EQ(result, (AnthropicClient::SendResult{.text = "Hi", .truncated = false}));

    const auto request = server.server.request(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), apiKey);
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The raw string is compared exactly, which pins the key order (model, system, messages,
    // max_tokens) and the compact form, not just JSON equality.
    EXPECT_EQ(
        request.body,
        R"({"model":"claude-haiku-4-5","system":[{"type":"text","text":"sys one","cache_control":{"type":"ephemeral"}},)"
        R"({"type":"text","text":"sys two"}],"messages":[{"role":"user","content":[{"type":"text","text":"question"}]}],)"
        R"("max_tokens":256})");
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{"INFO Anthropic usage: in=12 out=3 cacheRead=5 cacheWrite=0 stop=end_turn"}));
}

TEST(AnthropicClient, ForcedToolReturnsTheToolInputAsCompactJSON) {
    // The three responses serve the three calls in order: an object input, an input that is a
    // string, and a reply with no tool_use at all.
    Scripted server({ok(R"({"content":[{"type":"tool_use","input":{"lines": [ {"a": 1} ]}}]})"),
                     ok(R"({"content":[{"type":"tool_use","input":"text"}]})"),
                     ok(R"({"content":[{"type":"text","text":"no tool"}],"stop_reason":"max_tokens"})")});
    const AnthropicClient::ToolDefinition tool{.name = "emit",
                                               .description = "Emit lines",
                                               .inputSchema =
                                                   JSONValue::object({{"type", JSONValue::string("object")}})};
    const auto client = server.client();
    // The tool input is reserialized compactly, so the spaces in {"lines": [ {"a": 1} ]} are gone.
    EXPECT_EQ(client.sendForcingTool({}, {{"q", false}}, 100, tool).text, R"({"lines":[{"a":1}]})");
    const auto body = server.body(0);
    EXPECT_EQ(body["tools"],
              json::parse(R"([{"name":"emit","description":"Emit lines","input_schema":{"type":"object"}}])"));
    EXPECT_EQ(body["tool_choice"], json::parse(R"({"type":"tool","name":"emit"})"));
    const std::string sent = server.server.request(0).body;
    // Key order in the raw body is messages, tools, max_tokens, then tool_choice.
    EXPECT_LT(sent.find("\"messages\""), sent.find("\"tools\""));
    EXPECT_LT(sent.find("\"tools\""), sent.find("\"max_tokens\""));
    EXPECT_LT(sent.find("\"max_tokens\""), sent.find("\"tool_choice\""));

    // A tool input that is a string, not an object, counts as an empty response.
    expectCase<SummarizationError::EmptyResponse>([&] { client.sendForcingTool({}, {{"q", false}}, 100, tool); });
    // Without a tool_use block, stop_reason max_tokens yields an empty, truncated result rather
    // than an error.
    EXPECT_EQ(client.sendForcingTool({}, {{"q", false}}, 100, tool),
              (AnthropicClient::SendResult{.text = "", .truncated = true}));
}

TEST(AnthropicClient, AnswersAndStatusesMapToResultsAndErrors) {
    LogCapture log;
    // Five responses for five send calls: truncated text, an empty first text block, empty
    // content, HTTP 529, and a body without content.
    Scripted server({ok(R"({"content":[{"type":"text","text":"cut"}],"stop_reason":"max_tokens","usage":{}})"),
                     ok(R"({"content":[{"type":"text","text":""},{"type":"text","text":"later"}]})"),
                     ok(R"({"content":[],"stop_reason":"max_tokens"})"),
                     {.status = 529, .body = R"({"type":"error","error":{"type":"overloaded_error"}})"},
                     ok(R"({"nothing":true})")});
    const auto client = server.client();
    EXPECT_EQ(client.send({}, std::vector<AnthropicClient::MessageEntry>{{"user", "q", false}}, 64),
              (AnthropicClient::SendResult{.text = "cut", .truncated = true}));
    // An empty usage object logs zeros, and a max_tokens stop adds an ERROR line carrying the
    // requested limit of 64.
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{"INFO Anthropic usage: in=0 out=0 cacheRead=0 cacheWrite=0 stop=max_tokens",
                                        "ERROR Anthropic response truncated (stop_reason=max_tokens, maxTokens=64)"}));
    // The first text block is empty, and the call fails as EmptyResponse even though a later block
    // holds "later".
    expectCase<SummarizationError::EmptyResponse>([&] { client.send({}, {{"q", false}}, 64); });
    // Empty content with stop_reason max_tokens is EmptyResponse here, unlike the forced-tool
    // path, which returns a truncated empty text.
    expectCase<SummarizationError::EmptyResponse>([&] { client.send({}, {{"q", false}}, 64); });
    // A 529 on a one-shot send is not retried, so the request count below stays equal to the
    // number of calls.
    const auto http = expectCase<SummarizationError::Http>([&] { client.send({}, {{"q", false}}, 64); });
    EXPECT_EQ(http.status, 529);
    EXPECT_EQ(http.body, R"({"type":"error","error":{"type":"overloaded_error"}})");
    // A body without content escapes as the JSON library's exception, not as a SummarizationError.
    EXPECT_THROW(client.send({}, {{"q", false}}, 64), json::exception);
    EXPECT_EQ(server.server.requests().size(), 5u);

    // An empty key fails as MissingAPIKey before any request is made, so the server count is still
    // 5.
    expectCase<SummarizationError::MissingAPIKey>([&] { server.client("").send({}, {{"q", false}}, 64); });
    EXPECT_EQ(server.server.requests().size(), 5u);
    for (const auto& line : log.all())
        EXPECT_EQ(line.find(apiKey), std::string::npos);
}

TEST(AnthropicClient, StreamYieldsDeltasAndSkipsWhatIsNoEvent) {
    // "event:" lines, a data event without a delta, an empty delta text, undecodable data and
    // "[DONE]" are all passed over. "data:" without a space still parses, and "[DONE]" does not
    // end the stream because "lo" follows.
    Scripted server({events({"event: message_start", "data: {\"type\":\"message_start\"}", "",
                             "data:{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hel\"}}",
                             "data: {\"delta\":{\"text\":\"\"}}", "data: not json", "data: [DONE]",
                             "data: {\"delta\":{\"text\":\"lo\"}}"})});
    const auto drained = drain(server.client().stream({{"s", false}}, {{"user", "q", true}}, 99));
    EXPECT_EQ(drained.pieces, (std::vector<std::string>{"Hel", "lo"}));
    EXPECT_FALSE(drained.failure);
    // Streaming adds "stream":true before max_tokens, and a cached message marks its own text
    // block with cache_control.
    EXPECT_EQ(
        server.server.request(0).body,
        R"({"model":"claude-haiku-4-5","system":[{"type":"text","text":"s"}],"messages":[{"role":"user","content":)"
        R"([{"type":"text","text":"q","cache_control":{"type":"ephemeral"}}]}],"stream":true,"max_tokens":99})");
}

TEST(AnthropicClient, StreamEndsWithErrorEventsAndTruncation) {
    LogCapture log;
    Scripted server(
        {events({"data: {\"delta\":{\"text\":\"a\"}}",
                 "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}",
                 "data: {\"delta\":{\"text\":\"never\"}}"}),
         events({"data: {\"type\":\"error\"}"}),
         events({"data: {\"delta\":{\"text\":\"x\"}}", "data: {\"delta\":{\"stop_reason\":\"max_tokens\"}}",
                 "data: {\"delta\":{\"text\":\"y\"}}"})});
    const auto client = server.client();
    auto first = drain(client.stream({}, {{"user", "q", false}}, 10));
    EXPECT_EQ(first.pieces, std::vector<std::string>{"a"});
    EXPECT_EQ(failureCase<SummarizationError::StreamError>(first).text, "Overloaded");
    EXPECT_EQ(failureCase<SummarizationError::StreamError>(drain(client.stream({}, {}, 10))).text,
              "unknown stream error");
    auto third = drain(client.stream({}, {}, 10));
    EXPECT_EQ(third.pieces, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(failureCase<SummarizationError::Truncated>(third).maxTokens, 10);
    // Only the truncation is logged; the two stream errors add no log lines.
    EXPECT_EQ(log.all(),
              std::vector<std::string>{"ERROR Anthropic stream truncated (stop_reason=max_tokens, maxTokens=10)"});
}

TEST(AnthropicClient, StreamSkipsErrorEventsThatDoNotDecode) {
    // An error whose message (or type) is not text, or an "error" that is not an object,
    // is no event: it is skipped like any other undecodable line.
    Scripted server({events({"data: {\"type\":\"error\",\"error\":{\"message\":42}}",
                             "data: {\"error\":{\"type\":7,\"message\":\"x\"}}", "data: {\"error\":\"boom\"}",
                             "data: {\"type\":5}", "data: {\"delta\":{\"text\":\"still here\"}}"})});
    const auto drained = drain(server.client().stream({}, {{"user", "q", false}}, 10));
    EXPECT_EQ(drained.pieces, std::vector<std::string>{"still here"});
    EXPECT_FALSE(drained.failure);
}

TEST(AnthropicClient, AnEncodingFailureEndsTheStreamAndTheCallNeverThrows) {
    Scripted server({events({"data: {\"delta\":{\"text\":\"never\"}}"})});
    for (const auto& [system, message] :
         {std::pair<std::string, std::string>{"bad \xff system", "q"}, {"s", "bad \xc3 prompt"}}) {
        std::optional<AsyncStream<std::string>> stream;
        // The optional lets the stream be constructed inside the assertion, so the call itself is
        // shown not to throw; the encoding error only surfaces on the first next().
        ASSERT_NO_THROW(stream.emplace(server.client().stream({{system, false}}, {{"user", message, false}}, 10)));
        const auto drained = drain(std::move(*stream));
        EXPECT_TRUE(drained.pieces.empty());
        ASSERT_TRUE(drained.failure);
        EXPECT_THROW(std::rethrow_exception(drained.failure), nlohmann::json::exception);
    }
    // Encoding fails before sending, so neither stream reaches the server.
    EXPECT_TRUE(server.server.requests().empty());
}

TEST(AnthropicClient, StreamRetriesOverloadTwiceThenFails) {
    LogCapture log;
    Waits waits;
    // Three 529 answers: two retries with waits of 1 and then 2 seconds, and the third answer
    // fails the stream with its body, newline included.
    Scripted server({{.status = 529, .body = "busy 1"},
                     {.status = 529, .body = "busy 2"},
                     {.status = 529, .body = "line a\nline b"}});
    const auto drained = drain(server.client(apiKey, waits.function()).stream({}, {}, 10));
    const auto http = failureCase<SummarizationError::Http>(drained);
    EXPECT_EQ(http.status, 529);
    EXPECT_EQ(http.body, "line a\nline b");
    EXPECT_EQ(server.server.requests().size(), 3u);
    EXPECT_EQ(waits.seconds, (std::vector<double>{1, 2}));
    // The log counts retries against three attempts in all, and it is written with INFO level.
    EXPECT_EQ(log.all(), (std::vector<std::string>{"INFO Anthropic stream HTTP 529 \u2014 Retry 1/3",
                                                   "INFO Anthropic stream HTTP 529 \u2014 Retry 2/3"}));
}

TEST(AnthropicClient, StreamWaitsOutRetryAfterAndDoesNotRetryOtherStatuses) {
    LogCapture log;
    Waits waits;
    // A Retry-After of 3 seconds is waited out as given. The date-form value gives no seconds, and
    // the wait falls back to 2, the same as the second overload wait above.
    Scripted server({{.status = 429, .headers = {{"Retry-After", "3"}}, .body = "slow down"},
                     {.status = 503, .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}},
                     events({"data: {\"delta\":{\"text\":\"done\"}}"}),
                     {.status = 400, .body = "bad"}});
    const auto client = server.client(apiKey, waits.function());
    const auto drained = drain(client.stream({}, {}, 10));
    EXPECT_EQ(drained.pieces, std::vector<std::string>{"done"});
    EXPECT_FALSE(drained.failure);
    EXPECT_EQ(waits.seconds, (std::vector<double>{3, 2}));
    // A 400 is not retried: one request, bringing the total to 4.
    const auto bad = failureCase<SummarizationError::Http>(drain(client.stream({}, {}, 10)));
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "bad");
    EXPECT_EQ(server.server.requests().size(), 4u);
    for (const auto& line : log.all())
        EXPECT_EQ(line.find(apiKey), std::string::npos);
}

TEST(ClaudeChatClient, MapsPromptsAndTurnsToMessages) {
    Scripted server({ok(R"({"content":[{"type":"text","text":"cut"}],"stop_reason":"max_tokens"})")});
    auto chat = std::make_shared<ClaudeChatClient>(server.client());
    // The adapter reports an input budget of 16000.
    EXPECT_EQ(chat->inputBudget(), 16000);
    // The adapter returns the text even though stop_reason is max_tokens; truncation is not raised
    // here.
    EXPECT_EQ(chat->complete("sys", "prompt", 50), "cut");
    EXPECT_EQ(server.body(0)["system"], json::parse(R"([{"type":"text","text":"sys"}])"));
    EXPECT_EQ(server.body(0)["messages"],
              json::parse(R"([{"role":"user","content":[{"type":"text","text":"prompt"}]}])"));

    const std::vector<ChatTurn> turns = {{.role = ChatTurn::Role::user, .content = "q1"},
                                         {.role = ChatTurn::Role::assistant, .content = "a1"},
                                         {.role = ChatTurn::Role::user, .content = "q2", .cached = true}};
    // Turns keep their order and roles, and only the cached turn gets cache_control.
    EXPECT_EQ(chat->complete("sys", turns, 50), "cut");
    EXPECT_EQ(server.body(1)["messages"], json::parse(R"([{"role":"user","content":[{"type":"text","text":"q1"}]},
                              {"role":"assistant","content":[{"type":"text","text":"a1"}]},
                              {"role":"user","content":[{"type":"text","text":"q2","cache_control":{"type":"ephemeral"}}]}])"));
    // The single scripted response repeats, so this third request is answered too. An empty turn
    // list sends an empty messages array.
    chat->complete("sys", std::vector<ChatTurn>{}, 50);
    EXPECT_EQ(server.body(2)["messages"], json::array());
}

} // namespace
