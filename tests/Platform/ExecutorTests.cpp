#include "Platform/Executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace ledra {
namespace {

// The threads of this process, from /proc.
std::size_t processThreads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(WorkerPoolTest, ThreadsStartWithTheFirstJob) {
    const std::size_t before = processThreads();
    WorkerPool pool(3);
    EXPECT_EQ(processThreads(), before);
    EXPECT_FALSE(pool.isCurrentThread());

    // run() from outside waits for the result; from a job of the pool it runs in place.
    const std::thread::id worker = pool.run([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(processThreads(), before + 3);
    const bool inPlace = pool.run([&pool] { return pool.run([&pool] { return pool.isCurrentThread(); }); });
    EXPECT_TRUE(inPlace);
}

TEST(WorkerPoolTest, DestructionRunsWhatWasPostedAndAnUnusedPoolEndsAtOnce) {
    std::atomic<int> ran = 0;
    {
        SerialExecutor executor;
        for (int i = 0; i < 50; ++i)
            executor.post([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
    { WorkerPool unused(4); }
}

} // namespace
} // namespace ledra
