// Threads for services: a serial executor that runs jobs one at a time in the
// order posted (the home of a service's mutable state), and a fixed pool of
// worker threads that bounds how much work runs at once.
//
// Threading: post() and run() may be called from any thread. A job must not wait
// for a later job of the same executor; run() from a job of the same executor
// runs the function in place. Destruction runs the jobs already posted, then
// joins the threads; nothing may be posted once destruction has begun.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace ledra {

// Runs posted jobs on a number of threads of its own; one thread makes it serial.
// The threads start with the first job, so a pool that is made early costs nothing
// until it is used.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // A job that throws ends the process (std::terminate): jobs handle their errors.
    void post(std::function<void()> job);
    // True on one of this pool's threads.
    bool isCurrentThread() const;

    // Posts fn and waits for its result (or exception). On a thread of this pool
    // it runs fn in place.
    template <class F>
    auto run(F&& fn) -> std::invoke_result_t<F&> {
        if (isCurrentThread()) return fn();
        std::packaged_task<std::invoke_result_t<F&>()> task(std::forward<F>(fn));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

private:
    void work();

    std::size_t threadCount_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_; // empty until the first job; guarded by mutex_
};

// One thread, jobs in order.
class SerialExecutor : public WorkerPool {
public:
    SerialExecutor() : WorkerPool(1) {}
};

} // namespace ledra
