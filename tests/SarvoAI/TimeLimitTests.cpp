/*
 * Checks withTimeout: a result within the limit passes through, expiry surfaces as the TimedOut
 * case of SummarizationError, any other error of the operation propagates unchanged, a negative
 * limit is rejected with std::invalid_argument, and the limit given in seconds reaches the sleep
 * function as whole nanoseconds.
 */
#include "SarvoAI/TimeLimit.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace ledra;
using namespace std::chrono_literals;

TEST(TimeLimit, ExpiryIsTheTimedOutError) {
    EXPECT_EQ(withTimeout(60.0, {}, [](const CancellationToken&) { return std::string("ok"); }), "ok");
    try {
        withTimeout(0.02, {}, [](const CancellationToken& token) { return sleepFor(30s, token); });
        ADD_FAILURE() << "no time-out";
    } catch (const SummarizationError& error) {
        EXPECT_EQ(error, SummarizationError(SummarizationError::TimedOut{}));
    }
    // Other errors of the operation pass unchanged, also a SummarizationError.
    EXPECT_THROW(withTimeout(60.0, {},
                             [](const CancellationToken&) -> int {
                                 throw SummarizationError(SummarizationError::ContentFlagged{});
                             }),
                 SummarizationError);
    EXPECT_THROW(withTimeout(-1.0, {}, [](const CancellationToken&) { return 0; }), std::invalid_argument);
}

TEST(TimeLimit, LimitIsPassedInWholeNanoseconds) {
    std::chrono::nanoseconds asked{};
    const SleepFunction recordingSleep = [&](std::chrono::nanoseconds duration, const CancellationToken& token) {
        asked = duration;
        return sleepFor(30s, token) && false;
    };
    withTimeout(
        1.5000000009, {}, [](const CancellationToken&) { return 0; }, recordingSleep);
    // 1.5000000009 s is 1500000000.9 ns, and the fraction is dropped rather than rounded, so the
    // sleep is asked for exactly 1500000000 ns.
    EXPECT_EQ(asked, 1500000000ns);
}
