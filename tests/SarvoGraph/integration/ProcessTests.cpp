// The suite graph between processes: concurrent writers under core.lock, a new
// container opened by several processes at once, the change bus across processes
// and from the shell, and a container written by an independent Python writer.
#include "ContainerFixture.h"

#include "SarvoGraph/ChangeBus.h"
#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/Sarvo.h"
#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace ledra;
using namespace ledra::graph;
using namespace std::chrono_literals;
using ledra::testing::ContainerTest;

namespace {

// A child process running a program, its standard output on a pipe or discarded.
class Child {
public:
    // Forks and runs the program named by arguments[0], found through PATH, with the remaining
    // arguments as its argv.
    Child(const std::vector<std::string>& arguments, bool captureOutput) {
        int fds[2] = {-1, -1};
        // The pipe exists only when output is captured, and failing to create it aborts the whole
        // test run.
        if (captureOutput && ::pipe(fds) != 0) std::abort();
        // argv points into the strings of arguments and ends in the null pointer that execvp
        // requires.
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // In the child, standard output goes to the pipe's write end or to /dev/null; if
            // execvp fails, the child exits with 127.
            int out = captureOutput ? fds[1] : ::open("/dev/null", O_WRONLY);
            ::dup2(out, STDOUT_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        // The parent closes its copy of the write end, so reads see end of file once the child
        // exits.
        if (captureOutput) {
            ::close(fds[1]);
            out_ = fds[0];
        }
    }
    ~Child() {
        // A child that has not been finished is waited for here, so none is left running or
        // unreaped after the object goes.
        if (pid_ > 0) finish();
        if (out_ >= 0) ::close(out_);
    }

    // The next line of output without its line feed; empty when none came in time.
    std::string readLine(std::chrono::milliseconds timeout = 10s) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // poll waits at most the time left until the deadline; a timeout, an error or end of
            // file ends the loop, and whatever partial line was read is returned.
            if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) != 1) break;
            char c;
            // Reading one byte at a time leaves everything after the line feed in the pipe for the
            // next call.
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    // The exit status, or -1 when the child did not exit normally.
    int finish() {
        int status = 0;
        pid_t pid = pid_;
        // pid_ is cleared before waiting, so the destructor does not wait a second time.
        pid_ = -1;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        // A child ended by a signal gives -1, while a failed exec gives 127.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class SuiteProcesses : public ContainerTest {
protected:
    // The tool's path comes from the build as SARVO_GRAPH_TOOL.
    const std::string tool = SARVO_GRAPH_TOOL;

    // Exports the container as SARVO_CONTAINER so that processes started by the tests inherit it;
    // TearDown removes it again before the base teardown.
    void SetUp() override {
        ContainerTest::SetUp();
        ::setenv("SARVO_CONTAINER", container.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SARVO_CONTAINER");
        ContainerTest::TearDown();
    }
};

// Counts the calls of a subscription's handler.
struct CallCounter {
    // Atomic because the test reads it while waiting for handlers that may run outside its own
    // thread.
    std::atomic<int> calls{0};
    std::function<void()> handler() {
        // The handler captures this, so the counter must outlive the subscription.
        return [this] { ++calls; };
    }
};

// Polls until `condition` holds or `timeout` has passed; the loaded machine
// decides when a handler runs, the debounce only when it may.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before each 10 ms sleep, so one that already holds returns true at
    // once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A forked process that posts `count` times, `gap` apart.
int postFromAnotherProcess(int count, std::chrono::milliseconds gap) {
    pid_t pid = ::fork();
    // The child posts and leaves with _exit, skipping the parent's destructors and the test
    // runner's exit handling; its exit status is returned.
    if (pid == 0) {
        for (int i = 0; i < count; ++i) {
            // The gap comes before every post but the first, so 5 posts 20 ms apart span about 80
            // ms.
            if (i > 0) std::this_thread::sleep_for(gap);
            ChangeBus::shared().post();
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(SuiteProcesses, TwoWritersAppendUnderTheLockWithoutGapsOrLeftovers) {
    // Both open the new container at once, so each migration must also run once only.
    Child first({tool, "append", "timeentry.created", "sarvo:vamo/timeentry/a", "--app", "vamo", "--count", "200"},
                false);
    Child second({tool, "append", "meeting.completed", "sarvo:brena/meeting/b", "--app", "brena", "--count", "200"},
                 false);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(second.finish(), 0);

    CoreStore store;
    auto page = store.events(0, -1);
    ASSERT_EQ(page.events.size(), 400u);
    int vamo = 0;
    // 400 events numbered 1 to 400 without a gap, so each seq equals its position plus one.
    for (std::size_t i = 0; i < page.events.size(); ++i) {
        EXPECT_EQ(page.events[i].seq, static_cast<int64_t>(i + 1));
        if (page.events[i].app == App::vamo) ++vamo;
    }
    EXPECT_EQ(vamo, 200);
    EXPECT_FALSE(std::filesystem::exists(container / "core.lock"));
    sql::Connection c((container / "core.sqlite").string(), sql::OpenMode::readOnly);
    // group_concat lists each applied migration, so a migration that ran twice would show its
    // identifier twice.
    EXPECT_EQ(c.fetchValue<std::string>("SELECT group_concat(identifier) FROM schema_migrations"), "core-v1,core-v2");
}

TEST_F(SuiteProcesses, ManyProcessesOpenANewContainerAtOnce) {
    std::vector<std::unique_ptr<Child>> children;
    // Six processes start at once and each appends one event, so six events show that every
    // opening succeeded and none was lost.
    for (int i = 0; i < 6; ++i) {
        children.push_back(std::make_unique<Child>(
            std::vector<std::string>{tool, "append", "x", "sarvo:ledra/invoice/" + std::to_string(i)}, false));
    }
    for (auto& child : children)
        EXPECT_EQ(child->finish(), 0);
    CoreStore store;
    EXPECT_EQ(store.events(0, -1).events.size(), 6u);
}

TEST_F(SuiteProcesses, AStaleLockFileOfACrashedWriterIsTakenOver) {
    createPrivateDirectories(container);
    { std::ofstream(container / "core.lock") << "12345"; }
    // Aged 31 s, the file counts as stale whatever its pid, so the writer must take it over rather
    // than wait.
    ledra::testing::ageFile(container / "core.lock", 31s);
    auto started = std::chrono::steady_clock::now();
    Child writer({tool, "append", "x", "sarvo:ledra/invoice/1"}, true);
    // The first output line must be 1.
    EXPECT_EQ(writer.readLine(), "1");
    EXPECT_EQ(writer.finish(), 0);
    // Finishing well under 5 s shows the stale file was taken over, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(std::filesystem::exists(container / "core.lock"));
}

TEST_F(SuiteProcesses, ARelativeContainerIsTakenFromTheWorkingFolder) {
    // Neither the default container below the home folder nor the data home is touched.
    auto home = container / "home";
    auto work = container / "work";
    std::filesystem::create_directories(work);
    // The assignment on the command line replaces the inherited SARVO_CONTAINER. suite/../relative
    // normalises to relative and is resolved against work. HOME names a folder that does not
    // exist, and XDG_DATA_HOME is empty.
    auto result = ledra::testing::runShell("cd " + ledra::testing::shellQuoted(work.string())
                                           + " && HOME=" + ledra::testing::shellQuoted(home.string())
                                           + " XDG_DATA_HOME= SARVO_CONTAINER=suite/../relative "
                                           + ledra::testing::shellQuoted(tool) + " append x sarvo:ledra/invoice/1");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(work / "relative" / "core.sqlite"));
    // home is never created, so no default location was used.
    EXPECT_FALSE(std::filesystem::exists(home));
}

TEST_F(SuiteProcesses, ChangeBusDebouncesPostsOfOtherProcesses) {
    CallCounter burst, pair, other, released;
    // The burst handler stores the time of its call as a raw tick count in an atomic, so the test
    // can read it after waiting.
    std::atomic<std::chrono::steady_clock::rep> burstCalledAt{0};
    auto burstSubscription = ChangeBus::shared().subscribe([&] {
        burstCalledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        ++burst.calls;
    });
    ASSERT_TRUE(burstSubscription->isRegistered());

    // Five posts within 0.1 s: one call, no sooner than 0.2 s after the last.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(postFromAnotherProcess(5, 20ms), 0);
    ASSERT_TRUE(waitFor([&] { return burst.calls > 0; }));
    // Waiting 400 ms after the first call would catch a second call for the same burst.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(burst.calls, 1);
    const auto calledAt =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(burstCalledAt.load()));
    // The last post comes about 80 ms after started, so a debounce counted from it puts the call
    // no earlier than 80 ms plus defaultDebounce.
    EXPECT_GE(calledAt - started, 80ms + ChangeBus::Subscription::defaultDebounce);
    // Releasing ends this subscription before the next part posts again.
    burstSubscription.reset();

    // Two posts 0.3 s apart: two calls; a second subscription gets its own.
    auto pairSubscription = ChangeBus::shared().subscribe(pair.handler());
    auto otherSubscription = ChangeBus::shared().subscribe(other.handler());
    // The 300 ms gap is longer than the default debounce, so each post gets its own call in both
    // subscriptions.
    ASSERT_EQ(postFromAnotherProcess(2, 300ms), 0);
    EXPECT_TRUE(waitFor([&] { return pair.calls == 2 && other.calls == 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pair.calls, 2);
    EXPECT_EQ(other.calls, 2);
    pairSubscription.reset();
    otherSubscription.reset();

    // Released before its debounce fires: no call. A longer debounce keeps a
    // loaded machine from firing it before the release.
    auto releasedSubscription = std::make_unique<ChangeBus::Subscription>(released.handler(), 1500ms);
    // A subscription built directly is registered by this explicit call, not through subscribe.
    releasedSubscription->registerForChanges();
    ASSERT_EQ(postFromAnotherProcess(1, 0ms), 0);
    std::this_thread::sleep_for(300ms);
    releasedSubscription.reset();
    // 1700 ms outlasts the 1500 ms debounce, so a call still pending after the release would have
    // come by now.
    std::this_thread::sleep_for(1700ms);
    EXPECT_EQ(released.calls, 0);
}

TEST_F(SuiteProcesses, ChangeBusHearsItsOwnProcessTheShellAndTheTool) {
    CallCounter counter;
    auto subscription = ChangeBus::shared().subscribe(counter.handler());
    ASSERT_TRUE(subscription->isRegistered());

    // A post from this same process reaches its own subscription.
    ChangeBus::shared().post();
    EXPECT_TRUE(waitFor([&] { return counter.calls == 1; }));

    // Touching the notification file from a shell, without the library, also counts as a change.
    const std::string touch = "touch '" + (container / Sarvo::changeNotificationName).string() + "'";
    ASSERT_EQ(std::system(touch.c_str()), 0); // the file exists now: touch still counts
    EXPECT_TRUE(waitFor([&] { return counter.calls == 2; }));

    // The tool must print listening once it is ready and changed after one change, then exit 0;
    // posting only after the first line means the listener is already waiting.
    Child listener({tool, "listen", "--count", "1", "--timeout", "10"}, true);
    ASSERT_EQ(listener.readLine(), "listening");
    ChangeBus::shared().post();
    EXPECT_EQ(listener.readLine(), "changed");
    EXPECT_EQ(listener.finish(), 0);
}

TEST_F(SuiteProcesses, AFailedWatchLeavesTheSubscriptionUnregisteredAndSilent) {
    createPrivateDirectories(folder.path());
    std::ofstream(folder.path() / "plain-file") << "x";
    // The container path lies below a regular file, so it can never be created and the watch
    // fails.
    SarvoContainer::setOverrideURL(folder.path() / "plain-file" / "container");
    CallCounter counter;
    auto subscription = ChangeBus::shared().subscribe(counter.handler());
    // subscribe still returns a subscription, only it is not registered.
    EXPECT_FALSE(subscription->isRegistered());
    ChangeBus::shared().post(); // cannot reach the container: lost, no failure
    std::this_thread::sleep_for(300ms);
    // No handler call follows the lost post.
    EXPECT_EQ(counter.calls, 0);
}

TEST_F(SuiteProcesses, AContainerOfAnIndependentWriterReadsCorrectly) {
    // The script is found under LEDRA_TEST_SOURCE_DIR and gets the container path as its argument.
    const std::string script = std::string(LEDRA_TEST_SOURCE_DIR) + "/integration/independent_writer.py";
    Child writer({"python3", script, container.string()}, false);
    ASSERT_EQ(writer.finish(), 0);
    // No core.lock is left after the writer exits.
    EXPECT_FALSE(std::filesystem::exists(container / "core.lock"));

    const auto created = *parseStoredTime("2025-01-01 10:00:00.250");
    GraphReader reader;
    auto organizations = reader.organizations();
    ASSERT_EQ(organizations.size(), 2u);
    // The expected order puts o2 before o1, which follows the names alphabetically rather than the
    // ids; o2 expects a default TimePoint as createdAt.
    EXPECT_EQ(organizations[0], (Organization{.id = "o2",
                                              .name = "Alpha GmbH",
                                              .createdAt = TimePoint{},
                                              .updatedAt = *parseStoredTime("2025-03-04 09:15:00.000")}));
    EXPECT_EQ(organizations[1], (Organization{.id = "o1",
                                              .name = "Zeta AG",
                                              .vatId = "DE999",
                                              .address = "Hauptstr. 1, Berlin",
                                              .color = "#00ff00",
                                              .createdAt = created,
                                              .updatedAt = created}));
    auto contact = reader.contact("c1");
    ASSERT_TRUE(contact);
    // Both e-mail addresses are expected, in the stored order.
    EXPECT_EQ(contact->emails, (std::vector<std::string>{"eva@zeta.de", "e@z.de"}));
    EXPECT_EQ(contact->orgId, "o1");
    auto active = reader.engagements(true);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].defaultHourlyRate, 110.0);
    EXPECT_EQ(reader.engagement("e2")->status, Engagement::Status::archived);
    EXPECT_EQ(reader.actions(App::vamo).at(0).dispatchJSON, R"({"url": "vamo://start"})");

    // Following the trackedAs edge from timeentry t1 must lead to exactly meeting m1.
    auto meeting = reader.neighbors(URN(App::vamo, "timeentry", "t1"), std::vector<EdgeType>{EdgeType::trackedAs});
    ASSERT_EQ(meeting.size(), 1u);
    EXPECT_EQ(meeting[0].edge.to, URN(App::brena, "meeting", "m1"));
    auto hits = reader.search("startseite", 5);
    ASSERT_EQ(hits.size(), 1u);
    // billedMinutes 90 must appear as 1:30 h, since 90 minutes are one hour and 30 minutes.
    EXPECT_EQ(hits[0].subtitle, "1:30 h");
    EXPECT_EQ(hits[0].timestamp, created);
    EXPECT_EQ(hits[0].propsJSON, R"({"billedMinutes": 90})");

    // Our store opens the same file without migrating again and continues the log.
    CoreStore store;
    auto page = store.events(0, 500);
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[1].type, "meeting.completed");
    EXPECT_EQ(page.events[1].payloadJSON, R"({"n": 1})");
    // The third event is 2 s after the created time.
    EXPECT_EQ(page.events[2].ts, created + 2s);
    // The store continues the log, so after the writer's three events the new one gets sequence 4.
    EXPECT_EQ(store.appendEvent(EventType::invoiceIssued, URN(App::ledra, "invoice", "i1"), "{}", App::ledra), 4);
}
