/*
 * Tests the logging front end. A Log object tagged with a subsystem and a category hands each
 * message to one process-wide sink, which can be replaced, cleared or reset to the default while
 * other threads are logging. Two helpers let the default output be read back: one redirects
 * standard error into a temporary file, and one binds a datagram socket that plays the system log.
 * A system-log line is the syslog priority in angle brackets, the program name and pid, then
 * subsystem[category]: message. Without a reachable socket, the same line without the priority
 * goes to standard error.
 */
#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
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
    // The sink may be called from several threads at once, so entries is only touched under the
    // mutex. TearDown restores the default sink so that no later test writes into this fixture
    // after it is destroyed.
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
    // Neither the cleared sink nor the default one feeds the fixture, so the count is still the
    // two entries captured above.
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(LogCapture, SinkCanBeReplacedWhileOtherThreadsLog) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
        // Four threads keep logging through the whole replacement loop, so each setSink call
        // overlaps calls into the previous sink. The test passes if nothing crashes and if
        // clearing the sink stops the counting.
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
    // With nullptr installed no sink runs, so the message below cannot raise the count.
    Log::setSink(nullptr);
    int afterStop = counted.load();
    Log("Test", "threads").info("not counted");
    EXPECT_EQ(counted.load(), afterStop);
}

namespace {

// Standard error of this process, captured into a file while the object lives.
class CapturedStandardError {
public:
    // mkstemp fills in the XXXXXX and opens the file. The original standard error descriptor is
    // kept in saved_ so restore can put it back.
    CapturedStandardError() {
        char pattern[] = "/tmp/ledra-stderr-XXXXXX";
        file_ = ::mkstemp(pattern);
        path_ = pattern;
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~CapturedStandardError() {
        restore();
        ::close(file_);
        ::unlink(path_.c_str());
    }
    // Standard error is restored first, so later output, including gtest failure reports, goes to
    // the real stream; then everything written so far is read from the file.
    std::string text() {
        restore();
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // This runs at most once, because saved_ becomes -1 after the first call; the destructor after
    // text() then leaves the descriptors alone.
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int file_ = -1;
    int saved_ = -1;
    std::string path_;
};

// A datagram socket standing in for /dev/log.
class FakeSystemLog {
public:
    // The socket is bound inside a fresh private folder, so its path is unique per test. A sink
    // pointed at path sends each entry as one datagram.
    FakeSystemLog() {
        char pattern[] = "/tmp/ledra-syslog-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        path = folder_ + "/log";
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind";
    }
    ~FakeSystemLog() {
        ::close(fd_);
        ::unlink(path.c_str());
        ::rmdir(folder_.c_str());
    }
    // The next datagram; empty when none is waiting.
    std::string next() {
        char buffer[4096];
        // MSG_DONTWAIT makes an empty queue return at once instead of blocking. A datagram longer
        // than the buffer is cut to 4096 bytes.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    std::string path;

private:
    std::string folder_;
    int fd_ = -1;
};

} // namespace

TEST(SystemLog, EntriesGoToTheSystemLogSocketWithTheirPriority) {
    FakeSystemLog syslog;
    CapturedStandardError standardError;
    Log::setSink(Log::systemLogSink(syslog.path));
    Log("sarvo.ledra", "AppModel").error("export failed 100%");
    Log("sarvo.ledra", "AppModel").info("refreshed");
    Log::resetSink();
    const std::string prefix = std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + "]: ";
    // In the syslog convention the priority is facility times 8 plus severity: the user facility 1
    // gives 8, plus 3 for error makes 11, and plus 6 for info makes 14.
    EXPECT_EQ(syslog.next(), "<11>" + prefix + "sarvo.ledra[AppModel]: export failed 100%");
    EXPECT_EQ(syslog.next(), "<14>" + prefix + "sarvo.ledra[AppModel]: refreshed");
    // When the socket accepts the entries, nothing falls back to standard error.
    EXPECT_EQ(standardError.text(), "");
}

TEST(SystemLog, WithoutASystemLogTheLinesGoToStandardError) {
    CapturedStandardError standardError;
    // Nothing listens at this path, so writeSystemLog reports failure and the bare message goes to
    // standard error behind the program-and-pid prefix.
    EXPECT_FALSE(writeSystemLog(LogLevel::error, "direct", "/nonexistent/ledra-no-log"));
    Log::setSink(Log::systemLogSink("/nonexistent/ledra-no-log"));
    Log("SarvoWebhooks", "delivery").error("delivery failed");
    Log::resetSink();
    // The default sink too, where this machine has no system log.
    const bool noSystemLog = ::access("/dev/log", F_OK) != 0;
    // Where /dev/log exists, the default sink reaches the real system log, so this line is only
    // expected on standard error when it is absent.
    if (noSystemLog) Log("Default", "sink").info("not lost");
    const std::string prefix = std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + "]: ";
    EXPECT_EQ(standardError.text(), prefix + "direct\n" + prefix + "SarvoWebhooks[delivery]: delivery failed\n"
                                        + (noSystemLog ? prefix + "Default[sink]: not lost\n" : std::string()));
}
