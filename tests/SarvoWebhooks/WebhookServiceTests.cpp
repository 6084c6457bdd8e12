// The delivery service with an injected clock, transport and wait, over an
// in-memory database.
#include "SarvoWebhooks/SarvoWebhooksLog.h"
#include "SarvoWebhooks/WebhookSchema.h"
#include "SarvoWebhooks/WebhookService.h"

#include "Platform/Sql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ledra {
namespace {

using namespace std::chrono_literals;

// Parses a stored-time string and dereferences the result directly, so it is called only with
// well-formed literals.
TimePoint at(const char* stored) { return *parseStoredTime(stored); }

// Fixed start time for every fake clock; all schedule expectations below are offsets from it.
const TimePoint t0 = at("2025-03-01 12:00:00.000");

// A transport double: records every request and answers with `answer`.
struct FakeTransport {
    // Guards requests and answer, because the service calls the transport from its attempt threads
    // while the test reads count.
    std::mutex mutex;
    // Signalled after each recorded request so waitForCount can block until the service has sent
    // enough.
    std::condition_variable changed;
    std::vector<http::Request> requests;
    // The default reply is 204, a success, so tests that do not set an answer see deliveries
    // succeed.
    std::function<http::Response(const http::Request&)> answer = [](const http::Request&) {
        return http::Response{{.status = 204}};
    };

    WebhookTransport transport() {
        return [this](const http::Request& request) {
            // answer is copied under the lock and called after the lock is released. An answer
            // that blocks, as in the in-flight test, therefore does not hold the mutex and stall
            // count or waitForCount.
            std::function<http::Response(const http::Request&)> reply;
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                reply = answer;
            }
            // Notifying after the lock is dropped lets a woken waiter take the mutex at once.
            changed.notify_all();
            return reply(request);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    // Returns false if fewer than n requests arrived within the limit, so tests can ASSERT on it
    // instead of hanging.
    bool waitForCount(std::size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return requests.size() >= n; });
    }
};

class WebhookServiceTest : public ::testing::Test {
protected:
    // Each test gets a freshly migrated schema on its own in-memory queue. Log lines are collected
    // under logMutex because attempts log from other threads.
    void SetUp() override {
        sql::Migrator migrator;
        WebhookSchema::registerMigrations(migrator);
        migrator.migrate(*database);
        SarvoWebhooksLog::setHandler([this](SarvoWebhooksLog::Level level, std::string_view message) {
            std::lock_guard lock(logMutex);
            logs.push_back(std::string(SarvoWebhooksLog::text(level)) + " " + std::string(message));
        });
    }
    // Restores the default handler, because the installed one captures this fixture and must not
    // be called once the fixture is destroyed.
    void TearDown() override { SarvoWebhooksLog::setHandler({}); }

    // Builds an active config subscribed to invoice_paid and invoice_sent with a 1500 ms timeout;
    // callers vary retries, secret, URL and the active flag.
    WebhookConfig config(std::string id, int64_t retryAttempts = 3, std::optional<std::string> secret = std::nullopt,
                         std::string url = "https://hooks.example.com/in", bool active = true) {
        return WebhookConfig{.id = id,
                             .name = "Hook " + id,
                             .url = std::move(url),
                             .secret = std::move(secret),
                             .events = "invoice_paid,invoice_sent",
                             .isActive = active,
                             .retryAttempts = retryAttempts,
                             .timeoutMs = 1500,
                             .createdAt = t0 - 24h,
                             .updatedAt = t0 - 24h};
    }

    // Inserts a delivery straight into the store, bypassing trigger, so tests can set up due
    // retries and stale pending deliveries. A retrying delivery starts with one attempt already
    // counted.
    WebhookDelivery storedDelivery(std::string id, std::string webhookId, WebhookDelivery::Status status,
                                   TimePoint created, std::optional<TimePoint> nextRetry = std::nullopt) {
        WebhookDelivery delivery{
            .id = std::move(id),
            .webhookId = std::move(webhookId),
            .event = "invoice_paid",
            .payload = R"({"event":"invoice_paid"})",
            .status = std::string(WebhookDelivery::rawValue(status)),
            .attempts = status == WebhookDelivery::Status::retrying ? 1 : 0,
            .responseCode = std::nullopt,
            .lastAttemptAt = std::nullopt,
            .nextRetryAt = nextRetry,
            .createdAt = created,
        };
        store.insert(delivery);
        return delivery;
    }

