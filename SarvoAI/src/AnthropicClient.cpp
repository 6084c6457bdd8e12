/*
 * Sends requests to the Anthropic Messages endpoint, either as one blocking call or as a streamed
 * answer, and adapts them to LLMChat through ClaudeChatClient. Both send overloads and
 * sendForcingTool build the messages array and pass it to perform. perform builds the JSON body,
 * posts it through the HTTPClient, turns a non-2xx status or an empty answer into a
 * SummarizationError, and logs token usage. stream builds the body on the caller's thread and
 * hands it to a detached thread running runStream, which reads server-sent event lines over
 * streamSession_, yields the text deltas and makes up to three attempts on retryable statuses.
 */
#include "SarvoAI/AnthropicClient.h"

#include "Platform/Text.h"
#include "SarvoAI/RetryingHTTPClient.h"
#include "SarvoAI/SarvoAILog.h"
#include "SarvoAI/SummarizationError.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace ledra {
namespace {

using ordered_json = nlohmann::ordered_json;

// Attempts of one streamed request, the first included; only a retryable non-2xx status leads to
// another attempt, and transport errors are not retried here.
constexpr int streamAttempts = 3;

// Key order follows insertion because the body uses ordered_json, so ("hi", true) gives
// {"type":"text","text":"hi","cache_control":{"type":"ephemeral"}}.
ordered_json wireBlock(const std::string& text, bool cached) {
    ordered_json block = {{"type", "text"}, {"text", text}};
    if (cached) {
        block["cache_control"] = {{"type", "ephemeral"}};
    }
    return block;
}

ordered_json wireBlocks(const std::vector<AnthropicClient::Block>& blocks) {
    ordered_json out = ordered_json::array();
    for (const auto& block : blocks) {
        out.push_back(wireBlock(block.text, block.cached));
    }
    return out;
}

// Each message becomes one entry whose content is a single text block carrying that message's
// cache flag; the role text is sent as given.
ordered_json wireMessages(const std::vector<AnthropicClient::MessageEntry>& messages) {
    ordered_json out = ordered_json::array();
    for (const auto& message : messages) {
        out.push_back(
            {{"role", message.role}, {"content", ordered_json::array({wireBlock(message.text, message.cached)})}});
    }
    return out;
}

// A missing or null count gives nothing; a value that is not an integer makes get throw.
std::optional<long long> optionalCount(const nlohmann::json& usage, const char* key) {
    if (!usage.contains(key) || usage.at(key).is_null()) {
        return std::nullopt;
    }
    return usage.at(key).get<long long>();
}

// The first "tool_use" block's object input as compact JSON; nothing when there is none.
std::optional<std::string> toolUseInputJSON(const std::string& body) {
    // Parsing without exceptions: malformed JSON comes back discarded instead of throwing.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("content") || !parsed["content"].is_array()) {
        return std::nullopt;
    }
    // One block that is not an object means the answer yields no tool input at all, checked before
    // any search.
    for (const auto& block : parsed["content"]) {
        if (!block.is_object()) {
            return std::nullopt;
        }
    }
    // Only the first "tool_use" block counts; if its input is not an object, later blocks are not
    // searched.
    for (const auto& block : parsed["content"]) {
        if (block.contains("type") && block["type"] == "tool_use") {
            if (!block.contains("input") || !block["input"].is_object()) {
                return std::nullopt;
            }
            // Compact dump; invalid UTF-8 in strings is replaced rather than raising an error.
            return block["input"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    return std::nullopt;
}

} // namespace

AnthropicClient::AnthropicClient(std::string apiKey, std::string model, std::shared_ptr<const HTTPClient> http,
                                 std::string endpoint, SleepFunction sleep,
                                 std::shared_ptr<const http::HttpClient> streamSession)
    : apiKey_(std::move(apiKey)), model_(std::move(model)), http_(std::move(http)), endpoint_(std::move(endpoint)),
      sleep_(std::move(sleep)), streamSession_(std::move(streamSession)) {}

// Shared by perform and runStream: a POST carrying the key, the fixed API version and the JSON
// content type, with a 60-second timeout.
HTTPRequest AnthropicClient::request(std::string body) const {
    return HTTPRequest{
        .method = "POST",
        .url = endpoint_,
        .headers = {{"x-api-key", apiKey_}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
        .body = std::move(body),
        .timeout = std::chrono::milliseconds(60000),
    };
}

// All user blocks go, in order, into the content of a single user message.
AnthropicClient::SendResult AnthropicClient::send(const std::vector<Block>& system, const std::vector<Block>& user,
                                                  int maxTokens, const CancellationToken& cancel) const {
    return perform(system, ordered_json::array({{{"role", "user"}, {"content", wireBlocks(user)}}}), maxTokens, nullptr,
                   cancel);
}

// Same single user message as send; passing the tool makes perform force the model to call it.
AnthropicClient::SendResult AnthropicClient::sendForcingTool(const std::vector<Block>& system,
                                                             const std::vector<Block>& user, int maxTokens,
                                                             const ToolDefinition& tool,
                                                             const CancellationToken& cancel) const {
    return perform(system, ordered_json::array({{{"role", "user"}, {"content", wireBlocks(user)}}}), maxTokens, &tool,
                   cancel);
}

AnthropicClient::SendResult AnthropicClient::send(const std::vector<Block>& system,
                                                  const std::vector<MessageEntry>& messages, int maxTokens,
                                                  const CancellationToken& cancel) const {
    return perform(system, wireMessages(messages), maxTokens, nullptr, cancel);
}

AnthropicClient::SendResult AnthropicClient::perform(const std::vector<Block>& system,
                                                     const nlohmann::ordered_json& messages, int maxTokens,
                                                     const ToolDefinition* tool,
                                                     const CancellationToken& cancel) const {
    // Checked before the body is built, so a request without a key is never sent.
    if (apiKey_.empty()) {
        throw SummarizationError(SummarizationError::MissingAPIKey{});
    }
    ordered_json body;
    body["model"] = model_;
    body["system"] = wireBlocks(system);
    body["messages"] = messages;
    if (tool) {
        // "tools" and "tool_choice" name the same tool, so the model must answer by calling it;
        // the text blocks are then ignored.
        body["tools"] = ordered_json::array(
            {{{"name", tool->name}, {"description", tool->description}, {"input_schema", tool->inputSchema.json()}}});
    }
    body["max_tokens"] = maxTokens;
    if (tool) {
        body["tool_choice"] = {{"type", "tool"}, {"name", tool->name}};
    }
    const HTTPResponse response = http_->data(request(body.dump()), cancel);
    if (response.status < 200 || response.status > 299) {
        throw SummarizationError(
            SummarizationError::Http{.status = response.status, .body = sanitizedUTF8(response.body)});
    }

    // Invalid JSON or a missing "content" throws the JSON reader's error; a non-array "content" is
    // raised as a type_error so it surfaces the same way.
    const auto decoded = nlohmann::json::parse(response.body);
    const auto& content = decoded.at("content");
    if (!content.is_array()) {
        throw nlohmann::json::type_error::create(302, "\"content\" is not an array", &content);
    }
    std::optional<std::string> firstText;
    bool sawText = false;
    // Every block must have a string "type" or at() throws. Only the first "text" block is kept;
    // when it has a null or missing text, firstText stays empty and leads to EmptyResponse.
    for (const auto& block : content) {
        const auto type = block.at("type").get<std::string>();
        std::optional<std::string> text;
        if (block.contains("text") && !block.at("text").is_null()) {
            text = block.at("text").get<std::string>();
        }
        if (type == "text" && !sawText) {
            sawText = true;
            firstText = text;
        }
    }
    std::optional<std::string> stopReason;
    if (decoded.contains("stop_reason") && !decoded.at("stop_reason").is_null()) {
        stopReason = decoded.at("stop_reason").get<std::string>();
    }
    if (decoded.contains("usage") && !decoded.at("usage").is_null()) {
        const auto& usage = decoded.at("usage");
        // Missing counts print as 0 and a missing stop reason as "?", e.g. "Anthropic usage:
        // in=1200 out=300 cacheRead=0 cacheWrite=0 stop=end_turn".
        SarvoAILog::info("Anthropic usage: in=" + std::to_string(optionalCount(usage, "input_tokens").value_or(0))
                         + " out=" + std::to_string(optionalCount(usage, "output_tokens").value_or(0)) + " cacheRead="
                         + std::to_string(optionalCount(usage, "cache_read_input_tokens").value_or(0)) + " cacheWrite="
                         + std::to_string(optionalCount(usage, "cache_creation_input_tokens").value_or(0))
                         + " stop=" + stopReason.value_or("?"));
    }
    // Unlike the stream, the blocking call does not throw on truncation; it logs it and reports it
    // in SendResult.truncated.
    const bool truncated = stopReason == "max_tokens";
    if (truncated) {
        SarvoAILog::error("Anthropic response truncated (stop_reason=max_tokens, maxTokens=" + std::to_string(maxTokens)
                          + ")");
    }
    // With a tool the answer is the tool's input JSON. If it is absent on a truncated answer,
    // empty text flagged as truncated is returned so the caller can react; otherwise EmptyResponse
    // is thrown.
    if (tool) {
        if (auto input = toolUseInputJSON(response.body)) {
            return SendResult{.text = std::move(*input), .truncated = truncated};
        }
        if (truncated) {
            return SendResult{.text = {}, .truncated = true};
        }
        throw SummarizationError(SummarizationError::EmptyResponse{});
    }
    // Without a tool, an empty first text is EmptyResponse even when the answer was truncated.
    if (!firstText || firstText->empty()) {
        throw SummarizationError(SummarizationError::EmptyResponse{});
    }
    return SendResult{.text = std::move(*firstText), .truncated = truncated};
}

AsyncStream<std::string> AnthropicClient::stream(const std::vector<Block>& system,
                                                 const std::vector<MessageEntry>& messages, int maxTokens,
                                                 const CancellationToken& cancel) const {
    auto [stream, producer] = AsyncStream<std::string>::make();
    std::string body;
    // With no key the body stays empty, and the thread throws MissingAPIKey, so the error arrives
    // through the stream and the call itself returns normally.
    if (!apiKey_.empty()) {
        // An encoding failure (text that is not UTF-8) ends the stream; the call
        // itself never fails.
        try {
            ordered_json request;
            request["model"] = model_;
            request["system"] = wireBlocks(system);
            request["messages"] = wireMessages(messages);
            request["stream"] = true;
            request["max_tokens"] = maxTokens;
            body = request.dump();
        } catch (...) {
            producer.finish(std::current_exception());
            return std::move(stream);
        }
    }
    // The thread holds its own copy of the client, so the stream does not depend on this object's
    // lifetime; being detached, it is stopped only by `cancel`.
    std::thread([client = *this, body = std::move(body), maxTokens, producer = std::move(producer), cancel] {
        std::exception_ptr failure;
        try {
            if (client.apiKey_.empty()) {
                throw SummarizationError(SummarizationError::MissingAPIKey{});
            }
            client.runStream(body, maxTokens, producer, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        // The stream is finished exactly once: with a null exception_ptr on success, or with the
        // captured error.
        producer.finish(std::move(failure));
    }).detach();
    return std::move(stream);
}

namespace {

// One event of a streamed answer. Every key is optional (JSON null counts as absent),
// other keys are ignored; a listed key of the wrong type makes the event undecodable.
struct StreamEvent {
    std::optional<std::string> type;
    std::optional<std::string> text;       // delta.text
    std::optional<std::string> stopReason; // delta.stop_reason
    // Set whenever a non-null "error" object is present, even when it has no message.
    bool hasError = false;
    std::optional<std::string> errorMessage; // error.message
};

// The optional text under `key`; false when it is there and not text.
bool optionalText(const nlohmann::json& object, const char* key, std::optional<std::string>& into) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    into = found->get<std::string>();
    return true;
}

// The event of a payload; nothing when it does not decode (not UTF-8 JSON, not an
// object, or a listed key of the wrong type).
std::optional<StreamEvent> decodeStreamEvent(std::string_view payload) {
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    StreamEvent event;
    if (!optionalText(json, "type", event.type)) {
        return std::nullopt;
    }
    // A null "delta" is treated as absent, but a non-object delta makes the whole event
    // undecodable.
    if (const auto delta = json.find("delta"); delta != json.end() && !delta->is_null()) {
        if (!delta->is_object() || !optionalText(*delta, "text", event.text)
            || !optionalText(*delta, "stop_reason", event.stopReason)) {
            return std::nullopt;
        }
    }
    if (const auto error = json.find("error"); error != json.end() && !error->is_null()) {
        // The error's type is only checked for its kind and is then dropped; only the message is
        // kept.
        std::optional<std::string> errorType;
        if (!error->is_object() || !optionalText(*error, "type", errorType)
            || !optionalText(*error, "message", event.errorMessage)) {
            return std::nullopt;
        }
        event.hasError = true;
    }
    return event;
}

} // namespace

void AnthropicClient::runStream(const std::string& body, int maxTokens,
                                const AsyncStream<std::string>::Continuation& out,
                                const CancellationToken& cancel) const {
    const HTTPRequest httpRequest = request(body);
    // Each pass sends the whole request again; status, hint, truncation and error lines are reset
    // so nothing carries over from a failed attempt.
    for (int attempt = 0;; ++attempt) {
        int status = 0;
        std::optional<double> retryAfter;
        bool truncated = false;
        std::vector<std::string> errorLines;
        // The head arrives before any line, so onLine can tell an error body from event lines by
        // the recorded status.
        auto onHead = [&](const http::ResponseHead& head) {
            status = head.status;
            if (auto value = head.header("Retry-After")) {
                retryAfter = RetryingHTTPClient::retryAfterSeconds(*value);
            }
        };
        auto onLine = [&](std::string_view line) {
            // For a non-2xx status every line is collected verbatim to form the error body.
            if (status < 200 || status > 299) {
                errorLines.emplace_back(line);
                return;
            }
            // Only "data:" lines carry events; "event:" lines and comments are skipped.
            if (!line.starts_with("data:")) {
                return;
            }
            line.remove_prefix(5);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
            // The "[DONE]" sentinel and payloads that do not decode are skipped rather than ending
            // the stream.
            if (line == "[DONE]") {
                return;
            }
            const auto event = decodeStreamEvent(line);
            if (!event) {
                return;
            }
            // An error event, whether marked by type "error" or by an error object, is thrown from
            // the line handler as StreamError.
            if (event->type == "error" || event->hasError) {
                throw SummarizationError(
                    SummarizationError::StreamError{.text = event->errorMessage.value_or("unknown stream error")});
            }
            // Truncation is only recorded here; it is reported after the body has been read, so
            // every text piece is yielded first.
            if (event->stopReason == "max_tokens") {
                truncated = true;
            }
            if (event->text && !event->text->empty()) {
                out.yield(std::move(*event->text));
            }
        };
        streamLines(*streamSession_, httpRequest, cancel, onHead, onLine);

        // A 2xx attempt ends the loop; a recorded max_tokens stop turns it into a Truncated error
        // after all text has been yielded.
        if (status >= 200 && status <= 299) {
            if (truncated) {
                SarvoAILog::error(
                    "Anthropic stream truncated (stop_reason=max_tokens, maxTokens=" + std::to_string(maxTokens) + ")");
                throw SummarizationError(SummarizationError::Truncated{.maxTokens = maxTokens});
            }
            return;
        }
        std::string joinedBody;
        for (std::size_t i = 0; i < errorLines.size(); ++i) {
            joinedBody += (i ? "\n" : "") + errorLines[i];
        }
        // Example: a 503 with no Retry-After waits backoffDelay(1, none, 1.0) = 1 s, then 2 s on
        // the second attempt; the third attempt throws Http. A Retry-After of "5" waits 5 s
        // instead. Status 0 is not in the retryable set and fails at once.
        if (attempt < streamAttempts - 1 && RetryingHTTPClient::retryableStatusCodes().contains(status)) {
            SarvoAILog::info("Anthropic stream HTTP " + std::to_string(status) + " \u2014 Retry "
                             + std::to_string(attempt + 1) + "/" + std::to_string(streamAttempts));
            const double delay = RetryingHTTPClient::backoffDelay(attempt + 1, retryAfter, 1.0);
            // The sleep reports cancellation by returning false, which is turned into
            // OperationCancelled.
            if (!sleep_(std::chrono::nanoseconds(static_cast<long long>(delay * 1e9)), cancel)) {
                throw OperationCancelled();
            }
            continue;
        }
        throw SummarizationError(SummarizationError::Http{.status = status, .body = sanitizedUTF8(joinedBody)});
    }
}

ClaudeChatClient::ClaudeChatClient(AnthropicClient client) : client_(std::move(client)) {}

ClaudeChatClient::ClaudeChatClient(std::string apiKey, std::string model, std::shared_ptr<const HTTPClient> http)
    : client_(std::move(apiKey), std::move(model), std::move(http)) {}

namespace {

// Roles become "user"/"assistant", and each turn's cached flag is carried over, so here it does
// mark prompt-cache points.
std::vector<AnthropicClient::MessageEntry> messagesOf(const std::vector<ChatTurn>& turns) {
    std::vector<AnthropicClient::MessageEntry> messages;
    for (const auto& turn : turns) {
        messages.push_back({.role = std::string(text(turn.role)), .text = turn.content, .cached = turn.cached});
    }
    return messages;
}

} // namespace

// The truncation flag is dropped; callers of complete get only the text.
std::string ClaudeChatClient::completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                                             const CancellationToken& cancel) {
    return client_
        .send({{.text = system, .cached = false}},
              std::vector<AnthropicClient::Block>{{.text = prompt, .cached = false}}, maxTokens, cancel)
        .text;
}

// The turns are sent as separate messages instead of the default flattened prompt.
std::string ClaudeChatClient::completeTurns(const std::string& system, const std::vector<ChatTurn>& turns,
                                            int maxTokens, const CancellationToken& cancel) {
    return client_.send({{.text = system, .cached = false}}, messagesOf(turns), maxTokens, cancel).text;
}

// The stream is produced by AnthropicClient::stream, so a missing key or an encoding failure ends
// the stream rather than throwing here.
AsyncStream<std::string> ClaudeChatClient::stream(const std::string& system, const std::vector<ChatTurn>& turns,
                                                  int maxTokens, const CancellationToken& cancel) {
    return client_.stream({{.text = system, .cached = false}}, messagesOf(turns), maxTokens, cancel);
}

} // namespace ledra
