#pragma once

#include "Platform/Sql.h"
#include "Platform/Time.h"
#include "SarvoWebhooks/WebhookModels.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// An update of a row that does not exist.
class RecordNotFoundError : public std::runtime_error {
public:
    RecordNotFoundError(std::string table, std::string key);
    const std::string& table() const { return table_; }
    const std::string& key() const { return key_; }

private:
    std::string table_;
    std::string key_;
};

// The only access to the webhook tables. Every operation is one read access or one
// write transaction; database errors pass through unchanged. Safe to use from any
// thread: it only holds the two shared handles.
class WebhookStore {
public:
    // Without a reader the writer serves as reader.
    explicit WebhookStore(std::shared_ptr<sql::DatabaseWriter> writer,
                          std::shared_ptr<sql::DatabaseReader> reader = nullptr);

    // Newest first by created_at.
    std::vector<WebhookConfig> allConfigs() const;
    // Active configurations that subscribe to the event token, in the order read.
    std::vector<WebhookConfig> activeConfigs(std::string_view eventToken) const;
    std::optional<WebhookConfig> config(std::string_view id) const;
    // Update every column (created_at too) by id, else insert.
    void save(const WebhookConfig& config) const;
    // Deletes the configuration and, by cascade, its deliveries; a missing id is no error.
    void deleteConfig(std::string_view id) const;

    // Plain insert: an existing id or an unknown webhook id fails with the constraint error.
    void insert(const WebhookDelivery& delivery) const;
    // Every column by id; RecordNotFoundError when the row is gone.
    void update(const WebhookDelivery& delivery) const;
    // "retrying" with next_retry_at <= now, or "pending" created strictly before
    // now - stalePendingAgeSeconds.
    std::vector<WebhookDelivery> dueDeliveries(TimePoint now, double stalePendingAgeSeconds) const;
    // Deletes "delivered" and "failed" deliveries created strictly before
    // now - olderThanDays days; returns how many.
    int64_t pruneDeliveries(int64_t olderThanDays, TimePoint now) const;
    // Newest first, at most `limit` (a negative limit: all).
    std::vector<WebhookDelivery> recentDeliveries(std::string_view webhookId, int64_t limit) const;

private:
    std::shared_ptr<sql::DatabaseWriter> writer_;
    std::shared_ptr<sql::DatabaseReader> reader_;
};

} // namespace ledra
