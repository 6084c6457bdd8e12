/*
 * Exercises WebhookStore against a database file created in each test's own temporary directory
 * and migrated with the webhook schema before the store is built. Helpers build configs and
 * deliveries with fixed fields, so each test varies only ids, events, status and times. ids()
 * sorts the ids it returns, so set comparisons ignore result order where ordering is not under
 * test. Time cutoffs are checked at exact millisecond boundaries, and the store's answers are
 * compared with values traced by hand.
 */
#include "SarvoWebhooks/WebhookSchema.h"
#include "SarvoWebhooks/WebhookStore.h"

#include "Platform/Files.h"
#include "Platform/Sql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ledra {
namespace {

// Throws on a malformed literal, so a typo in a test timestamp fails at once instead of
// dereferencing an empty optional.
TimePoint at(const char* stored) {
    auto time = parseStoredTime(stored);
    if (!time) throw std::invalid_argument(stored);
    return *time;
}

class WebhookStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // The pool opens a file in this test's own directory, so no state carries over between
        // tests.
        pool = std::make_shared<sql::DatabasePool>(dir.path() / "ledra.sqlite");
        sql::Migrator migrator;
        WebhookSchema::registerMigrations(migrator);
        migrator.migrate(*pool);
        store = std::make_unique<WebhookStore>(pool);
    }

    // Every config points at the same URL and has no secret, three retries and a 30 s timeout.
    // createdAt and updatedAt are equal.
    WebhookConfig config(std::string id, std::string events, bool active = true,
                         const char* created = "2025-03-01 10:00:00.000") const {
        return WebhookConfig{
            .id = std::move(id),
            .name = "Hook " + events,
            .url = "https://hooks.example.com/x",
            .secret = std::nullopt,
            .events = std::move(events),
            .isActive = active,
            .retryAttempts = 3,
            .timeoutMs = 30000,
            .createdAt = at(created),
            .updatedAt = at(created),
        };
    }

    // Starts with zero attempts and no response or last attempt. The status is stored as its raw
    // text, so a test may later set text that no Status names.
    WebhookDelivery delivery(std::string id, std::string webhookId, WebhookDelivery::Status status, const char* created,
                             std::optional<TimePoint> nextRetry = std::nullopt) const {
        return WebhookDelivery{
            .id = std::move(id),
            .webhookId = std::move(webhookId),
            .event = "invoice_paid",
            .payload = R"({"event":"invoice_paid"})",
            .status = std::string(WebhookDelivery::rawValue(status)),
            .attempts = 0,
            .responseCode = std::nullopt,
            .lastAttemptAt = std::nullopt,
            .nextRetryAt = nextRetry,
            .createdAt = at(created),
        };
    }

    // Sorted, so comparisons test the set of ids, not the order the store returns them in.
    std::vector<std::string> ids(const std::vector<WebhookDelivery>& deliveries) const {
        std::vector<std::string> out;
        for (const auto& d : deliveries)
            out.push_back(d.id);
        std::sort(out.begin(), out.end());
        return out;
    }

    TemporaryDirectory dir;
    std::shared_ptr<sql::DatabasePool> pool;
    std::unique_ptr<WebhookStore> store;
};

