// Follows the suite's core event log: a cursor (the last seen seq) in a cursor
// store, batches of up to 500 events, one callback per batch that held a relevant
// event. Wakes on the change bus and on a fallback timer; all drains run on its
// own serial worker.
#pragma once

#include "SarvoGraph/ChangeBus.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ledra {

class SerialExecutor;

namespace graph {
class CoreStore;
}

// Where the follower keeps its cursor; a missing key reads as 0. Thread-safe.
class SyncCursorStore {
public:
    virtual ~SyncCursorStore() = default;
    virtual int64_t integer(std::string_view key) const = 0;
    virtual void setInteger(std::string_view key, int64_t value) = 0;
};

// A cursor store in memory, for tests and as a last resort.
class MemoryCursorStore final : public SyncCursorStore {
public:
    int64_t integer(std::string_view key) const override;
    void setInteger(std::string_view key, int64_t value) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, int64_t, std::less<>> values_;
};

class LedraSarvoSync {
public:
    static constexpr const char* lastSeenKey = "sarvo.lastSeenSeq.ledra";
    static constexpr int64_t batchLimit = 500;
    static constexpr std::chrono::seconds defaultFallbackInterval{300};

    // Nothing is read or started yet; `onGraphChanged` is called on the follower's worker.
    LedraSarvoSync(std::shared_ptr<SyncCursorStore> defaults, std::function<void()> onGraphChanged,
                   std::chrono::milliseconds fallbackInterval = defaultFallbackInterval);
    ~LedraSarvoSync();
    LedraSarvoSync(const LedraSarvoSync&) = delete;
    LedraSarvoSync& operator=(const LedraSarvoSync&) = delete;

    // Queues one drain, subscribes to the change bus, starts the fallback timer.
    void start();
    // Ends the subscription and the timer; a queued drain still runs.
    void stop();
    // Runs one drain on the worker and waits for it; never call from the callback.
    void drainNow();
    // The cursor now stored.
    int64_t cursor() const;

    // After an event gap: the highest seq of the log's first page, else the stored cursor.
    int64_t gapRecoveryCursor(graph::CoreStore& store) const;

private:
    void drain();
    void submitDrain();
    void startFallbackTimer();
    void stopFallbackTimer();

    std::shared_ptr<SyncCursorStore> defaults_;
    std::function<void()> onGraphChanged_;
    std::chrono::milliseconds fallbackInterval_;
    std::unique_ptr<SerialExecutor> queue_;
    std::unique_ptr<graph::ChangeBus::Subscription> subscription_;
    std::thread fallbackTimer_;
    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    bool timerStopping_ = false;
    bool draining_ = false;
};

} // namespace ledra
