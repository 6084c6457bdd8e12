/*
 * Stores webhook configurations and delivery records through a shared SQL writer and reader, and
 * turns the retry and retention policy into cutoff times for queries. Each record type has a table
 * shape (table, primary key, column list) and a value builder that lists its fields in that column
 * order; the generic row helpers pair the two. Reads go through `reader_`, and every change goes
 * through `writer_`, each in one callback. `decode` turns fetched rows into records.
 * `cutoffBefore` converts an age in seconds into a millisecond-exact lower bound for the due and
 * prune queries.
 */
#include "SarvoWebhooks/WebhookStore.h"

#include "Platform/SqlRecord.h"

#include <chrono>
#include <cmath>

namespace ledra {

using namespace sql::record;

namespace {

// Built once on first use. The column order here is the order `configValues` must produce its
// values in.
const TableShape& configShape() {
    static const TableShape shape{"webhook_configs",
                                  "id",
                                  {"id", "name", "url", "secret", "events", "is_active", "retry_attempts", "timeout_ms",
                                   "created_at", "updated_at"}};
    return shape;
}

// Paired positionally with `deliveryValues`, as the config shape is with `configValues`.
const TableShape& deliveryShape() {
    static const TableShape shape{"webhook_deliveries",
                                  "id",
                                  {"id", "webhook_id", "event", "payload", "status", "attempts", "response_code",
                                   "last_attempt_at", "next_retry_at", "created_at"}};
    return shape;
}

// Booleans go through `flagValue` and times through `timeValue`, so they are written in the
// database's stored forms rather than as raw C++ values.
sql::Params configValues(const WebhookConfig& c) {
    return {c.id,
            c.name,
            c.url,
            c.secret,
            c.events,
            flagValue(c.isActive),
            c.retryAttempts,
            c.timeoutMs,
            timeValue(c.createdAt),
            timeValue(c.updatedAt)};
}

sql::Params deliveryValues(const WebhookDelivery& d) {
    return {d.id,
            d.webhookId,
            d.event,
            d.payload,
            d.status,
            d.attempts,
            d.responseCode,
            timeValue(d.lastAttemptAt),
            timeValue(d.nextRetryAt),
            timeValue(d.createdAt)};
}

// Each row becomes one record through `Record::fromRow`, in query order. An exception from
// `fromRow` ends the whole read.
template <class Record>
std::vector<Record> decode(const std::vector<sql::Row>& rows) {
    std::vector<Record> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(Record::fromRow(row));
    return out;
}

// The cutoff `now` minus a number of seconds given in floating point, for queries
// that keep stored times strictly before it. Stored times are whole milliseconds, so
// the cutoff is rounded up to the next whole millisecond: a stored time t lies
// strictly before the exact cutoff exactly when it lies strictly before the rounded
// one. The arithmetic runs on the integer tick count of `now` in long double (exact
// for every tick count), so no millisecond is lost to rounding. A cutoff beyond the
// range of a time point is held within it (it then lies before or after every
// stored time anyway).
TimePoint cutoffBefore(TimePoint now, double seconds) {
    // A NaN age yields `now` itself, so `dueDeliveries` then picks pending rows created before
    // `now`.
    if (std::isnan(seconds)) return now;
    using Ticks = TimePoint::duration;
    constexpr long double ticksPerSecond = static_cast<long double>(Ticks::period::den) / Ticks::period::num;
    constexpr long double ticksPerMilli = ticksPerSecond / 1000.0L;
    const long double cutoffTicks =
        static_cast<long double>(now.time_since_epoch().count()) - static_cast<long double>(seconds) * ticksPerSecond;
    // The bounds sit one second inside the representable range, so rounding up to the next
    // millisecond and converting back to ticks below cannot overflow.
    const TimePoint lowest = TimePoint::min() + std::chrono::seconds(1);
    const TimePoint highest = TimePoint::max() - std::chrono::seconds(1);
    if (cutoffTicks <= static_cast<long double>(lowest.time_since_epoch().count())) return lowest;
    if (cutoffTicks >= static_cast<long double>(highest.time_since_epoch().count())) return highest;
    // If, for example, ticks were nanoseconds, `ticksPerMilli` is 1e6, and a cutoff of 1500.5 ms
    // of ticks rounds up to 1501 ms.
    const auto millis = static_cast<int64_t>(std::ceil(cutoffTicks / ticksPerMilli));
    return TimePoint(std::chrono::duration_cast<Ticks>(std::chrono::milliseconds(millis)));
}

} // namespace

// With table "t" and key "k", for example, the message reads `Key not found in table t: [id:"k"]`.
RecordNotFoundError::RecordNotFoundError(std::string table, std::string key)
    : std::runtime_error("Key not found in table " + table + ": [id:\"" + key + "\"]"), table_(std::move(table)),
      key_(std::move(key)) {}

WebhookStore::WebhookStore(std::shared_ptr<sql::DatabaseWriter> writer, std::shared_ptr<sql::DatabaseReader> reader)
    : writer_(std::move(writer)), reader_(reader ? std::move(reader) : writer_) {}

std::vector<WebhookConfig> WebhookStore::allConfigs() const {
    return reader_->read([](sql::Connection& conn) {
        return decode<WebhookConfig>(conn.fetchAll("SELECT * FROM webhook_configs ORDER BY created_at DESC"));
    });
}

// All active rows are fetched, and the event filter runs in memory through `subscribes`, keeping
// the database order.
std::vector<WebhookConfig> WebhookStore::activeConfigs(std::string_view eventToken) const {
    std::vector<WebhookConfig> active = reader_->read([](sql::Connection& conn) {
        return decode<WebhookConfig>(conn.fetchAll("SELECT * FROM webhook_configs WHERE is_active != 0"));
    });
    std::vector<WebhookConfig> subscribed;
    for (auto& config : active)
        if (config.subscribes(eventToken)) subscribed.push_back(std::move(config));
    return subscribed;
}

std::optional<WebhookConfig> WebhookStore::config(std::string_view id) const {
    return reader_->read([&](sql::Connection& conn) -> std::optional<WebhookConfig> {
        auto row = fetchRow(conn, configShape(), id);
        if (!row) return std::nullopt;
        return WebhookConfig::fromRow(*row);
    });
}

void WebhookStore::save(const WebhookConfig& config) const {
    writer_->write([&](sql::Connection& conn) { saveRow(conn, configShape(), configValues(config)); });
}

void WebhookStore::deleteConfig(std::string_view id) const {
    writer_->write([&](sql::Connection& conn) { deleteRow(conn, configShape(), id); });
}

void WebhookStore::insert(const WebhookDelivery& delivery) const {
    writer_->write([&](sql::Connection& conn) { insertRow(conn, deliveryShape(), deliveryValues(delivery)); });
}

// A missing row is an error here rather than an insert. The throw leaves the write callback and
// propagates to the caller.
void WebhookStore::update(const WebhookDelivery& delivery) const {
    writer_->write([&](sql::Connection& conn) {
        if (!updateRow(conn, deliveryShape(), deliveryValues(delivery)))
            throw RecordNotFoundError(std::string(WebhookDelivery::databaseTableName), delivery.id);
    });
}

// Due means either retrying with its retry time reached (inclusive of `now`), or still pending and
// older than the stale age. For example, 30 seconds picks pending rows created more than 30 s
// before `now`.
std::vector<WebhookDelivery> WebhookStore::dueDeliveries(TimePoint now, double stalePendingAgeSeconds) const {
    const TimePoint staleCutoff = cutoffBefore(now, stalePendingAgeSeconds);
    return reader_->read([&](sql::Connection& conn) {
        return decode<WebhookDelivery>(conn.fetchAll(
            "SELECT * FROM webhook_deliveries "
            "WHERE (status = 'retrying' AND next_retry_at <= ?1) OR (status = 'pending' AND created_at < ?2)",
            {timeValue(now), timeValue(staleCutoff)}));
    });
}

// Only finished deliveries ('delivered' or 'failed') are removed. For example, 30 days becomes
// 2,592,000 seconds before `now`. The return value is the deleted-row count from the same
// connection.
int64_t WebhookStore::pruneDeliveries(int64_t olderThanDays, TimePoint now) const {
    const TimePoint cutoff = cutoffBefore(now, static_cast<double>(olderThanDays) * 86400.0);
    return writer_->write([&](sql::Connection& conn) {
        conn.execute("DELETE FROM webhook_deliveries WHERE status IN ('delivered', 'failed') AND created_at < ?1",
                     {timeValue(cutoff)});
        return conn.changes();
    });
}

std::vector<WebhookDelivery> WebhookStore::recentDeliveries(std::string_view webhookId, int64_t limit) const {
    return reader_->read([&](sql::Connection& conn) {
        return decode<WebhookDelivery>(
            conn.fetchAll("SELECT * FROM webhook_deliveries WHERE webhook_id = ?1 ORDER BY created_at DESC LIMIT ?2",
                          {webhookId, limit < 0 ? int64_t{-1} : limit}));
    });
}

} // namespace ledra