TEST_F(WebhookStoreTest, ConfigsRoundTripNewestFirstAndSaveUpdatesInPlace) {
    EXPECT_TRUE(store->allConfigs().empty());
    store->save(config("a", "invoice_paid", true, "2025-03-01 10:00:00.000"));
    store->save(config("c", "invoice_paid", true, "2025-03-01 12:00:00.000"));
    store->save(config("b", "invoice_paid", true, "2025-03-01 11:00:00.000"));

    // Saved in the order a, c, b, the configs come back c, b, a, newest createdAt first.
    std::vector<std::string> order;
    for (const auto& c : store->allConfigs())
        order.push_back(c.id);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));

    // The delivery of a exists before the update, so its survival shows the save did not remove
    // the row.
    store->insert(delivery("d-a", "a", WebhookDelivery::Status::pending, "2025-03-01 10:00:00.000"));
    WebhookConfig changed = config("a", "invoice_sent,invoice_paid", false, "2025-03-01 10:00:00.000");
    changed.name = "Renamed";
    changed.secret = "s3cret";
    changed.retryAttempts = 7;
    changed.timeoutMs = 1500;
    changed.updatedAt = at("2025-03-02 08:15:30.125");
    store->save(changed);

    EXPECT_EQ(store->allConfigs().size(), 3u);
    // Every changed field must round-trip exactly, including the secret, the event list and
    // updatedAt with milliseconds.
    EXPECT_EQ(store->config("a"), changed);
    // Saved in place: a delete and re-insert would have taken the deliveries with it.
    EXPECT_EQ(ids(store->recentDeliveries("a", -1)), (std::vector<std::string>{"d-a"}));
    EXPECT_EQ(store->config("missing"), std::nullopt);
}

TEST_F(WebhookStoreTest, ActiveConfigsKeepOnlyActiveSubscribers) {
    store->save(config("active", "invoice_paid,invoice_sent"));
    store->save(config("inactive", "invoice_paid,invoice_sent", false));
    store->save(config("empty", ""));
    store->save(config("other", "invoice_sent"));

    // Only "active" matches invoice_paid. "inactive" lists the event but is off, "empty" has no
    // events, and "other" has only invoice_sent.
    const auto found = store->activeConfigs("invoice_paid");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "active");
}

TEST_F(WebhookStoreTest, DeleteConfigCascadesToItsDeliveriesOnly) {
    store->save(config("w1", "invoice_paid"));
    store->save(config("w2", "invoice_paid"));
    store->insert(delivery("d1", "w1", WebhookDelivery::Status::pending, "2025-03-01 10:00:00.000"));
    store->insert(delivery("d2", "w2", WebhookDelivery::Status::pending, "2025-03-01 10:00:00.000"));

    store->deleteConfig("w1");
    EXPECT_EQ(store->config("w1"), std::nullopt);
    EXPECT_TRUE(store->recentDeliveries("w1", -1).empty());
    EXPECT_EQ(store->recentDeliveries("w2", -1).size(), 1u);
    // Deleting an id that no longer exists is not an error.
    EXPECT_NO_THROW(store->deleteConfig("w1"));
}

TEST_F(WebhookStoreTest, DeliveryInsertAndUpdateRefuseBadRows) {
    store->save(config("w1", "invoice_paid"));
    WebhookDelivery d = delivery("d1", "w1", WebhookDelivery::Status::pending, "2025-03-01 10:00:00.000");
    store->insert(d);

    // A duplicate delivery id and an unknown webhook id are both rejected by the database as
    // constraint violations.
    try {
        store->insert(d);
        FAIL() << "duplicate id accepted";
    } catch (const sql::SqlError& e) {
        EXPECT_EQ(e.primaryCode(), sql::ResultCode::constraint);
    }
    try {
        store->insert(delivery("d2", "nope", WebhookDelivery::Status::pending, "2025-03-01 10:00:00.000"));
        FAIL() << "unknown webhook accepted";
    } catch (const sql::SqlError& e) {
        EXPECT_EQ(e.primaryCode(), sql::ResultCode::constraint);
    }
    // Updating an id with no row throws RecordNotFoundError instead of changing nothing silently.
    EXPECT_THROW(store->update(delivery("never", "w1", WebhookDelivery::Status::failed, "2025-03-01 10:00:00.000")),
                 RecordNotFoundError);

    d.status = "RETRYING"; // unknown texts are kept as they are
    d.attempts = 2;
    d.responseCode = 503;
    d.lastAttemptAt = at("2025-03-01 10:00:01.500");
    d.nextRetryAt = at("2025-03-01 10:00:05.500");
    store->update(d);
    // Every updated field must read back equal, including the odd status text.
    const auto stored = store->recentDeliveries("w1", 10);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], d);
    // The stored text stays RETRYING, which statusFromRawValue does not recognise.
    EXPECT_EQ(WebhookDelivery::statusFromRawValue(stored[0].status), std::nullopt);
}

