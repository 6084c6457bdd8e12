#include "SarvoWebhooks/WebhookModels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ledra {
namespace {

WebhookConfig configWithEvents(std::string events) {
    const TimePoint t{};
    return WebhookConfig{"id-1", "Hook", "https://example.com/h", std::nullopt, std::move(events),
                         true, 3, 30000, t, t};
}

struct TokenCase {
    const char* events;
    std::set<std::string> tokens;
};

class SubscribedEventTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(SubscribedEventTokens, SplitsTrimsAndFolds) {
    EXPECT_EQ(configWithEvents(GetParam().events).subscribedEventTokens(), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubscribedEventTokens,
    testing::Values(TokenCase{"", {}}, TokenCase{",,,", {}}, TokenCase{" , ", {}},
                    TokenCase{" invoice_paid , ,invoice_sent,invoice_paid ", {"invoice_paid", "invoice_sent"}},
                    // tab and a no-break space are horizontal space; the line break is kept
                    TokenCase{"\tinvoice_sent\xC2\xA0,invoice_paid\n", {"invoice_sent", "invoice_paid\n"}},
                    TokenCase{"Invoice_Paid", {"Invoice_Paid"}}));

TEST(WebhookConfig, SubscribesComparesTheTokenUnchangedAndCaseSensitively) {
    const WebhookConfig config = configWithEvents("invoice_paid,invoice_sent");
    EXPECT_TRUE(config.subscribes("invoice_paid"));
    EXPECT_FALSE(config.subscribes(" invoice_paid"));
    EXPECT_FALSE(config.subscribes("INVOICE_PAID"));
    EXPECT_FALSE(configWithEvents("").subscribes(""));
    EXPECT_FALSE(configWithEvents("invoice_paid\n").subscribes("invoice_paid"));
}

TEST(WebhookConfig, EqualityCoversUpdatedAt) {
    WebhookConfig a = configWithEvents("invoice_paid");
    WebhookConfig b = a;
    EXPECT_EQ(a, b);
    b.updatedAt += std::chrono::milliseconds(1);
    EXPECT_NE(a, b);
}

TEST(WebhookDelivery, StatusIsStoredAsTextAndParsedExactly) {
    const WebhookDelivery d("d1", "w1", "invoice_paid", "{}", WebhookDelivery::Status::retrying, 0,
                            std::nullopt, std::nullopt, std::nullopt, TimePoint{});
    EXPECT_EQ(d.status, "retrying");
    for (auto status : {WebhookDelivery::Status::pending, WebhookDelivery::Status::delivered,
                        WebhookDelivery::Status::retrying, WebhookDelivery::Status::failed})
        EXPECT_EQ(WebhookDelivery::statusFromRawValue(WebhookDelivery::rawValue(status)), status);
    EXPECT_EQ(WebhookDelivery::statusFromRawValue("RETRYING"), std::nullopt);
    EXPECT_EQ(WebhookDelivery::statusFromRawValue(""), std::nullopt);
}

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
