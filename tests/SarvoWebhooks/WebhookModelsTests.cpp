/*
 * Tests the plain webhook value types. It checks how a config's comma-separated events text
 * becomes a set of tokens and how subscribes matches against that set. It checks that text
 * compares under Unicode canonical equivalence everywhere except in the signed payload, that
 * delivery status round-trips through its stored text, and that delivery errors have exact
 * messages. configWithEvents builds an otherwise fixed config, so each case varies only the events
 * text.
 */
#include "SarvoWebhooks/WebhookModels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ledra {
namespace {

WebhookConfig configWithEvents(std::string events) {
    return WebhookConfig{
        .id = "id-1",
        .name = "Hook",
        .url = "https://example.com/h",
        .secret = std::nullopt,
        .events = std::move(events),
        .isActive = true,
        .retryAttempts = 3,
        .timeoutMs = 30000,
        .createdAt = TimePoint{},
        .updatedAt = TimePoint{},
    };
}

// One parameter row holds the raw events text and the expected token set; it is a set, so order
// and duplicates in the input do not matter.
struct TokenCase {
    const char* events;
    std::set<std::string> tokens;
};

class SubscribedEventTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(SubscribedEventTokens, SplitsTrimsAndFolds) {
    EXPECT_EQ(configWithEvents(GetParam().events).subscribedEventTokens(), GetParam().tokens);
}

// Empty and all-separator text yield no tokens. Surrounding spaces are trimmed, empty pieces are
// dropped, duplicates merge and case is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubscribedEventTokens,
    testing::Values(TokenCase{"", {}}, TokenCase{",,,", {}}, TokenCase{" , ", {}},
                    TokenCase{" invoice_paid , ,invoice_sent,invoice_paid ", {"invoice_paid", "invoice_sent"}},
                    // tab and a no-break space are horizontal space; the line break is kept
                    TokenCase{"\tinvoice_sent\xC2\xA0,invoice_paid\n", {"invoice_sent", "invoice_paid\n"}},
                    TokenCase{"Invoice_Paid", {"Invoice_Paid"}}));

// The argument is compared as given. It is not trimmed or case-folded, an empty name never
// matches, and a token that kept its line break does not match the name without it.
TEST(WebhookConfig, SubscribesComparesTheTokenUnchangedAndCaseSensitively) {
    const WebhookConfig config = configWithEvents("invoice_paid,invoice_sent");
    EXPECT_TRUE(config.subscribes("invoice_paid"));
    EXPECT_FALSE(config.subscribes(" invoice_paid"));
    EXPECT_FALSE(config.subscribes("INVOICE_PAID"));
    EXPECT_FALSE(configWithEvents("").subscribes(""));
    EXPECT_FALSE(configWithEvents("invoice_paid\n").subscribes("invoice_paid"));
}

// "é" composed and decomposed are the same text: one token, and either spelling subscribes.
TEST(WebhookConfig, TokensAndRecordsCompareUnderCanonicalEquivalence) {
    // Both spellings of the same word fold into one token, so the set has size 1 rather than 2.
    const WebhookConfig config = configWithEvents("r\u00E9sum\u00E9,re\u0301sume\u0301");
    EXPECT_EQ(config.subscribedEventTokens().size(), 1u);
    EXPECT_TRUE(config.subscribes("re\u0301sume\u0301"));
    EXPECT_TRUE(config.subscribes("r\u00E9sum\u00E9"));

    // Config equality treats names that differ only in composed versus decomposed accents as
    // equal.
    WebhookConfig decomposed = config;
    decomposed.name = "Caf\u0065\u0301";
    WebhookConfig composed = config;
    composed.name = "Caf\u00E9";
    EXPECT_EQ(decomposed, composed);

    WebhookDelivery a{.id = "d1",
                      .webhookId = "w1",
                      .event = "invoice_paid",
                      .payload = "{\"n\":\"\u00E9\"}",
                      .status = "pending",
                      .attempts = 0,
                      .responseCode = std::nullopt,
                      .lastAttemptAt = std::nullopt,
                      .nextRetryAt = std::nullopt,
                      .createdAt = TimePoint{}};
    // The copy differs from a only in how its event literal is written, so the two must compare
    // equal.
    WebhookDelivery b = a;
    b.event = "invoice_pai\u0064";
    EXPECT_EQ(a, b);
    // The payload is the signed request body: its bytes must match exactly.
    b.payload = "{\"n\":\"e\u0301\"}";
    EXPECT_NE(a, b);
}

// A one-millisecond shift in updatedAt alone is enough to make two configs unequal.
TEST(WebhookConfig, EqualityCoversUpdatedAt) {
    WebhookConfig a = configWithEvents("invoice_paid");
    WebhookConfig b = a;
    EXPECT_EQ(a, b);
    b.updatedAt += std::chrono::milliseconds(1);
    EXPECT_NE(a, b);
}

// status holds raw text rather than the enum, so rawValue stores it and statusFromRawValue reads
// it back.
TEST(WebhookDelivery, StatusIsStoredAsTextAndParsedExactly) {
    const WebhookDelivery d{
        .id = "d1",
        .webhookId = "w1",
        .event = "invoice_paid",
        .payload = "{}",
        .status = std::string(WebhookDelivery::rawValue(WebhookDelivery::Status::retrying)),
        .attempts = 0,
        .responseCode = std::nullopt,
        .lastAttemptAt = std::nullopt,
        .nextRetryAt = std::nullopt,
        .createdAt = TimePoint{},
    };
    EXPECT_EQ(d.status, "retrying");
    // Every status survives a round trip through its raw text; parsing rejects other letter case
    // and the empty string.
    for (auto status : {WebhookDelivery::Status::pending, WebhookDelivery::Status::delivered,
                        WebhookDelivery::Status::retrying, WebhookDelivery::Status::failed})
        EXPECT_EQ(WebhookDelivery::statusFromRawValue(WebhookDelivery::rawValue(status)), status);
    EXPECT_EQ(WebhookDelivery::statusFromRawValue("RETRYING"), std::nullopt);
    EXPECT_EQ(WebhookDelivery::statusFromRawValue(""), std::nullopt);
}

// what() is a fixed prefix followed by the code or detail verbatim, even for a negative code or an
// empty detail; errors compare equal only when kind and code match.
TEST(WebhookDeliveryError, DescriptionsAreExact) {
    EXPECT_STREQ(WebhookDeliveryError::httpError(404).what(), "HTTP error: 404");
    EXPECT_STREQ(WebhookDeliveryError::httpError(-1).what(), "HTTP error: -1");
    EXPECT_STREQ(WebhookDeliveryError::networkError("").what(), "Network error: ");
    EXPECT_STREQ(WebhookDeliveryError::networkError("timed out").what(), "Network error: timed out");
    EXPECT_STREQ(WebhookDeliveryError::invalidURL().what(), "Invalid webhook URL");
    EXPECT_EQ(WebhookDeliveryError::httpError(503).statusCode(), 503);
    EXPECT_EQ(WebhookDeliveryError::httpError(503), WebhookDeliveryError::httpError(503));
    EXPECT_FALSE(WebhookDeliveryError::httpError(503) == WebhookDeliveryError::httpError(502));
}

} // namespace
} // namespace ledra