    // pool becomes maxConcurrentAttempts, and the shared clock lets tests move the service's time
    // with clock->set.
    std::unique_ptr<WebhookService> makeService(WebhookTransport transport, std::size_t pool = 8,
                                                SleepFunction sleep = {}) {
        return std::make_unique<WebhookService>(store, WebhookServiceOptions{.clock = clock,
                                                                             .transport = std::move(transport),
                                                                             .sleep = std::move(sleep),
                                                                             .maxConcurrentAttempts = pool});
    }

    std::vector<WebhookDelivery> deliveries(const std::string& webhookId) {
        return store.recentDeliveries(webhookId, -1);
    }

    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return logs;
    }

    // Declared before store because members initialise in declaration order and store is
    // constructed from database.
    std::shared_ptr<sql::DatabaseQueue> database = std::make_shared<sql::DatabaseQueue>();
    WebhookStore store{database};
    // Shared with each service, so setting it here changes the time the service sees.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(t0);
    std::mutex logMutex;
    std::vector<std::string> logs;
};

TEST(WebhookEnvelopeTest, CompactSortedAndStampedInWholeUtcSeconds) {
    // The input is built in insertion order with unsorted keys, so the expected text shows
    // envelope sorting keys at every depth, including inside arrays.
    nlohmann::ordered_json data = {{"z", 1}, {"a", {{"y", {{{"b", 2}, {"a", "ä\"/"}}}}, {"x", nullptr}}}};
    // The .999 fraction is dropped, leaving a UTC timestamp in whole seconds with a Z suffix. The
    // non-ASCII letter stays unescaped and the slash is not escaped.
    EXPECT_EQ(WebhookService::envelope("invoice_paid", data, at("2025-03-01 12:00:00.999")),
              R"({"data":{"a":{"x":null,"y":[{"a":"ä\"/","b":2}]},"z":1},"event":"invoice_paid",)"
              R"("timestamp":"2025-03-01T12:00:00Z"})");
    // A value the JSON writer rejects makes envelope throw rather than return a body.
    EXPECT_THROW(WebhookService::envelope("invoice_paid", {{"bad", "\xff"}}, t0), nlohmann::json::exception);
}

