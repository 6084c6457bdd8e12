/*
 * Calls back when a watched file is closed after writing, using one inotify descriptor and one
 * reader thread per FileWatcher. Each watch is placed on the file's parent folder, and folders
 * shared by several watches are counted in folderUsers. Entries are matched to events by folder
 * descriptor and file name. The reader thread polls inotify together with an eventfd that the
 * destructor writes to stop it. Callbacks run on the reader thread under the recursive mutex,
 * which watch and unwatch also take. shared() returns a single process-wide instance, or null if
 * its setup threw.
 */
#include "Platform/FileWatcher.h"

#include "Platform/Files.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ledra {

struct FileWatcher::State {
    int inotifyFd = -1;
    int stopFd = -1;
    std::thread reader;
    // Lets the destructor tell whether it is running on the reader thread itself.
    std::thread::id readerId;

    // Guards the maps and every callback run; recursive so that a callback may
    // unwatch (itself or another) on the reader thread.
    std::recursive_mutex mutex;
    struct Entry {
        int wd;
        std::string name;
        std::function<void()> onClose;
    };
    std::map<WatchId, Entry> watches;
    // inotify_add_watch returns the existing descriptor when the same folder is watched again, so
    // the kernel watch is removed only when its last user unwatches.
    std::map<int, int> folderUsers; // wd -> number of watches on that folder
    WatchId nextId = 1;

    ~State() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    // Runs every watch registered for this folder and name, in id order.
    void dispatch(int wd, const std::string& name) {
        std::lock_guard lock(mutex);
        // Copy the ids first: a callback may change the map.
        std::vector<WatchId> ids;
        for (const auto& [id, entry] : watches) {
            if (entry.wd == wd && entry.name == name) ids.push_back(id);
        }
        for (WatchId id : ids) {
            auto it = watches.find(id);
            if (it == watches.end()) continue;
            // Copies the callback, so it stays alive even if it unwatches its own entry while
            // running.
            auto callback = it->second.onClose;
            try {
                callback();
            } catch (...) {
                // A callback's failure is its own; the others still run.
            }
        }
    }

    void run() {
        // Aligned so that the events can be read in place; one read may return many events.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The stop request is checked first, so destruction is not delayed by pending events.
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0) {
                // The descriptor is non-blocking, so a read after poll may still find nothing and
                // report EAGAIN.
                if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return;
            }
            for (char* p = buffer; p < buffer + length;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                // Each record is the fixed header followed by len bytes of padded name, so the
                // cursor advances by both.
                p += sizeof(inotify_event) + event->len;
                // The kernel sends IN_IGNORED after a watch is removed, either by inotify_rm_watch
                // or because the folder went away. The descriptor number may later be reused, so
                // its count is dropped.
                if (event->mask & IN_IGNORED) {
                    std::lock_guard lock(mutex);
                    folderUsers.erase(event->wd);
                    continue;
                }
                // Events without a name concern the folder itself and match no file watch.
                if ((event->mask & IN_CLOSE_WRITE) && event->len > 0) {
                    dispatch(event->wd, std::string(event->name));
                }
            }
        }
    }
};

FileWatcher::FileWatcher() : state_(std::make_shared<State>()) {
    state_->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->inotifyFd < 0) throw FileError("inotify_init1", std::filesystem::path(), errno);
    state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->stopFd < 0) throw FileError("eventfd", std::filesystem::path(), errno);
    // The thread receives a raw State pointer; the shared_ptr stays owned by the FileWatcher.
    state_->reader = std::thread([state = state_.get()] { state->run(); });
    state_->readerId = state_->reader.get_id();
}

FileWatcher::~FileWatcher() {
    std::uint64_t one = 1;
    // Makes stopFd readable so that poll in run returns. The write's result is not used.
    [[maybe_unused]] auto written = ::write(state_->stopFd, &one, sizeof one);
    if (state_->reader.joinable()) {
        // A thread cannot join itself, so a watcher destroyed from a callback detaches its reader
        // instead.
        if (std::this_thread::get_id() == state_->readerId) {
            state_->reader.detach();
        } else {
            state_->reader.join();
        }
    }
}

FileWatcher::WatchId FileWatcher::watch(const std::filesystem::path& file, std::function<void()> onClose) {
    std::filesystem::path folder = file.parent_path();
    // A bare file name is watched in the current directory.
    if (folder.empty()) folder = ".";
    std::lock_guard lock(state_->mutex);
    // IN_ONLYDIR makes the call fail when the parent is not a directory.
    int wd = ::inotify_add_watch(state_->inotifyFd, folder.c_str(), IN_CLOSE_WRITE | IN_ONLYDIR);
    if (wd < 0) throw FileError("inotify_add_watch", folder, errno);
    ++state_->folderUsers[wd];
    WatchId id = state_->nextId++;
    // Only the leaf name is stored, because inotify reports names relative to the watched folder.
    state_->watches.emplace(id, State::Entry{wd, file.filename().string(), std::move(onClose)});
    return id;
}

void FileWatcher::unwatch(WatchId id) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->watches.find(id);
    if (it == state_->watches.end()) return;
    int wd = it->second.wd;
    state_->watches.erase(it);
    auto users = state_->folderUsers.find(wd);
    // The kernel watch is dropped only when the last watch on that folder goes; IN_IGNORED then
    // arrives for it as well.
    if (users != state_->folderUsers.end() && --users->second == 0) {
        state_->folderUsers.erase(users);
        ::inotify_rm_watch(state_->inotifyFd, wd);
    }
}

FileWatcher* FileWatcher::shared() {
    // Built once; the instance is never deleted. A constructor failure leaves every later call
    // returning nullptr.
    static FileWatcher* instance = []() -> FileWatcher* {
        try {
            return new FileWatcher();
        } catch (...) {
            return nullptr;
        }
    }();
    return instance;
}

} // namespace ledra
