#include "Platform/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ledra {
namespace {

using namespace std::chrono_literals;

TEST(CancellationTest, SleepRunsItsCourseUnlessCancelled) {
    CancellationSource source;
    EXPECT_TRUE(sleepFor(5ms, source.token()));
    EXPECT_TRUE(sleepFor(1ms, CancellationToken{}));

    // A cancel from another thread ends a long sleep early.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        source.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleepFor(60s, source.token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    // Already cancelled: no sleep at all.
    EXPECT_FALSE(sleepFor(60s, source.token()));
}

TEST(CancellationTest, CallbacksRunOnceWhileRegistered) {
    CancellationSource source;
    std::atomic<int> calls{0};
    std::atomic<int> dropped{0};
    CancellationCallback kept(source.token(), [&] { ++calls; });
    {
        CancellationCallback gone(source.token(), [&] { ++dropped; });
    }
    EXPECT_FALSE(source.token().isCancelled());
    EXPECT_TRUE(source.cancel());
    EXPECT_FALSE(source.cancel());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(dropped.load(), 0);

    // Registered after the cancel: runs at once.
    CancellationCallback late(source.token(), [&] { ++calls; });
    EXPECT_EQ(calls.load(), 2);

    // A default token never cancels; a jthread's stop token works as a token.
    EXPECT_FALSE(CancellationToken{}.canBeCancelled());
    std::jthread worker([](std::stop_token) {});
    CancellationToken fromThread(worker.get_stop_token());
    worker.request_stop();
    EXPECT_TRUE(fromThread.isCancelled());
}

} // namespace
} // namespace ledra
