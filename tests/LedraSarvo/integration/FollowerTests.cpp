// The graph follower over a real core database: paging, relevance, the event-gap
// path, a missing container, notifications from another process and the timer.
#include "Support/ProcessSupport.h"
#include "Support/SuiteFixture.h"

#include "LedraSarvo/LedraSarvoSync.h"

#include <atomic>
#include <thread>

namespace ledra::testing {
namespace {

using namespace std::chrono_literals;

class FollowerTest : public SuiteContainerTest {
protected:
    std::shared_ptr<MemoryCursorStore> cursorStore = std::make_shared<MemoryCursorStore>();
    std::atomic<int> calls{0};

    std::unique_ptr<LedraSarvoSync>
    follower(std::chrono::milliseconds fallback = LedraSarvoSync::defaultFallbackInterval) {
        return std::make_unique<LedraSarvoSync>(
            cursorStore, [this] { ++calls; }, fallback);
    }

    static void append(const char* type, int count) {
        graph::CoreStore store;
        auto urn = SuiteFixtureBuilder::timeEntryURN("t1");
        for (int i = 0; i < count; ++i)
            store.appendEvent(type, urn, "{}", graph::App::vamo);
    }

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

TEST_F(FollowerTest, DrainsInPagesOf500AndWakesOnlyForRelevantEvents) {
    append(graph::EventType::meetingAssigned, 3);
    append(graph::EventType::contactMerged, 2);
    auto sync = follower();
    sync->drainNow();
    EXPECT_EQ(sync->cursor(), 5);
    EXPECT_EQ(calls, 0); // nothing relevant

    append(graph::EventType::meetingAssigned, 700);
    append(graph::EventType::timeEntryCreated, 1);
    append(graph::EventType::contactMerged, 499);
    // 1,200 new events: three drains of at most 500 each.
    struct Step {
        int64_t cursor;
        int calls;
    };
    for (const Step& step : {Step{505, 0}, Step{1005, 1}, Step{1205, 1}, Step{1205, 1}}) {
        sync->drainNow();
        EXPECT_EQ(sync->cursor(), step.cursor);
        EXPECT_EQ(calls, step.calls) << "after cursor " << step.cursor;
    }
    EXPECT_EQ(cursorStore->integer(LedraSarvoSync::lastSeenKey), 1205);
}

// Storing the cursor writes the settings file: a drain stores it once per page, not
// once per event.
TEST_F(FollowerTest, ADrainStoresTheCursorOncePerPage) {
    struct CountingCursorStore final : SyncCursorStore {
        MemoryCursorStore values;
        std::atomic<int> writes{0};
        int64_t integer(std::string_view key) const override { return values.integer(key); }
        void setInteger(std::string_view key, int64_t value) override {
            ++writes;
            values.setInteger(key, value);
        }
    };
    auto store = std::make_shared<CountingCursorStore>();
    LedraSarvoSync sync(store, [] {});
    append(graph::EventType::invoiceIssued, 700);
    sync.drainNow();
    sync.drainNow();
    EXPECT_EQ(sync.cursor(), 700);
    EXPECT_EQ(store->writes, 2);
    sync.drainNow(); // nothing new: nothing stored
    EXPECT_EQ(store->writes, 2);
}

TEST_F(FollowerTest, EventGapMovesTheCursorToMinSeqAndWakes) {
    append(graph::EventType::meetingAssigned, 20);
    cursorStore->setInteger(LedraSarvoSync::lastSeenKey, 3);
    {
        sql::Connection c((container / "core.sqlite").string(), sql::OpenMode::readWrite);
        c.execute("UPDATE meta SET value = '12' WHERE key = 'minSeq'");
    }
    auto sync = follower();
    sync->drainNow();
    EXPECT_EQ(sync->cursor(), 12);
    EXPECT_EQ(calls, 1);
    sync->drainNow(); // the rest after the gap; not relevant
    EXPECT_EQ(sync->cursor(), 20);
    EXPECT_EQ(calls, 1);
}

TEST_F(FollowerTest, MissingContainerIsNoError) {
    auto blocker = folder.path() / "blocker";
    std::ofstream(blocker) << "x";
    graph::SarvoContainer::setOverrideURL(blocker / "container");
    auto sync = follower();
    sync->start();
    sync->drainNow();
    sync->stop();
    EXPECT_EQ(sync->cursor(), 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(FollowerTest, PostsOfAnotherProcessReachTheFollowerOncePerBurst) {
    graph::CoreStore{}; // the container exists before the subscription watches it
    auto sync = follower();
    sync->start();
    sync->drainNow();                              // after the start's own drain
    append(graph::EventType::timeEntryCreated, 3); // written without a post
    auto result = runShell("export SARVO_CONTAINER=" + shellQuoted(container.string()) + "; for i in 1 2 3 4; do "
                           + shellQuoted(SARVO_GRAPH_TOOL) + " post || exit 1; done");
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_TRUE(waitFor([&] { return sync->cursor() == 3; }));
    std::this_thread::sleep_for(500ms); // later drains of the burst find nothing new
    EXPECT_EQ(calls, 1);
    sync->stop();
}

TEST_F(FollowerTest, FallbackTimerDrainsWithoutNotification) {
    graph::CoreStore{};
    auto sync = follower(50ms);
    sync->start();
    sync->drainNow();
    sync->stop(); // no notifications from here on; only a restarted timer wakes it
    append(graph::EventType::invoiceIssued, 1);
    auto timerOnly = follower(50ms);
    timerOnly->start();
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    EXPECT_EQ(timerOnly->cursor(), 1);
}

} // namespace
} // namespace ledra::testing