TEST(WebhookEnvelopeTest, SignatureRetryDelaysAndRequest) {
    // RFC 4231, test case 2.
    EXPECT_EQ(WebhookService::hmacSignature("what do ya want for nothing?", "Jefe"),
              "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    // Delays start at 120 s for attempt 1 and below, double with each attempt, and clamp at 3600.
    // For example, attempt 5 gives 120·2^4 = 1920, while attempt 6 would give 3840 and becomes
    // 3600.
    const std::pair<int64_t, double> delays[] = {{-3, 120}, {0, 120},  {1, 120},  {2, 240},   {3, 480},
                                                 {4, 960},  {5, 1920}, {6, 3600}, {100, 3600}};
    for (auto [attempt, seconds] : delays)
        EXPECT_EQ(WebhookService::retryDelay(attempt), seconds) << attempt;

    WebhookConfig config{.id = "w",
                         .name = "W",
                         .url = "HTTPS://Hooks.Example.com/in",
                         .secret = "s3cret",
                         .events = "invoice_paid",
                         .isActive = true,
                         .retryAttempts = 3,
                         .timeoutMs = 1500,
                         .createdAt = t0,
                         .updatedAt = t0};
    // The scheme is lower-cased while the host keeps its case.
    auto request = WebhookService::makeRequest(config, "{}");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://Hooks.Example.com/in");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.timeout, 1500ms);
    // The signature header comes last, which the retry test relies on when it reads
    // headers.back().
    EXPECT_EQ(request.headers,
              (std::vector<http::Header>{{"Content-Type", "application/json"},
                                         {"User-Agent", "SarvoWebhooks/1.0"},
                                         {"X-Webhook-Signature", WebhookService::hmacSignature("{}", "s3cret")}}));
    // A zero or negative timeout falls back to 30 seconds.
    for (int64_t timeout : {0, -5}) {
        config.timeoutMs = timeout;
        EXPECT_EQ(WebhookService::makeRequest(config, "{}").timeout, 30s);
    }
    // A missing secret and an empty secret both leave out the signature header.
    for (std::optional<std::string> secret : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        config.secret = secret;
        EXPECT_EQ(WebhookService::makeRequest(config, "{}").headers.size(), 2u);
    }
    // Plain http, the listed address-style hosts and a string that is not a URL are all refused
    // with invalidURL before any request is built.
    for (const char* refused : {"http://hooks.example.com/in", "https://10.0.0.1/", "https://2130706433/", "::"}) {
        config.url = refused;
        try {
            WebhookService::makeRequest(config, "{}");
            ADD_FAILURE() << refused;
        } catch (const WebhookDeliveryError& error) {
            EXPECT_EQ(error, WebhookDeliveryError::invalidURL()) << refused;
        }
    }
}

TEST_F(WebhookServiceTest, TriggerStoresOneDeliveryPerSubscribedActiveConfiguration) {
    store.save(config("a"));
    store.save(config("b"));
    store.save(config("off", 3, std::nullopt, "https://hooks.example.com/in", false));
    FakeTransport receiver;
    auto service = makeService(receiver.transport());

    // An event no config subscribes to stores and sends nothing.
    service->trigger("invoice_drafted", {{"id", 1}});
    service->waitForAttempts();
    EXPECT_EQ(receiver.count(), 0u);
    EXPECT_TRUE(deliveries("a").empty());

    // Each of the two active subscribed configs gets a delivery and an attempt; the inactive one
    // gets neither.
    service->trigger("invoice_paid", {{"id", 1}});
    service->waitForAttempts();
    EXPECT_EQ(receiver.count(), 2u);
    auto a = deliveries("a");
    auto b = deliveries("b");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(deliveries("off").empty());
    EXPECT_EQ(a[0].payload, b[0].payload);
    // Both deliveries share one envelope stamped with the fixed clock time.
    EXPECT_EQ(a[0].payload, WebhookService::envelope("invoice_paid", {{"id", 1}}, t0));
    EXPECT_NE(a[0].id, b[0].id);
    for (const auto& d : {a[0], b[0]}) {
        // Ids are 36-character strings with no upper-case letters, distinct per delivery.
        EXPECT_EQ(d.id.size(), 36u);
        EXPECT_TRUE(std::none_of(d.id.begin(), d.id.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    }

    // A payload that cannot be written stores nothing.
    service->trigger("invoice_sent", {{"bad", "\xff"}});
    // No waitForAttempts is needed here, because encoding fails before anything is stored and the
    // failure is logged as an error.
    EXPECT_EQ(deliveries("a").size(), 1u);
    EXPECT_TRUE(logLines().back().starts_with("ERROR Webhook: payload encoding for invoice_sent failed: "));
}

TEST_F(WebhookServiceTest, OneAttemptEndsAsTheAnswerSays) {
    struct Case {
        const char* name;
        std::function<http::Response(const http::Request&)> answer;
        int64_t retryAttempts;
        const char* url;
        const char* status;
        int64_t attempts;
        std::optional<int64_t> responseCode;
        std::optional<TimePoint> nextRetryAt;
        std::string log;
        std::size_t requestsSent;
    };
    // status builds an answer that always replies with the given HTTP code; timeout throws the
    // transport's timeout error instead of replying.
    auto status = [](int code) { return [code](const http::Request&) { return http::Response{{.status = code}}; }; };
    auto timeout = [](const http::Request&) -> http::Response {
        throw http::HttpError(http::HttpError::Kind::timedOut, 28, "Timeout was reached");
    };
    const std::string failedLine = "ERROR Webhook delivery to Hook w failed (attempt ";
    // A 2xx marks the delivery delivered without counting an attempt. A failure with retries left
    // becomes retrying with nextRetryAt = t0 + retryDelay(1) = t0 + 120 s. A failure when attempts
    // reach retryAttempts, or when retryAttempts is 0, becomes failed. A refused URL sends no
    // request but still counts as a failed attempt.
    const Case cases[] = {
        {"2xx", status(204), 3, "https://hooks.example.com/in", "delivered", 0, 204, std::nullopt,
         "INFO Webhook delivered to Hook w (204)", 1},
        {"timeout", timeout, 3, "https://hooks.example.com/in", "retrying", 1, std::nullopt, t0 + 120s,
         failedLine + "1/3): HTTP request failed: Timeout was reached", 1},
        {"not HTTP", status(0), 3, "https://hooks.example.com/in", "retrying", 1, std::nullopt, t0 + 120s,
         failedLine + "1/3): Network error: no HTTP response", 1},
        {"one attempt only", status(503), 1, "https://hooks.example.com/in", "failed", 1, 503, std::nullopt,
         failedLine + "1/1): HTTP error: 503", 1},
        {"no attempts", status(503), 0, "https://hooks.example.com/in", "failed", 1, 503, std::nullopt,
         failedLine + "1/0): HTTP error: 503", 1},
        {"plain http", status(204), 3, "http://hooks.example.com/in", "retrying", 1, std::nullopt, t0 + 120s,
         failedLine + "1/3): Invalid webhook URL", 0},
        {"private", status(204), 3, "https://192.168.0.10/in", "retrying", 1, std::nullopt, t0 + 120s,
         failedLine + "1/3): Invalid webhook URL", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a fresh config, receiver and service; the single-delivery
        // assertion expects deleteConfig to have removed the previous case's delivery too.
        store.deleteConfig("w");
        store.save(config("w", c.retryAttempts, std::nullopt, c.url));
        FakeTransport receiver;
        receiver.answer = c.answer;
        auto service = makeService(receiver.transport());
        service->trigger("invoice_paid", {{"n", 1}});
        service->waitForAttempts();
        auto stored = deliveries("w");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].status, c.status);
        EXPECT_EQ(stored[0].attempts, c.attempts);
        EXPECT_EQ(stored[0].responseCode, c.responseCode);
        // Every outcome, including success and refused URLs, stamps lastAttemptAt with the clock
        // time.
        EXPECT_EQ(stored[0].lastAttemptAt, t0);
        EXPECT_EQ(stored[0].nextRetryAt, c.nextRetryAt);
        EXPECT_EQ(logLines().back(), c.log);
        EXPECT_EQ(receiver.count(), c.requestsSent);
    }
}

TEST_F(WebhookServiceTest, RetriesOnScheduleUntilTheLastAttemptFails) {
    const std::string secret = "topsecret-signing-value";
    store.save(config("w", 3, secret));
    FakeTransport receiver;
    receiver.answer = [](const http::Request&) { return http::Response{{.status = 500}}; };
    auto service = makeService(receiver.transport());

    // The first attempt at t0 fails with 500, giving attempts 1 and a next retry at t0 + 120 s.
    service->trigger("invoice_paid", {{"number", "RE-2025-001"}});
    service->waitForAttempts();
    auto first = deliveries("w").at(0);
    EXPECT_EQ(first.status, "retrying");
    EXPECT_EQ(first.attempts, 1);
    EXPECT_EQ(first.responseCode, 500);
    EXPECT_EQ(first.nextRetryAt, t0 + 120s);

    // Not due a millisecond early.
    clock->set(t0 + 120s - 1ms);
    service->processDueDeliveries(clock->now());
    EXPECT_EQ(receiver.count(), 1u);

    // At exactly the due time the retry runs. Its failure schedules retryDelay(2) = 240 s later,
    // so the next retry is t0 + 120 s + 240 s = t0 + 360 s.
    clock->set(t0 + 120s);
    service->processDueDeliveries(clock->now());
    auto second = deliveries("w").at(0);
    EXPECT_EQ(second.status, "retrying");
    EXPECT_EQ(second.attempts, 2);
    EXPECT_EQ(second.lastAttemptAt, t0 + 120s);
    EXPECT_EQ(second.nextRetryAt, t0 + 360s);

    // The third failure reaches retryAttempts = 3, so the delivery becomes failed and gets no new
    // retry time.
    clock->set(t0 + 360s);
    service->processDueDeliveries(clock->now());
    auto last = deliveries("w").at(0);
    EXPECT_EQ(last.status, "failed");
    EXPECT_EQ(last.attempts, 3);
    EXPECT_EQ(last.responseCode, 500);
    EXPECT_EQ(last.nextRetryAt, t0 + 360s); // kept from the second failure

    // Two days later nothing is sent, because a failed delivery is not retried.
    clock->set(t0 + 48h);
    service->processDueDeliveries(clock->now());
    EXPECT_EQ(receiver.count(), 3u);

    // Every attempt sent the stored body with its signature; the secret reached no log line.
    for (const auto& request : receiver.requests) {
        EXPECT_EQ(request.body, first.payload);
        EXPECT_EQ(request.headers.back().value, WebhookService::hmacSignature(first.payload, secret));
    }
    const auto lines = logLines();
    EXPECT_EQ(lines.back(), "ERROR Webhook delivery to Hook w failed (attempt 3/3): HTTP error: 500");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find("sha256="), std::string::npos) << line;
    }
}

