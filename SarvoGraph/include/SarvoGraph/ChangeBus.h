// The cross-process signal that the suite graph changed: a post opens and closes
// the file "sarvo.graph.changed" in the suite container, and every process watches
// that file (inotify, one reader thread) and calls each subscription's handler
// once a burst of posts has been quiet for its debounce time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace ledra::graph {

class ChangeBus {
public:
    class Subscription;

    // The process's bus.
    static ChangeBus& shared();

    // Signals every subscriber of every process, this one included; never fails
    // (a post that cannot reach the container is lost).
    void post();

    // A registered subscription with a debounce of 0.2 s; never fails (see
    // Subscription::isRegistered).
    std::unique_ptr<Subscription> subscribe(std::function<void()> handler);
};

// One registration with its own debounce. The handler runs on the subscription's
// own thread, never twice at once, `debounce` after the last post of a burst.
// Destroying the subscription ends the registration; a call still pending then
// never runs.
class ChangeBus::Subscription {
public:
    static constexpr std::chrono::milliseconds defaultDebounce{200};

    // An unregistered subscription.
    Subscription(std::function<void()> handler, std::chrono::milliseconds debounce);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Starts watching the container's change file, creating the container (0700)
    // when missing; when that fails the subscription stays silent and unregistered.
    void registerForChanges();
    bool isRegistered() const { return registered_; }

private:
    struct State;
    std::shared_ptr<State> state_;
    std::uint64_t watchId_ = 0;
    bool registered_ = false;
};

} // namespace ledra::graph
