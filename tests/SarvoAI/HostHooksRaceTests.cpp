// The host program replaces the AI layer's log sink and the `claude` workspace subpath
// while requests on other threads log and read the subpath. Run under the tsan preset,
// where an unguarded read or write is reported.
#include "SarvoAI/ClaudeCode.h"
#include "SarvoAI/SarvoAILog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace ledra;

TEST(HostHooks, SinkAndWorkspaceSubpathCanBeReplacedWhileOtherThreadsUseThem) {
    std::atomic<int> delivered = 0;
    std::atomic<bool> stop = false;
    SarvoAILog::setSink([&](SarvoAILog::Level, std::string_view) { ++delivered; });
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                SarvoAILog::error("request failed");
                const std::string subpath = ClaudeCodeChat::workspaceSubpath();
                EXPECT_TRUE(subpath == "SarvoAI/claude-workspace" || subpath == "ledra/claude-workspace") << subpath;
            }
        });
    }
    for (int round = 0; round < 200 || delivered < 100; ++round) {
        SarvoAILog::setSink([&](SarvoAILog::Level, std::string_view) { ++delivered; });
        ClaudeCodeChat::setWorkspaceSubpath(round % 2 ? "ledra/claude-workspace" : "SarvoAI/claude-workspace");
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
    SarvoAILog::setSink(SarvoAILog::defaultSink);
    ClaudeCodeChat::setWorkspaceSubpath("SarvoAI/claude-workspace");
    EXPECT_EQ(ClaudeCodeChat::workspaceSubpath(), "SarvoAI/claude-workspace");
    EXPECT_GT(delivered.load(), 0);
}
