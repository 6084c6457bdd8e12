// The Ollama client and chat adapter against a fake server on 127.0.0.1.
#include "SarvoAI/Ollama.h"
#include "SarvoAI/SummarizationError.h"
#include "Support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

using namespace ledra;
using ledra::testing::CannedResponse;
using ledra::testing::LoopbackServer;
using ledra::testing::ReceivedRequest;
using json = nlohmann::json;

namespace {

const std::string tags =
    R"({"models":[{"name":"zeta:1b","model":"zeta:1b"},{"name":"qwen2.5:14b","model":"qwen2.5:14b"},)"
    R"({"name":"zeta:1b","model":"zeta:1b"}]})";

// Answers api/tags with `tagsBody` and api/chat with the scripted answers in turn.
struct FakeOllama {
    explicit FakeOllama(std::vector<CannedResponse> chatAnswers,
                        CannedResponse tagsResponse = {.status = 200, .body = tags})
        : chats(std::move(chatAnswers)), tagsAnswer(std::move(tagsResponse)),
          server([this](const ReceivedRequest& request) {
              if (request.target == "/api/tags") return this->tagsAnswer;
              std::lock_guard lock(mutex);
              return this->chats.at(std::min(next++, this->chats.size() - 1));
          }) {}
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    OllamaClient client(const std::string& model = OllamaDefaults::model) const {
        return OllamaClient(model, base(), std::make_shared<URLSessionHTTPClient>());
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& request : server.requests())
            out.push_back(request.method + " " + request.target);
        return out;
    }
    json chatBody(std::size_t index) const {
        std::size_t seen = 0;
        for (const auto& request : server.requests()) {
            if (request.target == "/api/chat" && seen++ == index) return json::parse(request.body);
        }
        return nullptr;
    }

    std::mutex mutex;
    std::size_t next = 0;
    std::vector<CannedResponse> chats;
    CannedResponse tagsAnswer;
    LoopbackServer server;
};

CannedResponse answer(const std::string& content) {
    return {.status = 200,
            .body = json{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}}.dump()};
}

CannedResponse lines(const std::string& body, int status = 200) { return {.status = status, .body = body}; }

struct Drained {
    std::vector<std::string> pieces;
    std::exception_ptr failure;
};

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

SummarizationError::Case caseOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SummarizationError& error) {
        return error.value();
    }
    ADD_FAILURE() << "no SummarizationError";
    return SummarizationError::EmptyResponse{};
}

SummarizationError::Case caseOf(const Drained& drained) {
    return caseOf([&] {
        if (drained.failure) std::rethrow_exception(drained.failure);
    });
}

TEST(OllamaClient, ListsModelsAndChecksTheExactName) {
    FakeOllama server({answer("x")});
    EXPECT_EQ(server.client().listModels(), (std::vector<std::string>{"qwen2.5:14b", "zeta:1b"}));
    EXPECT_NO_THROW(server.client().ensureModelAvailable());
    EXPECT_EQ(caseOf([&] { server.client("qwen2.5").ensureModelAvailable(); }),
              SummarizationError::Case(SummarizationError::ModelUnavailable{"qwen2.5"}));
    OllamaClient slashed(OllamaDefaults::model, server.base() + "/", std::make_shared<URLSessionHTTPClient>());
    slashed.listModels();
    for (const auto& target : server.targets())
        EXPECT_EQ(target, "GET /api/tags");

    FakeOllama noModelKey({answer("x")}, {.status = 200, .body = R"({"models":[{"name":"qwen2.5:14b"}]})"});
    EXPECT_THROW(noModelKey.client().ensureModelAvailable(), json::exception);
    FakeOllama failing({answer("x")}, {.status = 500, .body = "down"});
    EXPECT_EQ(caseOf([&] { failing.client().listModels(); }),
              SummarizationError::Case(SummarizationError::Http{500, "down"}));
    EXPECT_TRUE(OllamaClient::listModels(failing.base(), std::make_shared<URLSessionHTTPClient>()).empty());
}

TEST(OllamaClient, ChatBodyAndAnswers) {
    FakeOllama server({answer("  \n"), answer(""), lines("not found", 404)});
    auto client = server.client();
    EXPECT_EQ(client.complete("sys", "hello", std::nullopt, std::nullopt), "  \n");
    EXPECT_EQ(server.chatBody(0), json::parse(R"({"model":"qwen2.5:14b","messages":[{"role":"system","content":"sys"},
                                                 {"role":"user","content":"hello"}],"stream":false,"options":{"num_ctx":8192}})"));
    EXPECT_EQ(server.server.request(0).header("content-type"), "application/json");
    client.contextWindow = 4096;
    EXPECT_EQ(caseOf([&] { client.complete("", "q", OllamaClient::summarySchema(), 1024); }),
              SummarizationError::Case(SummarizationError::EmptyResponse{}));
    const auto body = server.chatBody(1);
    EXPECT_EQ(body["options"], json::parse(R"({"num_ctx":4096,"num_predict":1024})"));
    EXPECT_EQ(body["format"], json::parse(R"({"type":"object","properties":{
        "summary_markdown":{"type":"string"},
        "action_items":{"type":"array","items":{"type":"object","properties":{
            "kind":{"type":"string","enum":["task","decision"]},"text":{"type":"string"},
            "assignee":{"type":["string","null"]},"source_quote":{"type":["string","null"]}},
            "required":["kind","text"]}}},
        "required":["summary_markdown","action_items"]})"));
    EXPECT_EQ(OllamaClient::summarySchema(), OllamaClient::summarySchema());
    EXPECT_EQ(caseOf([&] { client.chat({}, std::nullopt, std::nullopt); }),
              SummarizationError::Case(SummarizationError::Http{404, "not found"}));
}

