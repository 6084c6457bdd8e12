#pragma once

#include "Platform/Text.h"

#include "Platform/Time.h"

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

namespace ledra {

namespace sql {
class Row;
} // namespace sql

// One configured webhook endpoint; one row of "webhook_configs".
struct WebhookConfig {
    static constexpr std::string_view databaseTableName = "webhook_configs";

    std::string id;
    std::string name;
    std::string url;
    std::optional<std::string> secret;
    std::string events; // subscribed event tokens, joined by ","
    bool isActive = true;
    int64_t retryAttempts = 0;
    int64_t timeoutMs = 0;
    TimePoint createdAt;
    TimePoint updatedAt;

    // The event tokens of `events`: split at ",", each piece trimmed of horizontal
    // white space (space, tab, Unicode space separators; not line breaks), empty
    // pieces dropped. Letter case is kept; tokens are in NFC, so canonically
    // equivalent spellings count once.
    std::set<std::string> subscribedEventTokens() const;
    // Case-sensitive membership of the untrimmed token, under canonical equivalence.
    bool subscribes(std::string_view eventToken) const;

    // Reads every column by name; throws sql::SqlError (SQLITE_MISMATCH) when a
    // required column is missing, NULL or of the wrong kind.
    static WebhookConfig fromRow(const sql::Row& row);

    // Every field; texts under canonical equivalence.
    bool operator==(const WebhookConfig& other) const {
        return fieldsEqual(
            std::tie(id, name, url, secret, events, isActive, retryAttempts, timeoutMs, createdAt, updatedAt),
            std::tie(other.id, other.name, other.url, other.secret, other.events, other.isActive, other.retryAttempts,
                     other.timeoutMs, other.createdAt, other.updatedAt));
    }
};

// The history of posting one event to one webhook; one row of "webhook_deliveries".
struct WebhookDelivery {
    static constexpr std::string_view databaseTableName = "webhook_deliveries";

    enum class Status { pending, delivered, retrying, failed };

    std::string id;
    std::string webhookId;
    std::string event;
    std::string payload;            // the exact request body, sent unchanged on every attempt
    std::string status = "pending"; // the text of a Status; a row keeps whatever text it holds
    int64_t attempts = 0;
    std::optional<int64_t> responseCode;
    std::optional<TimePoint> lastAttemptAt;
    std::optional<TimePoint> nextRetryAt;
    TimePoint createdAt;

    // "pending", "delivered", "retrying", "failed".
    static std::string_view rawValue(Status status);
    // Exact, case-sensitive; any other text gives nullopt.
    static std::optional<Status> statusFromRawValue(std::string_view text);

    // As WebhookConfig::fromRow; the status text is kept as stored.
    static WebhookDelivery fromRow(const sql::Row& row);

    // Every field; the payload byte for byte (it is the signed request body), texts
    // under canonical equivalence.
    bool operator==(const WebhookDelivery& other) const {
        return payload == other.payload
               && fieldsEqual(std::tie(id, webhookId, event, status, attempts, responseCode, lastAttemptAt, nextRetryAt,
                                       createdAt),
                              std::tie(other.id, other.webhookId, other.event, other.status, other.attempts,
                                       other.responseCode, other.lastAttemptAt, other.nextRetryAt, other.createdAt));
    }
};

// The failure of one delivery attempt. what() is the description users and the log see.
class WebhookDeliveryError : public std::runtime_error {
public:
    enum class Kind { httpError, networkError, invalidURL };

    // "HTTP error: <code>"
    static WebhookDeliveryError httpError(int64_t statusCode);
    // "Network error: <message>"
    static WebhookDeliveryError networkError(std::string message);
    // "Invalid webhook URL"
    static WebhookDeliveryError invalidURL();

    Kind kind() const { return kind_; }
    // The HTTP status code of httpError, else nullopt.
    std::optional<int64_t> statusCode() const { return statusCode_; }
    // The message of networkError, else nullopt.
    const std::optional<std::string>& message() const { return message_; }
    std::string description() const { return what(); }

    bool operator==(const WebhookDeliveryError& other) const {
        return kind_ == other.kind_ && statusCode_ == other.statusCode_ && message_ == other.message_;
    }

private:
    WebhookDeliveryError(Kind kind, std::string description, std::optional<int64_t> statusCode,
                         std::optional<std::string> message);

    Kind kind_;
    std::optional<int64_t> statusCode_;
    std::optional<std::string> message_;
};

} // namespace ledra
