/*
 * Tests RetryingHTTPClient, which wraps another HTTPClient and repeats a request after retryable
 * statuses and transport errors, up to the policy's attempt count, waiting between tries. The
 * fixture wires in a scripted inner client and a wait function that only records each delay and
 * throws once the token is cancelled. It also captures the log, so each test can check the calls,
 * the delays and the messages. The static helpers for the policy, the backoff delay and the
 * Retry-After field are tested directly.
 */
#include "SarvoAI/RetryingHTTPClient.h"
#include "SarvoAI/SarvoAILog.h"

#include "Platform/Async.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

using namespace ledra;

namespace {

// Answers from a script: a response, or a transport error.
class ScriptedClient : public HTTPClient {
public:
    using Step = std::variant<HTTPResponse, http::HttpError>;
    explicit ScriptedClient(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

    // Each call consumes the next scripted step under the lock, so a script must hold at least as
    // many steps as the client makes calls.
    HTTPResponse data(const HTTPRequest&, const CancellationToken&) const override {
        std::lock_guard lock(mutex_);
        ++calls;
        auto step = steps_.front();
        steps_.pop_front();
        if (auto* error = std::get_if<http::HttpError>(&step)) {
            throw *error;
        }
        return std::get<HTTPResponse>(step);
    }

    // Mutable because data is const; counts calls on this inner client only.
    mutable int calls = 0;

private:
    mutable std::mutex mutex_;
    mutable std::deque<Step> steps_;
};

HTTPResponse answer(int status, std::string body = {}, std::vector<http::Header> headers = {}) {
    HTTPResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
}

http::HttpError refused() {
    return http::HttpError(http::HttpError::Kind::connection, 7, "Couldn't connect to server");
}

class RetryingHTTPClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every retry message must be logged at info level; the sink collects the text for the
        // tests.
        SarvoAILog::setSink([this](SarvoAILog::Level level, std::string_view message) {
            EXPECT_EQ(level, SarvoAILog::Level::info);
            log.emplace_back(message);
        });
    }
    // Restores the default sink so later tests do not log into a destroyed fixture.
    void TearDown() override { SarvoAILog::setSink(SarvoAILog::defaultSink); }

    RetryingHTTPClient client(std::vector<ScriptedClient::Step> steps, int maxAttempts, double base) {
        // Each call replaces inner, so calls always refers to the client built last.
        inner = std::make_shared<ScriptedClient>(std::move(steps));
        return RetryingHTTPClient(inner, RetryingHTTPClient::Policy::make(maxAttempts, base),
                                  [this](double seconds, const CancellationToken& cancel) {
                                      waits.push_back(seconds);
                                      if (cancel.isCancelled()) throw OperationCancelled();
                                  });
    }

    std::shared_ptr<ScriptedClient> inner;
    std::vector<double> waits;
    std::vector<std::string> log;
};

} // namespace

TEST(RetryPolicy, ValuesAndDelays) {
    using P = RetryingHTTPClient::Policy;
    // make clamps attempt counts below 1 to 1, and a negative or NaN base to 0.
    EXPECT_EQ(P::make(0, 1.5), (P{1, 1.5}));
    EXPECT_EQ(P::make(-4, -2), (P{1, 0}));
    EXPECT_EQ(P::make(3, std::nan("")), (P{3, 0}));
    EXPECT_EQ(RetryingHTTPClient::retryableStatusCodes(), (std::set<int>{408, 429, 500, 502, 503, 504, 529}));

    struct Delay {
        int attempt;
        std::optional<double> retryAfter;
        double base;
        double seconds;
    };
    // Without a hint, the delay is base times 2^(attempt-1): attempts 1, 2 and 3 give 1, 2 and 4,
    // and attempt 64 gives 2^63, while attempts 0 and 65 give 0. A positive hint replaces the
    // backoff (2.5 instead of 30). A zero or negative hint is ignored (giving 3 and 6), and any
    // hint is capped at 60 seconds.
    const Delay delays[] = {
        {1, std::nullopt, 1, 1},  {2, std::nullopt, 1, 2},
        {3, std::nullopt, 1, 4},  {64, std::nullopt, 1, std::ldexp(1.0, 63)},
        {65, std::nullopt, 1, 0}, {0, std::nullopt, 1, 0},
        {1, 2.5, 30, 2.5},        {1, 0.0, 3, 3},
        {2, -5.0, 3, 6},          {1, 3600.0, 1, 60}, // one answer cannot stall the feature for an hour
    };
    for (const auto& d : delays) {
        EXPECT_EQ(RetryingHTTPClient::backoffDelay(d.attempt, d.retryAfter, d.base), d.seconds) << d.attempt;
    }

    struct Field {
        const char* value;
        std::optional<double> seconds;
    };
    // Only a whole, finite decimal number is read, negatives included. Surrounding spaces, an HTTP
    // date, inf, nan or trailing letters give no value.
    const Field fields[] = {
        {"120", 120.0},
        {"2.5", 2.5},
        {"0", 0.0},
        {"-3", -3.0},
        {" 120", std::nullopt},
        {"120 ", std::nullopt},
        {"", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"12abc", std::nullopt},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(RetryingHTTPClient::retryAfterSeconds(f.value), f.seconds) << f.value;
    }
}

