/*
 * Tests withTimeout. It runs an operation with a cancellation token and returns the value, or
 * rethrows the operation's own error, when it finishes in time. On overrun it cancels the token
 * and waits for the operation to end. It then throws TimeLimitExceeded, or the exception made by
 * the caller's factory. A cancelled caller token ends the call with OperationCancelled. The
 * arguments are the limit, the caller's token, the operation, the optional error factory and the
 * optional sleep function.
 */
#include "Platform/Async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace ledra;
using namespace std::chrono_literals;

namespace {

// A wait that ends when the test releases it, as if the time had passed.
struct ManualTimer {
    // Set by an operation to say that the time limit has passed.
    std::atomic<bool> elapsed{false};
    SleepFunction sleep() {
        // Polls every millisecond until elapsed is set or the token is cancelled. It returns true
        // only when it ended by elapsing, matching sleepFor, which returns false when cut short by
        // a cancel.
        return [this](std::chrono::nanoseconds, const CancellationToken& token) {
            while (!elapsed && !token.isCancelled()) {
                std::this_thread::sleep_for(1ms);
            }
            return !token.isCancelled();
        };
    }
};

} // namespace

// An operation that ends in time passes its value or its own exception through unchanged, and a
// void operation runs exactly once.
TEST(WithTimeout, ValueOrErrorOfAnOperationThatFinishesInTime) {
    EXPECT_EQ(withTimeout(10s, {}, [](const CancellationToken&) { return 42; }), 42);
    EXPECT_THROW(withTimeout(10s, {}, [](const CancellationToken&) -> int { throw std::out_of_range("own"); }),
                 std::out_of_range);
    int calls = 0;
    withTimeout(10s, {}, [&](const CancellationToken&) { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(WithTimeout, OverrunCancelsAndWaitsForTheOperation) {
    ManualTimer timer;
    std::atomic<bool> operationEnded{false};
    auto start = std::chrono::steady_clock::now();
    try {
        // The timer passed here returns as soon as the operation sets elapsed. withTimeout then
        // cancels, but the operation keeps running another 20 ms and its result is discarded.
        withTimeout(
            60s, {},
            [&](const CancellationToken& token) -> std::string {
                timer.elapsed = true; // the limit passes while the operation runs
                while (!token.isCancelled()) {
                    std::this_thread::sleep_for(1ms);
                }
                std::this_thread::sleep_for(20ms); // slow to react to the cancel
                operationEnded = true;
                return "late result";
            },
            {}, timer.sleep());
        ADD_FAILURE() << "no time-out";
    } catch (const TimeLimitExceeded&) {
        // Checked inside the catch, so it proves the throw came only after the operation had
        // ended.
        EXPECT_TRUE(operationEnded) << "returned before the operation ended";
    }
    // Far below the 60 s limit, which shows the manual timer, not the real limit, ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // The operation's own error after the cancel is replaced by the time-out, or by the caller's error.
    timer.elapsed = false;
    // The factory's exception_ptr is thrown in place of TimeLimitExceeded, and the operation's
    // runtime_error is dropped. sleepFor returns early once the token is cancelled.
    EXPECT_THROW(withTimeout(
                     60s, {},
                     [&](const CancellationToken& token) {
                         timer.elapsed = true;
                         sleepFor(60s, token);
                         throw std::runtime_error("cancelled transfer");
                     },
                     [] { return std::make_exception_ptr(std::domain_error("custom time-out")); }, timer.sleep()),
                 std::domain_error);
}

// With the real timer, the 50 ms limit cancels the token and cuts the 30 s sleepFor short.
TEST(WithTimeout, RealTimerEndsASleepingOperation) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(withTimeout(50ms, {}, [](const CancellationToken& token) { return sleepFor(30s, token); }),
                 TimeLimitExceeded);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The token given to the operation follows the caller's token. Cancelling after 20 ms makes
// sleepFor return false, and withTimeout throws OperationCancelled even though the operation
// returned 1.
TEST(WithTimeout, CallerCancellationReachesTheOperationsSleep) {
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        source.cancel();
    });
    std::atomic<bool> sleptFully{true};
    EXPECT_THROW(withTimeout(60s, source.token(),
                             [&](const CancellationToken& token) {
                                 sleptFully = sleepFor(30s, token);
                                 return 1;
                             }),
                 OperationCancelled);
    // The canceller is joined before the flag is read, so the thread has finished.
    canceller.join();
    EXPECT_FALSE(sleptFully);

    // Already cancelled: the operation sees a cancelled token; its own error passes.
    EXPECT_THROW(withTimeout(60s, source.token(),
                             [](const CancellationToken& token) -> int {
                                 // The caller's source was cancelled above, so the token is
                                 // already cancelled on entry, yet the operation is still called.
                                 if (token.isCancelled()) throw std::logic_error("saw the cancel");
                                 return 0;
                             }),
                 std::logic_error);
}
