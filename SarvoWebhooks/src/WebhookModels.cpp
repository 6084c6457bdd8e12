/*
 * Reads webhook configurations and deliveries from database rows and maps delivery statuses to and
 * from their stored text. Splits a configuration's comma-separated events field into tokens for
 * matching. Also builds the delivery error values together with their descriptions.
 */
#include "SarvoWebhooks/WebhookModels.h"

#include "Platform/SqlRecord.h"

#include "Platform/Text.h"

#include <array>
#include <utility>

namespace ledra {

namespace {

// Horizontal white space only: line breaks stay part of the token.
std::string trimmedHorizontal(std::string_view piece) {
    // Working on decoded scalars lets the trim test whole characters, so no UTF-8 sequence is cut
    // in half.
    const std::u32string scalars = decodeUTF8(piece);
    size_t begin = 0;
    size_t end = scalars.size();
    while (begin < end && isWhitespace(scalars[begin]))
        ++begin;
    while (end > begin && isWhitespace(scalars[end - 1]))
        --end;
    // When nothing was trimmed, the original bytes are returned as they are, without a re-encoding
    // round trip.
    if (begin == 0 && end == scalars.size()) return std::string(piece);
    return encodeUTF8(std::u32string_view(scalars).substr(begin, end - begin));
}

} // namespace

// Example: events " a , b,,a" gives {"a","b"}. Empty pieces and pieces that trim to nothing are
// dropped, and the set removes duplicates. An empty events text gives an empty set.
std::set<std::string> WebhookConfig::subscribedEventTokens() const {
    std::set<std::string> tokens;
    std::string_view rest = events;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        if (!piece.empty()) {
            std::string token = trimmedHorizontal(piece);
            if (!token.empty()) tokens.insert(toNFC(token));
        }
        // The last piece (after the final comma, or the whole text when there is no comma) is
        // handled before the loop ends.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return tokens;
}

bool WebhookConfig::subscribes(std::string_view eventToken) const {
    // The token set is rebuilt at every call. The query passes through toNFC like the stored
    // tokens, so both are compared in the same form.
    return subscribedEventTokens().count(toNFC(eventToken)) > 0;
}

WebhookConfig WebhookConfig::fromRow(const sql::Row& row) {
    using namespace sql::record;
    WebhookConfig config;
    config.id = requiredText(row, "id");
    config.name = requiredText(row, "name");
    config.url = requiredText(row, "url");
    config.secret = optionalText(row, "secret");
    config.events = requiredText(row, "events");
    config.isActive = requiredFlag(row, "is_active");
    config.retryAttempts = requiredInt(row, "retry_attempts");
    config.timeoutMs = requiredInt(row, "timeout_ms");
    config.createdAt = requiredTime(row, "created_at");
    config.updatedAt = requiredTime(row, "updated_at");
    return config;
}

namespace {
// One table serves both directions, so rawValue and statusFromRawValue cannot disagree on a
// spelling.
constexpr std::array<std::pair<WebhookDelivery::Status, std::string_view>, 4> kStatusTexts{{
    {WebhookDelivery::Status::pending, "pending"},
    {WebhookDelivery::Status::delivered, "delivered"},
    {WebhookDelivery::Status::retrying, "retrying"},
    {WebhookDelivery::Status::failed, "failed"},
}};
} // namespace

std::string_view WebhookDelivery::rawValue(Status status) {
    for (const auto& [value, text] : kStatusTexts)
        if (value == status) return text;
    return "pending"; // unreachable: every case is listed
}

// Unknown text gives nullopt; matching is exact and case-sensitive.
std::optional<WebhookDelivery::Status> WebhookDelivery::statusFromRawValue(std::string_view text) {
    for (const auto& [value, known] : kStatusTexts)
        if (known == text) return value;
    return std::nullopt;
}

WebhookDelivery WebhookDelivery::fromRow(const sql::Row& row) {
    using namespace sql::record;
    // status is kept as the raw text here, so a row with a value outside the four known ones is
    // read without error.
    return WebhookDelivery{
        .id = requiredText(row, "id"),
        .webhookId = requiredText(row, "webhook_id"),
        .event = requiredText(row, "event"),
        .payload = requiredText(row, "payload"),
        .status = requiredText(row, "status"),
        .attempts = requiredInt(row, "attempts"),
        .responseCode = optionalInt(row, "response_code"),
        .lastAttemptAt = optionalTime(row, "last_attempt_at"),
        .nextRetryAt = optionalTime(row, "next_retry_at"),
        .createdAt = requiredTime(row, "created_at"),
    };
}

WebhookDeliveryError::WebhookDeliveryError(Kind kind, std::string description, std::optional<int64_t> statusCode,
                                           std::optional<std::string> message)
    : std::runtime_error(std::move(description)), kind_(kind), statusCode_(statusCode), message_(std::move(message)) {}

// Example: 503 gives the description "HTTP error: 503" and keeps 503 as the status code.
WebhookDeliveryError WebhookDeliveryError::httpError(int64_t statusCode) {
    return WebhookDeliveryError(Kind::httpError, "HTTP error: " + std::to_string(statusCode), statusCode, std::nullopt);
}

WebhookDeliveryError WebhookDeliveryError::networkError(std::string message) {
    // The bare message is kept apart from the description, which carries the "Network error: "
    // prefix.
    std::string description = "Network error: " + message;
    return WebhookDeliveryError(Kind::networkError, std::move(description), std::nullopt, std::move(message));
}

WebhookDeliveryError WebhookDeliveryError::invalidURL() {
    return WebhookDeliveryError(Kind::invalidURL, "Invalid webhook URL", std::nullopt, std::nullopt);
}

} // namespace ledra
