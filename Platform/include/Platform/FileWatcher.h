// Change notification for files: inotify reports each close of a file that was
// opened for writing (IN_CLOSE_WRITE); one reader thread per watcher calls the
// callbacks, one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace ledra {

class FileWatcher {
public:
    using WatchId = std::uint64_t;

    // Starts the reader thread; throws FileError when inotify is unavailable.
    FileWatcher();
    // Stops the reader thread; no callback runs afterwards.
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Calls onClose on the reader thread each time `file` is closed after being
    // opened for writing. The file need not exist; its folder must (else FileError).
    WatchId watch(const std::filesystem::path& file, std::function<void()> onClose);

    // When it returns, the callback of `id` neither runs nor will run again (from
    // inside a callback: it will not run again). Unknown ids are ignored.
    void unwatch(WatchId id);

    // The process's watcher, made on first use and never destroyed; nullptr when
    // inotify is unavailable.
    static FileWatcher* shared();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace ledra