TEST(OllamaClient, StreamHandsOnContentsAndEndsOnErrors) {
    struct Case {
        CannedResponse response;
        std::vector<std::string> pieces;
        std::optional<SummarizationError::Case> failure;
    };
    const std::vector<Case> cases = {
        {lines("{\"message\":{\"content\":\"Hel\"}}\n{\"message\":{\"content\":\"\"}}\n\nplain text\n"
               "{\"message\":{\"content\":\"lo\"}}\n{\"done\":true}"),
         {"Hel", "lo"},
         std::nullopt},
        {lines("{\"message\":{\"content\":\"a\"}}\n{\"error\":\"model crashed\",\"message\":{\"content\":\"b\"}}\n"
               "{\"message\":{\"content\":\"c\"}}\n"),
         {"a"},
         SummarizationError::StreamError{"model crashed"}},
        {lines(""), {}, std::nullopt},
        {lines("", 500), {}, SummarizationError::Http{500, "streaming request failed"}},
        {lines("first\nsecond", 500), {}, SummarizationError::Http{500, "first\nsecond"}},
    };
    for (const auto& c : cases) {
        FakeOllama server({c.response});
        const auto drained = drain(server.client().stream("sys", {{"user", "q"}}, 77));
        EXPECT_EQ(drained.pieces, c.pieces);
        if (c.failure)
            EXPECT_EQ(caseOf(drained), *c.failure);
        else
            EXPECT_FALSE(drained.failure);
        EXPECT_EQ(server.chatBody(0)["stream"], true);
        EXPECT_EQ(server.chatBody(0)["options"]["num_predict"], 77);
    }
}

TEST(OllamaClient, AnEncodingFailureEndsTheStreamAndTheCallNeverThrows) {
    FakeOllama server({lines("{\"message\":{\"content\":\"never\"}}")});
    for (const auto& [system, prompt] :
         {std::pair<std::string, std::string>{"bad \xff system", "q"}, {"sys", "bad \xc3 prompt"}}) {
        std::optional<AsyncStream<std::string>> stream;
        ASSERT_NO_THROW(stream.emplace(server.client().stream(system, {{"user", prompt}}, 77)));
        const auto drained = drain(std::move(*stream));
        EXPECT_TRUE(drained.pieces.empty());
        ASSERT_TRUE(drained.failure);
        EXPECT_THROW(std::rethrow_exception(drained.failure), nlohmann::json::exception);
    }
    EXPECT_TRUE(server.server.requests().empty());
}

TEST(OllamaChatClient, ChecksTheModelBeforeEveryRequest) {
    FakeOllama server({answer("fine"), lines("{\"message\":{\"content\":\"s\"}}\n")});
    auto chat = std::make_shared<OllamaChatClient>(server.client());
    EXPECT_EQ(chat->inputBudget(), 12000);
    chat->client().contextWindow = 2048;
    EXPECT_EQ(chat->inputBudget(), 12000);
    const std::vector<ChatTurn> turns = {{.role = ChatTurn::Role::user, .content = "q1", .cached = true},
                                         {.role = ChatTurn::Role::assistant, .content = "a1"},
                                         {.role = ChatTurn::Role::user, .content = "q2"}};
    EXPECT_EQ(chat->complete("sys", turns, 1024), "fine");
    EXPECT_EQ(server.chatBody(0)["messages"],
              json::parse(R"([{"role":"system","content":"sys"},{"role":"user","content":"q1"},
                              {"role":"assistant","content":"a1"},{"role":"user","content":"q2"}])"));
    EXPECT_EQ(server.chatBody(0)["options"]["num_predict"], 1024);
    EXPECT_FALSE(server.chatBody(0).contains("format"));
    const auto drained = drain(chat->stream("sys", turns, 10));
    EXPECT_EQ(drained.pieces, std::vector<std::string>{"s"});
    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{"GET /api/tags", "POST /api/chat", "GET /api/tags", "POST /api/chat"}));

    FakeOllama missing({answer("never")});
    auto absent = std::make_shared<OllamaChatClient>(missing.client("llama3"));
    EXPECT_EQ(caseOf([&] { absent->complete("s", "p", 10); }),
              SummarizationError::Case(SummarizationError::ModelUnavailable{"llama3"}));
    const auto streamed = drain(absent->stream("s", {{.content = "p"}}, 10));
    EXPECT_TRUE(streamed.pieces.empty());
    EXPECT_EQ(caseOf(streamed), SummarizationError::Case(SummarizationError::ModelUnavailable{"llama3"}));
    EXPECT_EQ(missing.targets(), (std::vector<std::string>{"GET /api/tags", "GET /api/tags"}));
}

TEST(OllamaDefaults, StoredSettingsFallBackToTheDefaults) {
    EXPECT_EQ(OllamaDefaults::baseURLOr("not a url"), "http://127.0.0.1:11434");
    EXPECT_EQ(OllamaDefaults::baseURLOr("http://localhost:8080/ollama"), "http://localhost:8080/ollama");
    EXPECT_EQ(OllamaDefaults::modelOr(""), "qwen2.5:14b");
    EXPECT_EQ(OllamaDefaults::modelOr("llama3:8b"), "llama3:8b");
}

TEST(OllamaChatClient, NoServerFailsWithTheConnectionError) {
    int port = 0;
    {
        LoopbackServer closed([](const ReceivedRequest&) { return CannedResponse{}; });
        port = closed.port();
    }
    OllamaChatClient chat(OllamaDefaults::model, "http://127.0.0.1:" + std::to_string(port),
                          std::make_shared<URLSessionHTTPClient>());
    EXPECT_THROW(chat.complete("s", "p", 10), http::HttpError);
}

} // namespace
