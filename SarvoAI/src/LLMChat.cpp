/*
 * Maps chat roles to and from their wire names. Gives LLMChat default multi-turn and streaming
 * behaviour built on its single-prompt completion.
 */
#include "SarvoAI/LLMChat.h"

#include <thread>

namespace ledra {

// Every role other than assistant is named "user".
std::string_view text(ChatTurn::Role role) { return role == ChatTurn::Role::assistant ? "assistant" : "user"; }

std::optional<ChatTurn::Role> roleFromText(std::string_view text) {
    if (text == "user") {
        return ChatTurn::Role::user;
    }
    if (text == "assistant") {
        return ChatTurn::Role::assistant;
    }
    return std::nullopt;
}

// Folds all but the last turn into a labelled transcript and puts the last turn last as the
// question. Example: user "Hi?", assistant "Yes", user "Why?" gives "Earlier in this
// conversation:\nQ: Hi?\nA: Yes\n\nNow answer this follow-up question:\nWhy?".
std::string LLMChat::flattenTurns(const std::vector<ChatTurn>& turns) {
    if (turns.empty()) {
        return {};
    }
    if (turns.size() == 1) {
        return turns.front().content;
    }
    std::string prompt = "Earlier in this conversation:\n";
    for (std::size_t i = 0; i + 1 < turns.size(); ++i) {
        prompt += turns[i].role == ChatTurn::Role::user ? "Q: " : "A: ";
        prompt += turns[i].content;
        prompt += '\n';
    }
    prompt += "\nNow answer this follow-up question:\n";
    prompt += turns.back().content;
    return prompt;
}

std::string LLMChat::completeTurns(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                                   const CancellationToken& cancel) {
    return completePrompt(system, flattenTurns(turns), maxTokens, cancel);
}

AsyncStream<std::string> LLMChat::stream(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                                         const CancellationToken& cancel) {
    auto [stream, producer] = AsyncStream<std::string>::make();
    // The thread owns a shared_ptr to this object, so the object outlives the call;
    // shared_from_this requires the object to already be owned by a shared_ptr. The whole answer
    // from complete is yielded as a single piece.
    std::thread([self = shared_from_this(), producer = std::move(producer), system, turns, maxTokens, cancel] {
        std::exception_ptr failure;
        try {
            producer.yield(self->complete(system, turns, maxTokens, cancel));
        } catch (...) {
            failure = std::current_exception();
        }
        // Handed over only after the handler has let go of it, so that this thread keeps
        // no reference that the consumer's copy would race with.
        producer.finish(std::move(failure));
    }).detach();
    return std::move(stream);
}

} // namespace ledra
