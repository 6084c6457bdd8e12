#pragma once

// The small kit for work that runs on other threads: an unbounded stream that a
// producer feeds and a consumer drains, and an operation under a time limit.

#include "Platform/Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace ledra {

// Ends a stream whose every producer handle went away without finishing it.
class StreamAbandonedError : public std::logic_error {
public:
    StreamAbandonedError() : std::logic_error("The stream's producer ended without finishing the stream.") {}
};

// Thrown by withTimeout when the time limit passed before the operation ended.
class TimeLimitExceeded : public std::runtime_error {
public:
    TimeLimitExceeded() : std::runtime_error("The operation took too long and was stopped.") {}
};

// Thrown when the caller's token was cancelled before the awaited work ended.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("The operation was cancelled.") {}
};

// An unbounded stream of values that ends exactly once, normally or with an error.
// The consumer (this object, move-only, one thread at a time) and the producers
// (copies of its Continuation, any thread) share only the buffer; producers may
// outlive the consumer, whose leaving drops the buffer and later values.
template <class T>
class AsyncStream {
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<T> buffer;
        bool finished = false;
        bool consumerGone = false;
        std::exception_ptr error;
        std::function<void()> onConsumerGone;

        // True when this call ended the stream.
        bool end(std::exception_ptr failure) {
            {
                std::lock_guard lock(mutex);
                if (finished) {
                    return false;
                }
                finished = true;
                error = std::move(failure);
                onConsumerGone = nullptr;
            }
            changed.notify_all();
            return true;
        }
    };

    // Shared by all copies of one Continuation; the last copy to go ends an open stream.
    struct ProducerLink {
        std::shared_ptr<State> state;
        ~ProducerLink() {
            // Built in a statement of its own so that no temporary outlives the hand-over.
            auto error = std::make_exception_ptr(StreamAbandonedError());
            state->end(std::move(error));
        }
    };

public:
    // The producer side; copyable, every member safe from any thread.
    class Continuation {
    public:
        // Appends a value; false (and the value dropped) once the stream ended or its consumer left.
        bool yield(T value) const {
            auto& state = *link_->state;
            {
                std::lock_guard lock(state.mutex);
                if (state.finished || state.consumerGone) {
                    return false;
                }
                state.buffer.push_back(std::move(value));
            }
            state.changed.notify_all();
            return true;
        }

        // Ends the stream normally; does nothing when it has already ended.
        void finish() const { link_->state->end(nullptr); }

        // Ends the stream with `error` (normally when it is null) after the buffered values; does
        // nothing when it has already ended. Move the only reference in: copies kept by the
        // producer thread race with the consumer in exception reference counting.
        void finish(std::exception_ptr error) const { link_->state->end(std::move(error)); }

        // True once the stream ended or its consumer left: producing more is wasted.
        bool isTerminated() const {
            std::lock_guard lock(link_->state->mutex);
            return link_->state->finished || link_->state->consumerGone;
        }

        // Runs `action` once, on the consumer's thread, when the consumer leaves before the
        // stream ended (at once when it already left); replaces an earlier action.
        void onConsumerGone(std::function<void()> action) const {
            auto& state = *link_->state;
            std::unique_lock lock(state.mutex);
            if (state.finished) {
                return;
            }
            if (state.consumerGone) {
                lock.unlock();
                action();
                return;
            }
            state.onConsumerGone = std::move(action);
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<ProducerLink> link) : link_(std::move(link)) {}
        std::shared_ptr<ProducerLink> link_;
    };

    // A new, open stream and its producer handle.
    static std::pair<AsyncStream, Continuation> make() {
        auto state = std::make_shared<State>();
        auto link = std::make_shared<ProducerLink>();
        link->state = state;
        return {AsyncStream(state), Continuation(std::move(link))};
    }

    AsyncStream(AsyncStream&& other) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            leave();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { leave(); }

    // Waits for the next value. Nothing once the stream ended normally; at the end of a
    // failed stream throws its error once, and gives nothing after that.
    std::optional<T> next() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->buffer.empty() || state_->finished; });
        if (!state_->buffer.empty()) {
            T value = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            return value;
        }
        if (state_->error) {
            std::rethrow_exception(std::exchange(state_->error, nullptr));
        }
        return std::nullopt;
    }

    // As next(), but throws OperationCancelled when `cancel` fires before a value or the
    // end arrived; the stream stays usable.
    std::optional<T> next(const CancellationToken& cancel) {
        std::unique_lock lock(state_->mutex);
        auto stop = cancel.stopToken();
        if (!state_->changed.wait(lock, stop, [&] { return !state_->buffer.empty() || state_->finished; })) {
            throw OperationCancelled();
        }
        lock.unlock();
        return next();
    }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void leave() {
        if (!state_) {
            return;
        }
        std::function<void()> action;
        {
            std::lock_guard lock(state_->mutex);
            state_->consumerGone = true;
            state_->buffer.clear();
            if (!state_->finished) {
                action = std::move(state_->onConsumerGone);
            }
            state_->onConsumerGone = nullptr;
        }
        if (action) {
            action();
        }
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

// Runs operation(token) on the calling thread with a token that is cancelled when
// `limit` passes or `cancel` fires, and returns only after the operation has ended.
// Its value or error is the result unless the limit passed first (then timeoutError(),
// TimeLimitExceeded by default, its late result dropped) or the caller cancelled first
// (then OperationCancelled, unless the operation ended with an error of its own). The
// timer waits through `sleep` on a thread of its own.
template <class Operation>
auto withTimeout(std::chrono::nanoseconds limit, const CancellationToken& cancel, Operation&& operation,
                 const std::function<std::exception_ptr()>& timeoutError = {}, const SleepFunction& sleep = sleepFor)
    -> std::invoke_result_t<Operation&, const CancellationToken&> {
    using Result = std::invoke_result_t<Operation&, const CancellationToken&>;
    struct Shared {
        std::mutex mutex;
        bool ended = false;
        bool timedOut = false;
        bool callerCancelled = false;
    };
    Shared shared;
    CancellationSource inner;
    const CancellationToken innerToken = inner.token();

    CancellationCallback forwardCancel(cancel, [&] {
        {
            std::lock_guard lock(shared.mutex);
            if (!shared.ended) {
                shared.callerCancelled = true;
            }
        }
        inner.cancel();
    });
    std::jthread timer([&](std::stop_token stop) {
        if (!sleep(limit, CancellationToken(stop))) {
            return;
        }
        {
            std::lock_guard lock(shared.mutex);
            if (shared.ended) {
                return;
            }
            shared.timedOut = true;
        }
        inner.cancel();
    });

    auto stopTimer = [&] {
        {
            std::lock_guard lock(shared.mutex);
            shared.ended = true;
        }
        timer.request_stop();
        timer.join();
    };
    auto raiseIfStopped = [&] {
        if (shared.timedOut) {
            if (timeoutError) {
                std::rethrow_exception(timeoutError());
            }
            throw TimeLimitExceeded();
        }
        if (shared.callerCancelled) {
            throw OperationCancelled();
        }
    };

    try {
        if constexpr (std::is_void_v<Result>) {
            operation(innerToken);
            stopTimer();
            raiseIfStopped();
        } else {
            Result value = operation(innerToken);
            stopTimer();
            raiseIfStopped();
            return value;
        }
    } catch (...) {
        if (timer.joinable()) {
            stopTimer();
            if (shared.timedOut) {
                raiseIfStopped();
            }
        }
        throw;
    }
}

} // namespace ledra
