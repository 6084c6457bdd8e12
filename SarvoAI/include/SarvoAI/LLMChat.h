#pragma once

#include "Platform/Async.h"
#include "Platform/Cancellation.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// One turn of a conversation.
struct ChatTurn {
    enum class Role { user, assistant };

    Role role = Role::user;
    std::string content;
    // Marks a point up to which a backend may cache the prompt; the default operations ignore it.
    bool cached = false;

    friend bool operator==(const ChatTurn&, const ChatTurn&) = default;
};

// "user" or "assistant", as backends send roles.
std::string_view text(ChatTurn::Role role);
// The role of exactly "user" or "assistant"; nothing for any other text.
std::optional<ChatTurn::Role> roleFromText(std::string_view text);

// The one interface through which the system talks to a language model. Calls block
// the calling thread (run them off the UI thread), may run from many threads at once,
// throw SummarizationError for the conditions the backend recognises and pass transport
// errors through, and end early with an error when `cancel` fires. Backends are held
// by std::shared_ptr (the default stream keeps its backend alive).
class LLMChat : public std::enable_shared_from_this<LLMChat> {
public:
    virtual ~LLMChat() = default;

    // How much input a caller should give the backend in one request (default 16000).
    virtual int inputBudget() const { return 16000; }

    // The answer to one prompt under the system text, at most maxTokens long.
    std::string complete(const std::string& system, const std::string& prompt, int maxTokens,
                         const CancellationToken& cancel = {}) {
        return completePrompt(system, prompt, maxTokens, cancel);
    }

    // The answer to the last of `turns` (in order); by default the flattened one-shot completion.
    std::string complete(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                         const CancellationToken& cancel = {}) {
        return completeTurns(system, turns, maxTokens, cancel);
    }

    // Returns at once a stream of text pieces that, joined, are the answer; it may end
    // with the error of the request. By default one piece holding the whole multi-turn
    // answer, produced on a thread of its own that is not stopped when the consumer leaves
    // (only `cancel` stops it).
    virtual AsyncStream<std::string> stream(const std::string& system, const std::vector<ChatTurn>& turns,
                                            int maxTokens, const CancellationToken& cancel = {});

    // One prompt from a conversation: a single turn's content as it is; for two or more,
    // "Earlier in this conversation:\n", "Q: "/"A: " lines for all but the last turn,
    // then "\nNow answer this follow-up question:\n" and the last turn's content.
    static std::string flattenTurns(const std::vector<ChatTurn>& turns);

protected:
    virtual std::string completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                                       const CancellationToken& cancel) = 0;
    virtual std::string completeTurns(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                                      const CancellationToken& cancel);
};

} // namespace ledra
