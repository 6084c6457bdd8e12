// The model's background work: a pool that can be waited for until idle, and
// runInBackground, which runs a throwing function off the GUI thread and hands back
// its value or the text of its error, mapped on the worker thread (the exception
// never crosses threads).
//
// g++ 12 mishandles temporaries with destructors inside a co_await expression (a
// lambda's captures were released twice): keep the awaited task or future in a named
// local, as in `auto task = runInBackground(...); const auto result = co_await task;`.
#pragma once

#include "Platform/Executor.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace ledra::app {

// The value of background work, or the text of its error.
template <class T>
struct BackgroundResult {
    std::optional<T> value{};
    std::optional<std::string> error{};
};
struct NoValue {};

template <class F>
using BackgroundValue = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, NoValue, std::invoke_result_t<F&>>;

// The error's own text (what()).
inline std::string ownErrorText(const std::exception& error) { return error.what(); }

// Runs fn in place and catches what it throws: mapError(error) for a std::exception.
template <class F, class MapError>
BackgroundResult<BackgroundValue<F>> captureOutcome(F& fn, MapError& mapError) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            fn();
            return {.value = NoValue{}};
        } else {
            return {.value = fn()};
        }
    } catch (const std::exception& error) {
        return {.error = mapError(error)};
    } catch (...) {
        return {.error = std::string("Unbekannter Fehler.")};
    }
}

// A pool of worker threads that can be waited for until idle. Jobs must not throw.
class BackgroundWork {
public:
    explicit BackgroundWork(std::size_t threads) : pool_(threads) {}
    ~BackgroundWork() { waitForDone(); }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            ++pending_;
        }
        pool_.post([this, job = std::move(job)]() {
            job();
            std::lock_guard lock(mutex_);
            if (--pending_ == 0) {
                idle_.notify_all();
            }
        });
    }
    void waitForDone() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int pending_ = 0;
    WorkerPool pool_; // last: its threads end before the counter goes
};

// Runs fn on `work` and resumes the awaiting coroutine on its own thread's event loop
// with the outcome. The outcome crosses threads under a std::mutex of its own, so the
// hand-off does not depend on Qt's internal locking; waitForDone() covers the job.
template <class F, class MapError>
QCoro::Task<BackgroundResult<BackgroundValue<F>>> runInBackground(BackgroundWork& work, F fn, MapError mapError) {
    using Result = BackgroundResult<BackgroundValue<F>>;
    struct Box {
        std::mutex mutex;
        Result result;
    };
    auto box = std::make_shared<Box>();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> finished = promise->future();
    work.post([fn = std::move(fn), mapError = std::move(mapError), box, promise]() mutable {
        Result result = captureOutcome(fn, mapError);
        {
            std::lock_guard lock(box->mutex);
            box->result = std::move(result);
        }
        promise->finish();
    });
    co_await finished;
    std::lock_guard lock(box->mutex);
    co_return std::move(box->result);
}

// The value of background work, or the exception it threw, to be rethrown unchanged
// on the awaiting thread.
template <class T>
struct Attempt {
    std::optional<T> value{};
    std::exception_ptr error{};
};

// Runs fn on `work` like runInBackground, keeping what it throws as it is.
template <class F, class T = std::invoke_result_t<F&>>
QCoro::Task<Attempt<T>> attemptInBackground(BackgroundWork& work, F fn) {
    struct Box {
        std::mutex mutex;
        Attempt<T> result;
    };
    auto box = std::make_shared<Box>();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> finished = promise->future();
    work.post([fn = std::move(fn), box, promise]() mutable {
        Attempt<T> result;
        try {
            result.value = fn();
        } catch (...) {
            result.error = std::current_exception();
        }
        {
            std::lock_guard lock(box->mutex);
            box->result = std::move(result);
        }
        promise->finish();
    });
    co_await finished;
    std::lock_guard lock(box->mutex);
    co_return std::move(box->result);
}

// The same on a QThreadPool, as a future (not covered by any waitForDone of the model).
template <class F, class MapError>
QFuture<BackgroundResult<BackgroundValue<F>>> runInBackground(QThreadPool& pool, F fn, MapError mapError) {
    return QtConcurrent::run(
        &pool, [fn = std::move(fn), mapError = std::move(mapError)]() mutable { return captureOutcome(fn, mapError); });
}

} // namespace ledra::app
