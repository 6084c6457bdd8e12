// A language-model backend for tests: answers every one-shot request with a scripted
// text (or throws a scripted error) and records what it was asked.
#pragma once

#include "SarvoAI/LLMChat.h"

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ledra::testing {

class FakeChat : public LLMChat {
public:
    struct Request {
        std::string system;
        std::string prompt;
        int maxTokens = 0;
    };

    // Answers with `answer`.
    explicit FakeChat(std::string answer) : answer_([answer](const CancellationToken&) { return answer; }) {}
    // Answers with whatever `answer` returns or throws (it may wait on the token).
    explicit FakeChat(std::function<std::string(const CancellationToken&)> answer) : answer_(std::move(answer)) {}

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

protected:
    std::string completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                               const CancellationToken& cancel) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({system, prompt, maxTokens});
        }
        return answer_(cancel);
    }

private:
    std::function<std::string(const CancellationToken&)> answer_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

} // namespace ledra::testing
