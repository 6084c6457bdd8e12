/*
 * A worker pool that starts its threads on the first post and runs jobs in posting order. post
 * appends to jobs_ under mutex_ and wakes one worker. Each worker loops in work, taking the front
 * job and running it with the lock released. The destructor sets stopping_, wakes everyone and
 * joins; workers leave only once the queue is empty, so all posted jobs finish first.
 */
#include "Platform/Executor.h"

#include <algorithm>

namespace ledra {

// A count of zero is raised to one, so posted jobs always have a worker.
WorkerPool::WorkerPool(std::size_t threadCount) : threadCount_(std::max<std::size_t>(threadCount, 1)) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    // Nothing is posted any more, so the vector no longer changes.
    for (auto& thread : threads_)
        thread.join();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Threads are created under the lock on the first post, so concurrent first posts start
        // exactly threadCount_ of them.
        if (threads_.empty()) {
            threads_.reserve(threadCount_);
            for (std::size_t i = 0; i < threadCount_; ++i)
                threads_.emplace_back([this] { work(); });
        }
    }
    available_.notify_one();
}

// Reads threads_ under the lock because a concurrent first post may be filling it.
bool WorkerPool::isCurrentThread() const {
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

void WorkerPool::work() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // After stopping_ is set, workers keep draining jobs and only return once the queue is
            // empty.
            if (jobs_.empty()) return; // stopping, and everything posted has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace ledra
