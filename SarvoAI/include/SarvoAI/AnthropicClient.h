#pragma once

// The Anthropic Messages API client (one-shot, forced tool, streamed) and its LLMChat adapter.

#include "Platform/Async.h"
#include "SarvoAI/HTTPClient.h"
#include "SarvoAI/JSONValue.h"
#include "SarvoAI/LLMChat.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ledra {

// Talks to the Messages endpoint with the user's API key; an immutable value. The key
// travels only in the "x-api-key" header of requests to `endpoint`, never into a log line
// or an error text.
class AnthropicClient {
public:
    // The public Messages endpoint.
    static constexpr const char* defaultEndpoint = "https://api.anthropic.com/v1/messages";

    // One text block; `cached` marks it for the API's prompt caching.
    struct Block {
        std::string text;
        bool cached = false;
    };
    // A tool the model is forced to call; its input schema is sent as "input_schema".
    struct ToolDefinition {
        std::string name;
        std::string description;
        JSONValue inputSchema = JSONValue::object({});
    };
    // The answer and whether the model stopped at the token limit.
    struct SendResult {
        std::string text;
        bool truncated = false;
        friend bool operator==(const SendResult&, const SendResult&) = default;
    };
    // One message of a conversation, a single text block.
    struct MessageEntry {
        std::string role; // "user" or "assistant"
        std::string text;
        bool cached = false;
    };

    // `endpoint` is for tests only; `sleep` waits between the streamed request's attempts;
    // `streamSession` carries the streamed request.
    AnthropicClient(std::string apiKey, std::string model, std::shared_ptr<const HTTPClient> http,
                    std::string endpoint = defaultEndpoint, SleepFunction sleep = sleepFor,
                    std::shared_ptr<const http::HttpClient> streamSession = sharedHTTPSession());

    const std::string& model() const { return model_; }
    const std::string& endpoint() const { return endpoint_; }

    // The first text block of the answer to one user message made of `user`. Throws
    // SummarizationError (MissingAPIKey, Http for a status outside 2xx, EmptyResponse),
    // the transport's error, or nlohmann::json's error for an undecodable answer.
    SendResult send(const std::vector<Block>& system, const std::vector<Block>& user, int maxTokens,
                    const CancellationToken& cancel = {}) const;
    // As send(), forcing `tool`; the text is the tool call's input as compact JSON.
    SendResult sendForcingTool(const std::vector<Block>& system, const std::vector<Block>& user, int maxTokens,
                               const ToolDefinition& tool, const CancellationToken& cancel = {}) const;
    // As send(), one message per entry.
    SendResult send(const std::vector<Block>& system, const std::vector<MessageEntry>& messages, int maxTokens,
                    const CancellationToken& cancel = {}) const;

    // Returns at once a stream of the answer's text deltas, read from server-sent events
    // on a thread of its own. Up to three requests when the status is retryable, with the
    // back-off and Retry-After of RetryingHTTPClient; ends with SummarizationError (Http,
    // StreamError, Truncated after the last piece, MissingAPIKey) or the transport's error.
    // `cancel` stops the producer.
    AsyncStream<std::string> stream(const std::vector<Block>& system, const std::vector<MessageEntry>& messages,
                                    int maxTokens, const CancellationToken& cancel = {}) const;

private:
    SendResult perform(const std::vector<Block>& system, const nlohmann::ordered_json& messages, int maxTokens,
                       const ToolDefinition* tool, const CancellationToken& cancel) const;
    HTTPRequest request(std::string body) const;
    void runStream(const std::string& body, int maxTokens, const AsyncStream<std::string>::Continuation& out,
                   const CancellationToken& cancel) const;

    std::string apiKey_;
    std::string model_;
    std::shared_ptr<const HTTPClient> http_;
    std::string endpoint_;
    SleepFunction sleep_;
    std::shared_ptr<const http::HttpClient> streamSession_;
};

// LLMChat over AnthropicClient: the system prompt as one uncached block, each turn one
// message (cached as the turn says); completions drop the truncated flag, the stream
// ends with Truncated.
class ClaudeChatClient : public LLMChat {
public:
    explicit ClaudeChatClient(AnthropicClient client);
    ClaudeChatClient(std::string apiKey, std::string model, std::shared_ptr<const HTTPClient> http);

    AsyncStream<std::string> stream(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                                    const CancellationToken& cancel = {}) override;

protected:
    std::string completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                               const CancellationToken& cancel) override;
    std::string completeTurns(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                              const CancellationToken& cancel) override;

private:
    AnthropicClient client_;
};

} // namespace ledra
