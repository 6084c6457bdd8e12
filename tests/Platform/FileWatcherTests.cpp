// The inotify file watcher on real files.
#include "Platform/FileWatcher.h"
#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ledra;
using namespace std::chrono_literals;

namespace {

void openAndClose(const std::filesystem::path& file, int flags) {
    int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << file;
    ::close(fd);
}

bool waitFor(const std::atomic<int>& counter, int value) {
    for (int i = 0; i < 500 && counter < value; ++i)
        std::this_thread::sleep_for(10ms);
    return counter >= value;
}

} // namespace

// Each open of `watched` with write access and a following close should call the callback once;
// the helper calls close right after open, so each write-open produces exactly one such close.
TEST(FileWatcher, ReportsClosesAfterWritingOfTheWatchedFileOnly) {
    TemporaryDirectory folder;
    // The file does not exist yet: the watch is placed on it before it is created.
    auto watched = folder.path() / "signal";
    FileWatcher watcher;
    std::atomic<int> calls{0};
    auto id = watcher.watch(watched, [&] { ++calls; });

    openAndClose(watched, O_WRONLY | O_CREAT); // created by the writer: counts
    ASSERT_TRUE(waitFor(calls, 1));
    openAndClose(watched, O_RDONLY); // read only: does not count
    // A write-close of a different file in the same watched folder must not reach this callback.
    openAndClose(folder.path() / "other", O_WRONLY | O_CREAT);
    openAndClose(watched, O_WRONLY);
    ASSERT_TRUE(waitFor(calls, 2));
    // The pause lets any stray event arrive before the count is checked, so an extra call from the
    // read-only open or the sibling would be seen.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls, 2);

    watcher.unwatch(id);
    watcher.unwatch(id); // unknown by now: ignored
    // After unwatching, even a write-close of the watched file must leave the count at two.
    openAndClose(watched, O_WRONLY);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls, 2);
}

TEST(FileWatcher, SeveralWatchesOnOneFolderAndAMissingFolder) {
    TemporaryDirectory folder;
    FileWatcher watcher;
    std::atomic<int> first{0}, second{0};
    auto a = watcher.watch(folder.path() / "a", [&] { ++first; });
    watcher.watch(folder.path() / "a", [&] { ++second; });
    watcher.unwatch(a); // the folder stays watched for the other
    openAndClose(folder.path() / "a", O_WRONLY | O_CREAT);
    ASSERT_TRUE(waitFor(second, 1));
    EXPECT_EQ(first, 0);

    // Watching a file inside a folder that does not exist throws FileError rather than returning
    // an id.
    EXPECT_THROW(watcher.watch(folder.path() / "missing" / "a", [] {}), FileError);
}