TEST_F(WebhookServiceTest, PassMarksDeliveriesOfInactiveConfigurationsFailed) {
    store.save(config("off", 3, std::nullopt, "https://hooks.example.com/in", false));
    // d1 is a due retry and d2 a pending delivery 121 s old; fresh is exactly 120 s old, which is
    // not yet stale.
    storedDelivery("d1", "off", WebhookDelivery::Status::retrying, t0 - 1h, t0 - 1s);
    storedDelivery("d2", "off", WebhookDelivery::Status::pending, t0 - 121s);
    storedDelivery("fresh", "off", WebhookDelivery::Status::pending, t0 - 120s);
    FakeTransport receiver;
    auto service = makeService(receiver.transport());
    // Deliveries of an inactive config are not sent; the due ones are marked failed with their
    // attempt count unchanged.
    service->processDueDeliveries(t0);

    EXPECT_EQ(receiver.count(), 0u);
    for (const auto& d : deliveries("off")) {
        EXPECT_EQ(d.status, d.id == "fresh" ? "pending" : "failed") << d.id;
        EXPECT_EQ(d.attempts, d.id == "d1" ? 1 : 0) << d.id;
    }
}

TEST_F(WebhookServiceTest, AnAttemptInFlightIsNotStartedTwice) {
    store.save(config("w"));
    FakeTransport receiver;
    CancellationSource gate;
    receiver.answer = [&](const http::Request&) {
        // sleepFor blocks until the gate's token is cancelled or 60 s pass, which keeps the first
        // attempt running.
        sleepFor(60s, gate.token()); // held until the gate opens
        return http::Response{{.status = 200}};
    };
    auto service = makeService(receiver.transport());
    service->trigger("invoice_paid", {{"n", 1}});
    ASSERT_TRUE(receiver.waitForCount(1));

    // The triggered attempt is still running when its delivery becomes due as stale.
    clock->set(t0 + 121s);
    // 121 s after creation the pending delivery counts as stale, but the pass skips it because its
    // attempt is still in flight. Its status stays pending and no second request goes out.
    service->processDueDeliveries(clock->now());
    EXPECT_EQ(receiver.count(), 1u);
    EXPECT_EQ(deliveries("w").at(0).status, "pending");

    // Opening the gate lets the first attempt finish and record delivered.
    gate.cancel();
    service->waitForAttempts();
    EXPECT_EQ(deliveries("w").at(0).status, "delivered");
    EXPECT_EQ(receiver.count(), 1u);
}

