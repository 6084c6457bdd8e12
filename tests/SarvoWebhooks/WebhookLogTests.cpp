/*
 * Checks that SarvoWebhooksLog passes each message only to the installed handler. Clearing the
 * handler falls back to writing through the platform Log sink under the subsystem
 * "sarvo.webhooks". Level names parse and print in upper case only.
 */
#include "SarvoWebhooks/SarvoWebhooksLog.h"

#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ledra {
namespace {

TEST(SarvoWebhooksLogTest, ReplacedHandlerGetsTheMessageUnchangedAndAlone) {
    std::vector<std::string> systemLog;
    // The test sink records subsystem and message, so the test can prove nothing reaches the
    // system log while a custom handler is set.
    Log::setSink([&](LogLevel, std::string_view subsystem, std::string_view, std::string_view message) {
        systemLog.push_back(std::string(subsystem) + " " + std::string(message));
    });
    std::vector<std::pair<SarvoWebhooksLog::Level, std::string>> seen;
    SarvoWebhooksLog::setHandler(
        [&](SarvoWebhooksLog::Level level, std::string_view message) { seen.emplace_back(level, message); });

    // The trailing newline here and the empty message below must arrive byte for byte, with no
    // trimming or formatting.
    SarvoWebhooksLog::error("Webhook: saving delivery state failed: disk full\n");
    SarvoWebhooksLog::info("");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(SarvoWebhooksLog::Level::error,
                                      std::string("Webhook: saving delivery state failed: disk full\n")));
    EXPECT_EQ(seen[1], std::make_pair(SarvoWebhooksLog::Level::info, std::string()));
    EXPECT_TRUE(systemLog.empty());

    // An empty handler brings back the default sink, which writes through the system log.
    SarvoWebhooksLog::setHandler({});
    SarvoWebhooksLog::info("");
    // An empty message under the default sink gives the subsystem plus a single space.
    EXPECT_EQ(systemLog, std::vector<std::string>{"sarvo.webhooks "});
    // Restores the platform sink so this capturing lambda, which refers to a local vector, is not
    // called after the test ends.
    Log::resetSink();
}

TEST(SarvoWebhooksLogTest, LevelTexts) {
    EXPECT_EQ(SarvoWebhooksLog::levelFromText("INFO"), SarvoWebhooksLog::Level::info);
    EXPECT_EQ(SarvoWebhooksLog::levelFromText("ERROR"), SarvoWebhooksLog::Level::error);
    // Parsing is exact: lower case and unknown names yield no level.
    EXPECT_EQ(SarvoWebhooksLog::levelFromText("info"), std::nullopt);
    EXPECT_EQ(SarvoWebhooksLog::levelFromText("WARN"), std::nullopt);
    EXPECT_EQ(SarvoWebhooksLog::text(SarvoWebhooksLog::Level::error), "ERROR");
}

} // namespace
} // namespace ledra
