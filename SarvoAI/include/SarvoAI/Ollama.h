#pragma once

// The client of a local Ollama server (installed models, chat, streamed chat as
// newline-delimited JSON), its LLMChat adapter and the defaults of the settings.

#include "Platform/Async.h"
#include "SarvoAI/HTTPClient.h"
#include "SarvoAI/JSONValue.h"
#include "SarvoAI/LLMChat.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

namespace OllamaDefaults {
inline constexpr const char* model = "qwen2.5:14b";
inline constexpr const char* baseURL = "http://127.0.0.1:11434";
// The stored base URL when it forms an absolute URL, else baseURL.
std::string baseURLOr(std::string_view stored);
// The stored model name unless it is empty, else model.
std::string modelOr(std::string_view stored);
} // namespace OllamaDefaults

// Talks to an Ollama server at `baseURL`; a plain value. Nothing is retried or logged.
class OllamaClient {
public:
    struct Message {
        std::string role; // "system", "user" or "assistant"
        std::string content;
        friend bool operator==(const Message&, const Message&) = default;
    };

    // contextWindow starts at 8192; `streamSession` carries the streamed request.
    OllamaClient(std::string model, std::string baseURL, std::shared_ptr<const HTTPClient> http,
                 std::shared_ptr<const http::HttpClient> streamSession = sharedHTTPSession());

    const std::string& model() const { return model_; }
    const std::string& baseURL() const { return baseURL_; }
    int contextWindow = 8192;

    // The installed model names, unique and sorted; throws SummarizationError::Http for a
    // status outside 2xx, the transport's or the JSON reader's error.
    std::vector<std::string> listModels(const CancellationToken& cancel = {}) const;
    // Returns when `model` is installed (exact name); else SummarizationError::ModelUnavailable.
    void ensureModelAvailable(const CancellationToken& cancel = {}) const;
    // One non-streamed chat; the answer unchanged, EmptyResponse when it is empty.
    std::string chat(const std::vector<Message>& messages, const std::optional<JSONValue>& format,
                     std::optional<int> maxTokens, const CancellationToken& cancel = {}) const;
    // chat() with a system message and then the prompt as a user message.
    std::string complete(const std::string& system, const std::string& prompt, const std::optional<JSONValue>& format,
                         std::optional<int> maxTokens, const CancellationToken& cancel = {}) const;
    // chat() with a system message and then `messages`.
    std::string complete(const std::string& system, const std::vector<Message>& messages,
                         const std::optional<JSONValue>& format, std::optional<int> maxTokens,
                         const CancellationToken& cancel = {}) const;
    // Returns at once a stream of the answer's pieces, read on a thread of its own; ends
    // with StreamError for an error line, Http (status, body lines or "streaming request
    // failed") for a status outside 2xx, or the transport's error.
    AsyncStream<std::string> stream(const std::string& system, const std::vector<Message>& messages,
                                    std::optional<int> maxTokens, const CancellationToken& cancel = {}) const;

    // The installed model names at `baseURL`, or an empty list on any failure.
    static std::vector<std::string> listModels(const std::string& baseURL, std::shared_ptr<const HTTPClient> http);

    // The answer format of a Markdown summary with task and decision items.
    static JSONValue summarySchema();

    // `baseURL` with "/" and `component` appended, without a doubled "/".
    std::string url(const std::string& component) const;
    // The chat request body (compact JSON).
    std::string chatBody(const std::vector<Message>& messages, bool stream, const std::optional<JSONValue>& format,
                         std::optional<int> maxTokens) const;

private:
    std::string model_;
    std::string baseURL_;
    std::shared_ptr<const HTTPClient> http_;
    std::shared_ptr<const http::HttpClient> streamSession_;
};

// LLMChat over OllamaClient: checks the model before every request, maps turns to
// messages after the system message, sends the token limit as num_predict.
class OllamaChatClient : public LLMChat {
public:
    explicit OllamaChatClient(OllamaClient client);
    OllamaChatClient(std::string model, std::string baseURL, std::shared_ptr<const HTTPClient> http);

    int inputBudget() const override { return 12000; }
    AsyncStream<std::string> stream(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                                    const CancellationToken& cancel = {}) override;

    OllamaClient& client() { return client_; }

protected:
    std::string completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                               const CancellationToken& cancel) override;
    std::string completeTurns(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                              const CancellationToken& cancel) override;

private:
    OllamaClient client_;
};

} // namespace ledra
