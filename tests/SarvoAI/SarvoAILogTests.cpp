/*
 * Tests the level names, and that a replaced sink receives each message exactly as given, on the
 * thread that logged it.
 */
#include "SarvoAI/SarvoAILog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ledra;

TEST(SarvoAILog, LevelTexts) {
    EXPECT_EQ(SarvoAILog::text(SarvoAILog::Level::info), "INFO");
    EXPECT_EQ(SarvoAILog::text(SarvoAILog::Level::error), "ERROR");
    EXPECT_EQ(SarvoAILog::levelFromText("INFO"), SarvoAILog::Level::info);
    EXPECT_EQ(SarvoAILog::levelFromText("ERROR"), SarvoAILog::Level::error);
    // Level parsing is case-sensitive and knows only the two levels.
    EXPECT_FALSE(SarvoAILog::levelFromText("info"));
    EXPECT_FALSE(SarvoAILog::levelFromText("WARN"));
}

TEST(SarvoAILog, ReplacedSinkGetsMessagesUnchangedOnTheCallersThread) {
    struct Entry {
        SarvoAILog::Level level;
        std::string message;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    SarvoAILog::setSink([&](SarvoAILog::Level level, std::string_view message) {
        std::lock_guard lock(mutex);
        entries.push_back({level, std::string(message), std::this_thread::get_id()});
    });
    // Empty messages are still delivered.
    SarvoAILog::info("");
    // The text arrives verbatim, newline and %s included, with no formatting applied.
    SarvoAILog::error("zwei\nZeilen %s");
    std::thread other([] { SarvoAILog::info("von woanders"); });
    other.join();
    SarvoAILog::setSink(SarvoAILog::defaultSink);
    // Once the default sink is back, the test sink receives nothing more, so entries stays at
    // three.
    SarvoAILog::info("goes to the system log");

    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, SarvoAILog::Level::info);
    EXPECT_EQ(entries[0].message, "");
    EXPECT_EQ(entries[0].thread, std::this_thread::get_id());
    EXPECT_EQ(entries[1].level, SarvoAILog::Level::error);
    EXPECT_EQ(entries[1].message, "zwei\nZeilen %s");
    EXPECT_NE(entries[2].thread, std::this_thread::get_id());
}