TEST_F(WebhookStoreTest, DueDeliveriesHonourRetryTimeInclusiveAndStaleAgeExclusive) {
    using S = WebhookDelivery::Status;
    store->save(config("w", "invoice_paid"));
    store->insert(delivery("retry-due", "w", S::retrying, "2025-03-01 11:00:00.000", at("2025-03-01 12:00:00.000")));
    store->insert(delivery("retry-later", "w", S::retrying, "2025-03-01 11:00:00.000", at("2025-03-01 12:00:00.001")));
    store->insert(delivery("retry-no-time", "w", S::retrying, "2025-03-01 11:00:00.000"));
    store->insert(delivery("pending-stale", "w", S::pending, "2025-03-01 11:57:59.999"));
    store->insert(delivery("pending-fresh", "w", S::pending, "2025-03-01 11:58:00.000"));
    store->insert(delivery("delivered", "w", S::delivered, "2025-03-01 09:00:00.000", at("2025-03-01 09:00:00.000")));
    store->insert(delivery("failed", "w", S::failed, "2025-03-01 09:00:00.000", at("2025-03-01 09:00:00.000")));

    // Now is 12:00:00.000 and the stale age is 120 s, so the cutoff is 11:58:00.000.
    // pending-stale, at 11:57:59.999, is older and due, while pending-fresh, at the cutoff, is
    // not. retry-due, at now, is due, while retry-later (1 ms on) and retry-no-time are not.
    // Delivered and failed deliveries are never due.
    EXPECT_EQ(ids(store->dueDeliveries(at("2025-03-01 12:00:00.000"), 120.0)),
              (std::vector<std::string>{"pending-stale", "retry-due"}));
}

// The cutoffs are exact to the millisecond whatever the millisecond of `now` (no
// floating-point drift in the seconds since 1970) and also when `now` carries a
// fraction of a millisecond.
TEST_F(WebhookStoreTest, CutoffsAreExactAtEveryMillisecond) {
    using S = WebhookDelivery::Status;
    store->save(config("w", "invoice_paid"));
    const TimePoint base = at("2025-03-01 12:00:00.000");
    const TimePoint staleBase = at("2025-03-01 11:58:00.000");
    const TimePoint pruneBase = at("2025-01-30 12:00:00.000"); // 30 days before base
    // Each pass shifts now and every boundary by the same ms, so the expected sets stay the same.
    for (int ms : {1, 3, 7, 10, 99, 123, 250, 333, 501, 777, 998, 999}) {
        SCOPED_TRACE(ms);
        const TimePoint now = base + std::chrono::milliseconds(ms);
        // For ms 250 and the delta -1, staleBase gives 11:58:00.249, one millisecond before the
        // cutoff of now minus 120 s, 11:58:00.250.
        const auto created = [&](TimePoint t, int deltaMs) {
            return formatStoredTime(t + std::chrono::milliseconds(ms + deltaMs));
        };
        const std::string tag = std::to_string(ms);
        store->insert(delivery("p-before-" + tag, "w", S::pending, created(staleBase, -1).c_str()));
        store->insert(delivery("p-at-" + tag, "w", S::pending, created(staleBase, 0).c_str()));
        store->insert(delivery("d-before-" + tag, "w", S::delivered, created(pruneBase, -1).c_str()));
        store->insert(delivery("d-at-" + tag, "w", S::delivered, created(pruneBase, 0).c_str()));
        // The retry time equal to now is due. One millisecond later it is not.
        store->insert(delivery("r-at-" + tag, "w", S::retrying, "2025-03-01 11:00:00.000", now));
        store->insert(delivery("r-after-" + tag, "w", S::retrying, "2025-03-01 11:00:00.000",
                               now + std::chrono::milliseconds(1)));

        const auto due = ids(store->dueDeliveries(now, 120.0));
        EXPECT_EQ(due, (std::vector<std::string>{"p-before-" + tag, "r-at-" + tag}));
        // Half a millisecond later the delivery created at the whole millisecond is strictly older.
        const auto dueLater = ids(store->dueDeliveries(now + std::chrono::microseconds(500), 120.0));
        EXPECT_EQ(dueLater, (std::vector<std::string>{"p-at-" + tag, "p-before-" + tag, "r-at-" + tag}));

        // Only d-before is older than now minus 30 days. d-at lies on the cutoff and stays, so
        // five of the six rows remain.
        EXPECT_EQ(store->pruneDeliveries(30, now), 1);
        EXPECT_EQ(store->recentDeliveries("w", -1).size(), 5u);
        // Clears the deliveries directly through the pool, so the next pass starts empty while the
        // config stays.
        pool->write([](sql::Connection& c) { c.execute("DELETE FROM webhook_deliveries"); });
    }
}