TEST_F(WebhookServiceTest, StopDuringAPassAbandonsTheRunningAttemptAndStartsNoMore) {
    store.save(config("w"));
    // Two retries are already due; with a pool of one, only one can run at a time.
    storedDelivery("d1", "w", WebhookDelivery::Status::retrying, t0 - 1h, t0 - 1s);
    storedDelivery("d2", "w", WebhookDelivery::Status::retrying, t0 - 1h, t0 - 1s);
    FakeTransport receiver;
    receiver.answer = [](const http::Request& request) -> http::Response {
        sleepFor(60s, request.cancellation); // like a transfer aborted by its token
        throw http::HttpError(http::HttpError::Kind::cancelled, 42, "the request was cancelled");
    };
    std::atomic<int> waits{0};
    // waits counts calls to the injected sleep, that is, how often the loop reached its wait
    // between passes.
    auto service = makeService(receiver.transport(), 1, [&](std::chrono::nanoseconds, const CancellationToken& token) {
        ++waits;
        return sleepFor(60s, token);
    });
    // The first pass starts at once; the test waits for its first request, then stops while that
    // attempt is blocked.
    service->startRetryProcessor(30s);
    ASSERT_TRUE(receiver.waitForCount(1));
    // Stopping cancels the running request's token, which ends the fake answer with a cancellation
    // error.
    service->stopRetryProcessor();
    service->waitForAttempts();

    EXPECT_EQ(receiver.count(), 1u);
    auto stored = deliveries("w");
    // Sorting by attempts puts the abandoned delivery, now at 2, first and the untouched one,
    // still at 1, second.
    std::sort(stored.begin(), stored.end(), [](const auto& x, const auto& y) { return x.attempts > y.attempts; });
    EXPECT_EQ(stored[0].attempts, 2); // the abandoned attempt counts
    EXPECT_EQ(stored[0].status, "retrying");
    EXPECT_EQ(stored[1].attempts, 1); // never started: left for a later pass
    EXPECT_EQ(stored[1].nextRetryAt, t0 - 1s);
    service.reset(); // joins the loop
    // The loop never reached its sleep, because stop arrived before the first pass ended.
    EXPECT_EQ(waits.load(), 0);
}

