#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ledra;

namespace {

struct Captured {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

class LogCapture : public ::testing::Test {
protected:
    void SetUp() override {
        Log::setSink(
            [this](LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message) {
                std::lock_guard lock(mutex);
                entries.push_back({level, std::string(subsystem), std::string(category), std::string(message)});
            });
    }
    void TearDown() override { Log::resetSink(); }

    std::mutex mutex;
    std::vector<Captured> entries;
};

} // namespace

TEST_F(LogCapture, SinkReceivesLevelSubsystemCategoryAndMessage) {
    Log log("SarvoWebhooks", "delivery");
    log.info("sent 100%");
    log.error("failed");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, LogLevel::info);
    EXPECT_EQ(entries[0].subsystem, "SarvoWebhooks");
    EXPECT_EQ(entries[0].category, "delivery");
    EXPECT_EQ(entries[0].message, "sent 100%");
    EXPECT_EQ(entries[1].level, LogLevel::error);

    Log::setSink(nullptr); // an empty sink drops messages instead of crashing
    EXPECT_NO_THROW(log.info("dropped"));
    Log::resetSink();
    EXPECT_NO_THROW(log.error("to syslog %s %n")); // format characters in messages are harmless
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(LogCapture, SinkCanBeReplacedWhileOtherThreadsLog) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
        loggers.emplace_back([&] {
            Log log("Test", "threads");
            while (!stop) {
                log.info("tick");
            }
        });
    }
    std::atomic<int> counted{0};
    for (int i = 0; i < 200; ++i) {
        Log::setSink([&](LogLevel, std::string_view, std::string_view, std::string_view) { ++counted; });
    }
    stop = true;
    for (auto& thread : loggers) {
        thread.join();
    }
    Log::setSink(nullptr);
    int afterStop = counted.load();
    Log("Test", "threads").info("not counted");
    EXPECT_EQ(counted.load(), afterStop);
}
