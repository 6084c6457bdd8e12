#include "SarvoGraph/ChangeBus.h"

#include "SarvoGraph/Sarvo.h"

#include "Platform/FileWatcher.h"
#include "Platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace ledra::graph {

namespace {

std::filesystem::path changeFile() { return SarvoContainer::url() / Sarvo::changeNotificationName; }

} // namespace

ChangeBus& ChangeBus::shared() {
    static ChangeBus bus;
    return bus;
}

void ChangeBus::post() {
    try {
        // Opening for writing and closing is the signal (IN_CLOSE_WRITE); nothing is written.
        int fd = ::open(changeFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) ::close(fd);
    } catch (const SarvoError&) {
        // No container: the post is lost, as a post nobody hears.
    }
}

std::unique_ptr<ChangeBus::Subscription> ChangeBus::subscribe(std::function<void()> handler) {
    auto subscription = std::make_unique<Subscription>(std::move(handler), Subscription::defaultDebounce);
    subscription->registerForChanges();
    return subscription;
}

// The debounce: a notification (re)sets the deadline; the subscription's own thread
// calls the handler once the deadline passes without a newer notification.
struct ChangeBus::Subscription::State {
    std::function<void()> handler;
    std::chrono::milliseconds debounce;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool stopping = false;
    std::thread worker;

    // A notification: the handler is due `debounce` from now, unless another comes first.
    void signal() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            deadline = std::chrono::steady_clock::now() + debounce;
        }
        changed.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (!deadline) {
                changed.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < *deadline) {
                changed.wait_until(lock, *deadline);
                continue;
            }
            deadline.reset();
            lock.unlock();
            try {
                handler();
            } catch (...) {
                // The handler's failure is its own; the subscription goes on.
            }
            lock.lock();
        }
    }
};

ChangeBus::Subscription::Subscription(std::function<void()> handler, std::chrono::milliseconds debounce)
    : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->debounce = debounce;
    state_->worker = std::thread([state = state_] { state->run(); });
}

ChangeBus::Subscription::~Subscription() {
    if (registered_) {
        if (auto* watcher = FileWatcher::shared()) watcher->unwatch(watchId_);
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->deadline.reset();
    }
    state_->changed.notify_all();
    if (std::this_thread::get_id() == state_->worker.get_id()) {
        state_->worker.detach(); // released by its own handler; the thread holds the state
    } else {
        state_->worker.join();
    }
}

void ChangeBus::Subscription::registerForChanges() {
    if (registered_) return;
    FileWatcher* watcher = FileWatcher::shared();
    if (!watcher) return;
    try {
        auto file = changeFile();
        createPrivateDirectories(file.parent_path());
        std::weak_ptr<State> weak = state_;
        watchId_ = watcher->watch(file, [weak] {
            if (auto state = weak.lock()) state->signal();
        });
        registered_ = true;
    } catch (const std::exception&) {
        registered_ = false;
    }
}

} // namespace ledra::graph
