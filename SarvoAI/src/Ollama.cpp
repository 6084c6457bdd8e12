/*
 * Talks to an Ollama server over HTTP: it lists models, sends one-shot chat requests and streams
 * chat replies line by line. OllamaClient builds JSON request bodies, checks status codes and
 * turns failures into SummarizationError. Its stream runs the request on a detached thread and
 * feeds each content piece to an AsyncStream. OllamaChatClient adapts it to the LLMChat interface
 * and checks the model against the server's list before each request. summarySchema supplies a
 * JSON schema that can be passed as the format of a request.
 */
#include "SarvoAI/Ollama.h"

#include "Platform/Text.h"
#include "SarvoAI/SummarizationError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <thread>

namespace ledra {
namespace {

// Carries the server's status and its body, passed through sanitizedUTF8, as an HTTP-shaped error.
SummarizationError statusError(const HTTPResponse& response) {
    return SummarizationError(
        SummarizationError::Http{.status = response.status, .body = sanitizedUTF8(response.body)});
}

// Any 2xx status counts as success; 1xx and 3xx responses are failures here.
bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The system message always comes first, ahead of the given messages in their original order.
std::vector<OllamaClient::Message> withSystem(const std::string& system,
                                              const std::vector<OllamaClient::Message>& rest) {
    std::vector<OllamaClient::Message> messages{{.role = "system", .content = system}};
    messages.insert(messages.end(), rest.begin(), rest.end());
    return messages;
}

} // namespace

// A stored URL that http::parseUrl rejects falls back to the default base URL.
std::string OllamaDefaults::baseURLOr(std::string_view stored) {
    return http::parseUrl(stored) ? std::string(stored) : std::string(baseURL);
}

// Only an empty stored model falls back to the default; any other text is used unchanged.
std::string OllamaDefaults::modelOr(std::string_view stored) {
    return stored.empty() ? std::string(model) : std::string(stored);
}

OllamaClient::OllamaClient(std::string model, std::string baseURL, std::shared_ptr<const HTTPClient> http,
                           std::shared_ptr<const http::HttpClient> streamSession)
    : model_(std::move(model)), baseURL_(std::move(baseURL)), http_(std::move(http)),
      streamSession_(std::move(streamSession)) {}

std::string OllamaClient::url(const std::string& component) const {
    std::string base = baseURL_;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/" + component;
}

// ordered_json keeps keys in insertion order, so the body reads model, messages, stream, format,
// options. format is added only when given, num_predict only when maxTokens is set, and num_ctx is
// always contextWindow. dump throws on text that is not valid UTF-8.
std::string OllamaClient::chatBody(const std::vector<Message>& messages, bool stream,
                                   const std::optional<JSONValue>& format, std::optional<int> maxTokens) const {
    nlohmann::ordered_json body;
    body["model"] = model_;
    body["messages"] = nlohmann::ordered_json::array();
    for (const auto& message : messages) {
        body["messages"].push_back({{"role", message.role}, {"content", message.content}});
    }
    body["stream"] = stream;
    if (format) {
        body["format"] = format->json();
    }
    body["options"] = {{"num_ctx", contextWindow}};
    if (maxTokens) {
        body["options"]["num_predict"] = *maxTokens;
    }
    return body.dump();
}

std::vector<std::string> OllamaClient::listModels(const CancellationToken& cancel) const {
    const auto response = http_->data(HTTPRequest{.method = "GET", .url = url("api/tags")}, cancel);
    if (!isSuccess(response.status)) {
        throw statusError(response);
    }
    // parse and at throw on a malformed body or a missing field, so listModels fails rather than
    // returning a partial list.
    const auto decoded = nlohmann::json::parse(response.body);
    std::set<std::string> names;
    for (const auto& entry : decoded.at("models")) {
        // The model field is read only so that an entry without a string model makes get throw;
        // its value is not kept.
        entry.at("model").get<std::string>();
        names.insert(entry.at("name").get<std::string>());
    }
    // The set sorts the names and drops duplicates before they are returned.
    return {names.begin(), names.end()};
}

void OllamaClient::ensureModelAvailable(const CancellationToken& cancel) const {
    const auto names = listModels(cancel);
    // Matching is exact, so "llama3" does not match a listed "llama3:latest".
    if (std::find(names.begin(), names.end(), model_) == names.end()) {
        throw SummarizationError(SummarizationError::ModelUnavailable{.model = model_});
    }
}

// Sends a non-streaming POST to api/chat and takes message.content as the reply; an empty reply
// becomes EmptyResponse rather than an empty string.
std::string OllamaClient::chat(const std::vector<Message>& messages, const std::optional<JSONValue>& format,
                               std::optional<int> maxTokens, const CancellationToken& cancel) const {
    const auto response = http_->data(HTTPRequest{.method = "POST",
                                                  .url = url("api/chat"),
                                                  .headers = {{"content-type", "application/json"}},
                                                  .body = chatBody(messages, false, format, maxTokens)},
                                      cancel);
    if (!isSuccess(response.status)) {
        throw statusError(response);
    }
    const auto decoded = nlohmann::json::parse(response.body);
    auto content = decoded.at("message").at("content").get<std::string>();
    if (content.empty()) {
        throw SummarizationError(SummarizationError::EmptyResponse{});
    }
    return content;
}

std::string OllamaClient::complete(const std::string& system, const std::string& prompt,
                                   const std::optional<JSONValue>& format, std::optional<int> maxTokens,
                                   const CancellationToken& cancel) const {
    return chat(withSystem(system, {{.role = "user", .content = prompt}}), format, maxTokens, cancel);
}

std::string OllamaClient::complete(const std::string& system, const std::vector<Message>& messages,
                                   const std::optional<JSONValue>& format, std::optional<int> maxTokens,
                                   const CancellationToken& cancel) const {
    return chat(withSystem(system, messages), format, maxTokens, cancel);
}

AsyncStream<std::string> OllamaClient::stream(const std::string& system, const std::vector<Message>& messages,
                                              std::optional<int> maxTokens, const CancellationToken& cancel) const {
    auto [stream, producer] = AsyncStream<std::string>::make();
    HTTPRequest request{.method = "POST", .url = url("api/chat"), .headers = {{"content-type", "application/json"}}};
    // An encoding failure (text that is not UTF-8) ends the stream; the call itself
    // never fails.
    try {
        request.body = chatBody(withSystem(system, messages), true, std::nullopt, maxTokens);
    } catch (...) {
        producer.finish(std::current_exception());
        return std::move(stream);
    }
    // The thread captures the session, request, producer and token by value, so it does not depend
    // on this client once started.
    std::thread([session = streamSession_, request = std::move(request), producer = std::move(producer), cancel] {
        std::exception_ptr failure;
        try {
            // status stays 0 if onHead never runs, which is not a success, so any lines received
            // are then kept as error text.
            int status = 0;
            std::vector<std::string> errorLines;
            streamLines(
                *session, request, cancel, [&](const http::ResponseHead& head) { status = head.status; },
                [&](std::string_view line) {
                    // Once the head reports a failure, every line is collected verbatim for the
                    // error body instead of being parsed.
                    if (!isSuccess(status)) {
                        errorLines.emplace_back(line);
                        return;
                    }
                    // Parsed without exceptions: a line that is not JSON, or is not an object, is
                    // skipped.
                    const auto chunk = nlohmann::json::parse(line, nullptr, false);
                    if (chunk.is_discarded() || !chunk.is_object()) {
                        return;
                    }
                    const auto error = chunk.find("error");
                    const auto message = chunk.find("message");
                    // A string error ends the stream with StreamError; an error of any other type
                    // causes the whole line to be skipped, message included.
                    if (error != chunk.end() && !error->is_null()) {
                        if (!error->is_string()) {
                            return;
                        }
                        throw SummarizationError(SummarizationError::StreamError{.text = error->get<std::string>()});
                    }
                    if (message == chunk.end() || message->is_null()) {
                        return;
                    }
                    // Only string content is taken, and empty pieces are not yielded, so the
                    // consumer never receives an empty string.
                    if (!message->is_object() || !message->contains("content") || !(*message)["content"].is_string()) {
                        return;
                    }
                    auto content = (*message)["content"].get<std::string>();
                    if (!content.empty()) {
                        producer.yield(std::move(content));
                    }
                });
            // After the body ends, a failing status becomes an HTTP error. Its body is the
            // collected lines joined with newlines, or a fixed message when no line arrived.
            if (!isSuccess(status)) {
                std::string body;
                for (std::size_t i = 0; i < errorLines.size(); ++i) {
                    body += (i ? "\n" : "") + errorLines[i];
                }
                throw SummarizationError(SummarizationError::Http{
                    .status = status, .body = body.empty() ? "streaming request failed" : sanitizedUTF8(body)});
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs on every path: it passes a null exception_ptr on success and the caught exception
        // otherwise.
        producer.finish(std::move(failure));
    }).detach();
    return std::move(stream);
}

// Uses a throwaway client with an empty model; any exception, including a failing status or an
// undecodable body, yields an empty list.
std::vector<std::string> OllamaClient::listModels(const std::string& baseURL, std::shared_ptr<const HTTPClient> http) {
    try {
        return OllamaClient("", baseURL, std::move(http)).listModels();
    } catch (...) {
        return {};
    }
}

// Built once on the first call and returned as a copy. Requires summary_markdown and action_items.
// Each item needs kind (task or decision) and text; assignee and source_quote may be a string or
// null.
JSONValue OllamaClient::summarySchema() {
    using V = JSONValue;
    static const JSONValue schema = [] {
        const auto stringOrNull = V::object({{"type", V::array({V::string("string"), V::string("null")})}});
        const auto item = V::object({
            {"type", V::string("object")},
            {"properties", V::object({
                               {"kind", V::object({{"type", V::string("string")},
                                                   {"enum", V::array({V::string("task"), V::string("decision")})}})},
                               {"text", V::object({{"type", V::string("string")}})},
                               {"assignee", stringOrNull},
                               {"source_quote", stringOrNull},
                           })},
            {"required", V::array({V::string("kind"), V::string("text")})},
        });
        return V::object({
            {"type", V::string("object")},
            {"properties", V::object({
                               {"summary_markdown", V::object({{"type", V::string("string")}})},
                               {"action_items", V::object({{"type", V::string("array")}, {"items", item}})},
                           })},
            {"required", V::array({V::string("summary_markdown"), V::string("action_items")})},
        });
    }();
    return schema;
}

namespace {

// Role names come from text(), so any role other than assistant is sent as user.
std::vector<OllamaClient::Message> messagesOf(const std::vector<ChatTurn>& turns) {
    std::vector<OllamaClient::Message> messages;
    for (const auto& turn : turns) {
        messages.push_back({.role = std::string(text(turn.role)), .content = turn.content});
    }
    return messages;
}

} // namespace

OllamaChatClient::OllamaChatClient(OllamaClient client) : client_(std::move(client)) {}

OllamaChatClient::OllamaChatClient(std::string model, std::string baseURL, std::shared_ptr<const HTTPClient> http)
    : client_(std::move(model), std::move(baseURL), std::move(http)) {}

std::string OllamaChatClient::completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                                             const CancellationToken& cancel) {
    // Each call first lists the server's models, so a missing model fails with ModelUnavailable
    // before the chat request is sent.
    client_.ensureModelAvailable(cancel);
    return client_.chat(withSystem(system, {{.role = "user", .content = prompt}}), std::nullopt, maxTokens, cancel);
}

std::string OllamaChatClient::completeTurns(const std::string& system, const std::vector<ChatTurn>& turns,
                                            int maxTokens, const CancellationToken& cancel) {
    client_.ensureModelAvailable(cancel);
    return client_.chat(withSystem(system, messagesOf(turns)), std::nullopt, maxTokens, cancel);
}

AsyncStream<std::string> OllamaChatClient::stream(const std::string& system, const std::vector<ChatTurn>& turns,
                                                  int maxTokens, const CancellationToken& cancel) {
    auto [stream, producer] = AsyncStream<std::string>::make();
    // client_ is copied into the thread and the model check runs there, so its failure reaches the
    // consumer through the stream rather than being thrown by this call.
    std::thread([client = client_, system, messages = messagesOf(turns), maxTokens, producer = std::move(producer),
                 cancel] {
        std::exception_ptr failure;
        try {
            client.ensureModelAvailable(cancel);
            auto inner = client.stream(system, messages, maxTokens, cancel);
            // Pieces from the inner stream, which runs its own thread, are forwarded in order
            // until next returns nothing.
            while (auto piece = inner.next()) {
                producer.yield(std::move(*piece));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        producer.finish(std::move(failure));
    }).detach();
    return std::move(stream);
}

} // namespace ledra
