#include "LedraModel/LogSink.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <string>
#include <vector>

using namespace ledra::app;

TEST(LogSink, LevelsEnabledCheckAndLiteralText) {
    struct Written {
        int priority;
        std::string format;
        std::string argument;
    };
    std::vector<Written> written;
    std::vector<int> asked;
    bool infoEnabled = false;
    SystemLogger logger{.subsystem = "sarvo.ledra", .category = "SarvoAI"};
    logger.isEnabled = [&](int priority) {
        asked.push_back(priority);
        return priority != LOG_INFO || infoEnabled;
    };
    logger.write = [&](int priority, const char* format, const char* argument) {
        written.push_back({priority, format, argument});
    };

    osLogSink(ledra::LogLevel::info, "dropped", logger);
    EXPECT_TRUE(written.empty());
    osLogSink(ledra::LogLevel::error, "100% %s %n kaputt", logger);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].priority, LOG_ERR);
    EXPECT_EQ(written[0].format, "%s");
    EXPECT_EQ(written[0].argument, "sarvo.ledra[SarvoAI]: 100% %s %n kaputt");

    infoEnabled = true;
    osLogSink(ledra::LogLevel::info, "Antwort erhalten", logger);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].priority, LOG_INFO);
    EXPECT_EQ(asked, (std::vector<int>{LOG_INFO, LOG_ERR, LOG_INFO}));
}

TEST(LogSink, RealSyslogSinkAcceptsMessages) {
    const auto sink = makeAILogSink();
    sink(ledra::LogLevel::info, "ledra test message %d");
    sink(ledra::LogLevel::error, "ledra test error");
}