TEST_F(RetryingHTTPClientTest, SingleAttemptNeitherWaitsNorLogs) {
    EXPECT_EQ(client({answer(503, "busy")}, 1, 1).data({}, {}).status, 503);
    // An attempt count of 0 is clamped to 1, so the error is thrown at once.
    EXPECT_THROW(client({refused()}, 0, 1).data({}, {}), http::HttpError);
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(RetryingHTTPClientTest, RetryableStatusesBackOffAndTheLastOneIsReturned) {
    auto response = client({answer(503, "a"), answer(503, "b"), answer(503, "c")}, 3, 1).data({}, {});
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, "c");
    // Two waits, of 1 and 2 seconds, come between the three attempts, and the final 503 is
    // returned rather than thrown.
    EXPECT_EQ(waits, (std::vector<double>{1, 2}));
    EXPECT_EQ(log, (std::vector<std::string>{"HTTP 503 \u2014 Retry 1/3 nach Backoff",
                                             "HTTP 503 \u2014 Retry 2/3 nach Backoff"}));
}

TEST_F(RetryingHTTPClientTest, RetryAfterHintOverridesTheBase) {
    // The header name matches in any case. The first wait of 2.5 comes from the first hint; the
    // second hint of 0 is ignored, so attempt 2 waits 10 * 2 = 20.
    auto response =
        client({answer(429, "", {{"retry-after", "2.5"}}), answer(500, "", {{"Retry-After", "0"}}), answer(200, "ok")},
               5, 10)
            .data({}, {});
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(waits, (std::vector<double>{2.5, 20}));
}

TEST_F(RetryingHTTPClientTest, OtherStatusesComeBackAtOnce) {
    EXPECT_EQ(client({answer(404, "missing")}, 3, 1).data({}, {}).status, 404);
    EXPECT_EQ(client({answer(200, "fine")}, 3, 1).data({}, {}).body, "fine");
    // inner belongs to the second client, which was called once.
    EXPECT_EQ(inner->calls, 1);
    EXPECT_TRUE(waits.empty());
}

TEST_F(RetryingHTTPClientTest, TransportErrorsRetryWithoutTheHintAndTheLastIsThrown) {
    // Transport errors back off from a base of 0.5, giving waits of 0.5 and 1, and then the third
    // error is rethrown.
    auto retrying =
        client({refused(), refused(), http::HttpError(http::HttpError::Kind::timedOut, 28, "third")}, 3, 0.5);
    try {
        retrying.data({}, {});
        ADD_FAILURE() << "no error";
    } catch (const http::HttpError& error) {
        EXPECT_EQ(error.kind(), http::HttpError::Kind::timedOut);
    }
    EXPECT_EQ(waits, (std::vector<double>{0.5, 1}));
    ASSERT_EQ(log.size(), 2u);
    // The log line carries the error's own message.
    EXPECT_EQ(log[0], "HTTP transport error \u2014 Retry 1/3: HTTP request failed: Couldn't connect to server");
    EXPECT_TRUE(log[1].starts_with("HTTP transport error \u2014 Retry 2/3: "));
}

TEST_F(RetryingHTTPClientTest, FailingWaitEndsTheCall) {
    CancellationSource source;
    source.cancel();
    // The 200 step is never reached, because the first wait already throws.
    auto retrying = client({answer(503), answer(200)}, 3, 1);
    EXPECT_THROW(retrying.data({}, source.token()), OperationCancelled);
    EXPECT_EQ(inner->calls, 1);
    // The failed wait counts as a transport failure of the same attempt, then its retry wait fails too.
    EXPECT_EQ(waits.size(), 2u);
    EXPECT_EQ(log.size(), 2u);
}