TEST_F(WebhookServiceTest, EachLoopStartPrunesOldFinishedDeliveriesOnce) {
    store.save(config("w"));
    // Pruning depends on both age and finished status. old is delivered and 31 days old, recent is
    // failed but only 29 days old, and open is 90 days old but still pending.
    storedDelivery("old", "w", WebhookDelivery::Status::delivered, t0 - 31 * 24h);
    storedDelivery("recent", "w", WebhookDelivery::Status::failed, t0 - 29 * 24h);
    storedDelivery("open", "w", WebhookDelivery::Status::pending, t0 - 90 * 24h);
    std::mutex mutex;
    std::condition_variable waited;
    int passes = 0;
    FakeTransport receiver;
    // Each sleep call marks the end of one pass, so passes counts completed passes across loops.
    auto service = makeService(receiver.transport(), 8, [&](std::chrono::nanoseconds, const CancellationToken& token) {
        {
            std::lock_guard lock(mutex);
            ++passes;
        }
        waited.notify_all();
        return sleepFor(60s, token);
    });
    auto waitForPasses = [&](int n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return waited.wait_for(lock, limit, [&] { return passes >= n; });
    };
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& d : deliveries("w"))
            out.push_back(d.id);
        std::sort(out.begin(), out.end());
        return out;
    };

    service->startRetryProcessor(30s);
    // After the first pass only the old finished delivery is gone, and the stale pending one has
    // been sent once.
    ASSERT_TRUE(waitForPasses(1, 20s));
    EXPECT_EQ(ids(), (std::vector<std::string>{"open", "recent"}));
    EXPECT_EQ(receiver.count(), 1u); // the stale pending delivery was attempted by the first pass

    // A second start while the loop runs does nothing: no new loop, no new prune.
    storedDelivery("old2", "w", WebhookDelivery::Status::failed, t0 - 40 * 24h);
    // A second start while the loop runs adds no loop, so passes stays at 1 and the 40-day-old
    // failed delivery is not pruned.
    service->startRetryProcessor(30s);
    EXPECT_FALSE(waitForPasses(2, 200ms));
    EXPECT_EQ(ids(), (std::vector<std::string>{"old2", "open", "recent"}));

    // Stop, then start: a new loop with a new prune (which now also takes the
    // 90-day-old delivery that the first pass delivered).
    service->stopRetryProcessor();
    service->startRetryProcessor(30s);
    // passes reaching 2 marks the end of the new loop's first pass, after its prune has run.
    ASSERT_TRUE(waitForPasses(2, 20s));
    EXPECT_EQ(ids(), (std::vector<std::string>{"recent"}));
}

} // namespace
} // namespace ledra
