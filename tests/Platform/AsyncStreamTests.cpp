/*
 * Tests a single-consumer stream fed by copyable producer handles that AsyncStream::make returns
 * as a pair. Values arrive in yield order, and the first finish wins: later yields return false
 * and later finishes change nothing. An error passed to finish is thrown once, after the buffered
 * values, and then next returns nullopt. Producers destroyed without finishing end the stream with
 * StreamAbandonedError, and a cancelled token aborts a waiting next without spoiling the stream.
 */
#include "Platform/Async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ledra;

TEST(AsyncStream, DeliversInOrderThenEndsOnce) {
    auto [stream, producer] = AsyncStream<std::string>::make();
    EXPECT_TRUE(producer.yield("a"));
    // An empty string is an ordinary value, not an end marker; the consumer receives it as ""
    // rather than nullopt.
    EXPECT_TRUE(producer.yield(""));
    producer.finish();
    EXPECT_FALSE(producer.yield("late"));
    // Ignored because the stream already ended cleanly, so next reports nullopt instead of
    // throwing.
    producer.finish(std::make_exception_ptr(std::runtime_error("ignored: already ended")));
    EXPECT_TRUE(producer.isTerminated());

    EXPECT_EQ(stream.next(), "a");
    EXPECT_EQ(stream.next(), "");
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, ErrorComesAfterTheBufferedValuesExactlyOnce) {
    auto [stream, producer] = AsyncStream<int>::make();
    // The thread gets a copy of the producer, so the stream ends through finish and not by
    // abandonment.
    std::thread worker([producer = producer] {
        producer.yield(1);
        producer.yield(2);
        auto error = std::make_exception_ptr(std::runtime_error("boom"));
        producer.finish(std::move(error));
        producer.finish(); // a second end changes nothing
    });
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), 2);
    // The rethrow lets EXPECT_THROW see the type after the message has been checked.
    EXPECT_THROW(
        {
            try {
                stream.next();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "boom");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(stream.next(), std::nullopt);
    worker.join();
}

TEST(AsyncStream, ProducerThatVanishesWithoutFinishingEndsTheStreamWithAnError) {
    auto [stream, producer] = AsyncStream<int>::make();
    // The only producer is moved into the lambda and destroyed unfinished, so the stream delivers
    // 7 and then reports abandonment.
    std::thread([p = std::move(producer)] { p.yield(7); }).join();
    EXPECT_EQ(stream.next(), 7);
    EXPECT_THROW(stream.next(), StreamAbandonedError);
}

TEST(AsyncStream, ProducersOutliveTheConsumer) {
    std::atomic<bool> told{false};
    std::atomic<bool> consumerLeft{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    {
        auto [stream, producer] = AsyncStream<int>::make();
        producer.onConsumerGone([&] { told = true; });
        for (int t = 0; t < 4; ++t) {
            producers.emplace_back([&, producer = producer] {
                for (int i = 0; i < 1000; ++i) {
                    if (!producer.yield(i) && consumerLeft) {
                        ++refused;
                    }
                }
                // Each thread waits until the consumer is gone, so its final yield must be
                // refused; four threads give at least four refusals.
                while (!consumerLeft) {
                    std::this_thread::yield();
                }
                if (!producer.yield(-1)) {
                    ++refused;
                }
                // For producers, a departed consumer counts as termination.
                EXPECT_TRUE(producer.isTerminated());
                producer.finish();
            });
        }
        EXPECT_TRUE(stream.next().has_value());
    } // the consumer leaves while producers still run
    // Set only after the stream handle was destroyed, so refusals counted from here on are caused
    // by that.
    consumerLeft = true;
    for (auto& thread : producers) {
        thread.join();
    }
    EXPECT_TRUE(told);
    EXPECT_GE(refused.load(), 4);
}

TEST(AsyncStream, ManyProducersLoseNothing) {
    auto [stream, producer] = AsyncStream<int>::make();
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([t, producer = producer] {
            for (int i = 0; i < 500; ++i) {
                producer.yield(t * 1000 + i);
            }
        });
    }
    // The closer holds the last producer and finishes only after all four writers joined, so the
    // loop ends after their last value.
    std::thread closer([&, producer = std::move(producer)] {
        for (auto& thread : producers) {
            thread.join();
        }
        producer.finish();
    });
    std::set<int> seen;
    while (auto value = stream.next()) {
        seen.insert(*value);
    }
    closer.join();
    // Four threads yield 500 distinct values each, t*1000+i (e.g. 3499 for t=3, i=499), so the set
    // reaches 2000 only if each one arrived.
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(AsyncStream, ConsumerCanStopWaiting) {
    auto [stream, producer] = AsyncStream<int>::make();
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source.cancel();
    });
    // next blocks on the empty stream until the cancel about 20 ms later throws
    // OperationCancelled.
    EXPECT_THROW(stream.next(source.token()), OperationCancelled);
    canceller.join();
    producer.yield(5);
    producer.finish();
    EXPECT_EQ(stream.next(), 5); // still usable
    // A default token cannot cancel, so this call waits normally and sees the finished stream's
    // end.
    EXPECT_EQ(stream.next(CancellationToken{}), std::nullopt);
}
