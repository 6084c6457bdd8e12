// Cooperative cancellation: a source that cancels once, tokens that are checked
// or slept on, and callbacks that run when the cancel happens (to abort a curl
// transfer or end a child process).
//
// Threading: every operation is safe from any thread at the same time.
// cancel() runs the registered callbacks on the cancelling thread, once each; a
// callback registered after the cancel runs at once on the registering thread.
// Destroying a CancellationCallback unregisters it and, when its callback is
// running on another thread at that moment, waits for it to return (so whatever
// the callback touches may be freed right after). A callback must not destroy
// its own CancellationCallback.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace ledra {

class CancellationToken;

// Cancels all tokens taken from it. Copies share the same state.
class CancellationSource {
public:
    CancellationSource() = default;

    // True when this call cancelled; false when it was cancelled before.
    bool cancel() noexcept { return source_.request_stop(); }
    bool isCancelled() const noexcept { return source_.stop_requested(); }
    CancellationToken token() const noexcept;

private:
    std::stop_source source_;
};

// A view on a source's state. A default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    // The stop token of a std::jthread serves as well.
    CancellationToken(std::stop_token token) noexcept : token_(std::move(token)) {}

    bool isCancelled() const noexcept { return token_.stop_requested(); }
    bool canBeCancelled() const noexcept { return token_.stop_possible(); }
    const std::stop_token& stopToken() const noexcept { return token_; }

private:
    std::stop_token token_;
};

inline CancellationToken CancellationSource::token() const noexcept { return CancellationToken(source_.get_token()); }

// Runs `callback` once when the token is cancelled (at once when it already is),
// as long as this object lives.
class CancellationCallback {
public:
    CancellationCallback(const CancellationToken& token, std::function<void()> callback)
        : callback_(std::in_place, token.stopToken(), Invoke{std::move(callback)}) {}
    CancellationCallback(const CancellationCallback&) = delete;
    CancellationCallback& operator=(const CancellationCallback&) = delete;

private:
    struct Invoke {
        std::function<void()> fn;
        void operator()() noexcept { fn(); }
    };
    std::optional<std::stop_callback<Invoke>> callback_;
};

// Sleeps for `duration` or until the token is cancelled. True when the whole
// duration passed, false when the cancel ended the sleep early (also when the
// token was cancelled before the call).
bool sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token);

// The signature of an injectable wait: same contract as sleepFor.
using SleepFunction = std::function<bool(std::chrono::nanoseconds, const CancellationToken&)>;

} // namespace ledra