TEST_F(WebhookStoreTest, PruneDeletesOnlyOldFinishedDeliveries) {
    using S = WebhookDelivery::Status;
    store->save(config("w", "invoice_paid"));
    store->insert(delivery("delivered-31d", "w", S::delivered, "2025-01-29 12:00:00.000"));
    store->insert(delivery("failed-31d", "w", S::failed, "2025-01-29 12:00:00.000"));
    store->insert(delivery("failed-29d", "w", S::failed, "2025-01-31 12:00:00.000"));
    store->insert(delivery("retrying-90d", "w", S::retrying, "2024-12-01 12:00:00.000"));
    store->insert(delivery("pending-90d", "w", S::pending, "2024-12-01 12:00:00.000"));

    const TimePoint now = at("2025-03-01 12:00:00.000");
    // The cutoff is 2025-01-30 12:00. Only the two finished rows from 2025-01-29 are older.
    // failed-29d is newer, and retrying and pending rows stay whatever their age.
    EXPECT_EQ(store->pruneDeliveries(30, now), 2);
    EXPECT_EQ(ids(store->recentDeliveries("w", -1)),
              (std::vector<std::string>{"failed-29d", "pending-90d", "retrying-90d"}));
    // Day counts far outside the range of a time point neither overflow nor delete wrongly.
    EXPECT_EQ(store->pruneDeliveries(std::numeric_limits<int64_t>::max(), now), 0);
    // With the minimum day count, the one finished row left, failed-29d, is deleted, and the two
    // unfinished rows stay.
    EXPECT_EQ(store->pruneDeliveries(std::numeric_limits<int64_t>::min(), now), 1);
}

TEST_F(WebhookStoreTest, RecentDeliveriesAreNewestFirstAndLimited) {
    store->save(config("w", "invoice_paid"));
    store->save(config("other", "invoice_paid"));
    for (int i = 0; i < 12; ++i) {
        // The minute is zero-padded, so 10:05:00.000 parses as a stored time.
        const std::string created = "2025-03-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00.000";
        store->insert(delivery("d" + std::to_string(i), "w", WebhookDelivery::Status::delivered, created.c_str()));
    }
    store->insert(delivery("foreign", "other", WebhookDelivery::Status::delivered, "2025-03-01 11:00:00.000"));

    const auto recent = store->recentDeliveries("w", 10);
    ASSERT_EQ(recent.size(), 10u);
    // d0 to d11 fall one minute apart. A limit of 10 gives d11 down to d2, and the foreign
    // webhook's row is excluded.
    EXPECT_EQ(recent.front().id, "d11");
    EXPECT_EQ(recent.back().id, "d2");
    EXPECT_TRUE(store->recentDeliveries("w", 0).empty());
    // A negative limit returns all twelve rows, while zero returns none.
    EXPECT_EQ(store->recentDeliveries("w", -5).size(), 12u);
}

} // namespace
} // namespace ledra
