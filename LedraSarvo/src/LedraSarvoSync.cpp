/*
 * Keeps a stored cursor into the graph's event log and calls onGraphChanged_ when newer events of
 * interest appear. Drains run through the SerialExecutor queue. A drain is triggered once by
 * start, then by each change-bus notification and by a timer thread that fires every
 * fallbackInterval_ until stopped. Each drain opens a CoreStore, reads one page after the cursor,
 * writes the advanced cursor once and calls the callback only if the page held a relevant type. An
 * event gap moves the cursor forward and calls the callback when one is set. stop, which the
 * destructor also runs, drops the subscription and joins the timer.
 */
#include "LedraSarvo/LedraSarvoSync.h"

#include "Platform/Executor.h"
#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/GraphRecords.h"
#include "SarvoGraph/Sarvo.h"

#include <algorithm>
#include <array>

namespace ledra {

namespace {

// The event types that make a drain report a change; any other type only moves the cursor.
constexpr std::array<const char*, 7> relevantTypes{
    graph::EventType::timeEntryCreated,  graph::EventType::timeEntryAssigned, graph::EventType::meetingCompleted,
    graph::EventType::engagementUpdated, graph::EventType::invoiceIssued,     graph::EventType::invoicePaid,
    graph::EventType::invoiceCanceled,
};

// Compares by string content; an empty or unknown type is not relevant.
bool isRelevant(const std::string& type) {
    return std::any_of(relevantTypes.begin(), relevantTypes.end(), [&](const char* t) { return type == t; });
}

} // namespace

// A key never written reads as 0.
int64_t MemoryCursorStore::integer(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? 0 : it->second;
}

// Replaces any earlier value under the key; the mutex serialises it with integer.
void MemoryCursorStore::setInteger(std::string_view key, int64_t value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), value);
}

LedraSarvoSync::LedraSarvoSync(std::shared_ptr<SyncCursorStore> defaults, std::function<void()> onGraphChanged,
                               std::chrono::milliseconds fallbackInterval)
    : defaults_(std::move(defaults)), onGraphChanged_(std::move(onGraphChanged)), fallbackInterval_(fallbackInterval),
      queue_(std::make_unique<SerialExecutor>()) {}

// Stopping first means no notification or timer tick can post a new drain while the queue is torn
// down.
LedraSarvoSync::~LedraSarvoSync() {
    stop();
    // Runs what is queued, then ends the worker before the members it uses go.
    queue_.reset();
}

// The immediate drain picks up events written before the subscription existed.
void LedraSarvoSync::start() {
    submitDrain();
    // The callback captures this, so the subscription has to be dropped by stop before the object
    // goes.
    auto subscription = graph::ChangeBus::shared().subscribe([this] { submitDrain(); });
    subscription_ = std::move(subscription);
    startFallbackTimer();
}

void LedraSarvoSync::stop() {
    subscription_.reset();
    stopFallbackTimer();
}

void LedraSarvoSync::submitDrain() {
    queue_->post([this] { drain(); });
}

void LedraSarvoSync::drainNow() {
    queue_->run([this] { drain(); });
}

int64_t LedraSarvoSync::cursor() const { return defaults_->integer(lastSeenKey); }

void LedraSarvoSync::startFallbackTimer() {
    // Joining any running timer first keeps a second start from leaving two threads behind; the
    // stop flag is then cleared under the lock.
    stopFallbackTimer();
    {
        std::lock_guard lock(timerMutex_);
        timerStopping_ = false;
    }
    fallbackTimer_ = std::thread([this] {
        std::unique_lock lock(timerMutex_);
        // wait_for returns false only on a timeout with timerStopping_ still false, so each full
        // interval posts one drain; a stop request returns true and ends the loop.
        while (!timerWake_.wait_for(lock, fallbackInterval_, [this] { return timerStopping_; })) {
            submitDrain();
        }
    });
}

void LedraSarvoSync::stopFallbackTimer() {
    {
        std::lock_guard lock(timerMutex_);
        // Setting the flag under the mutex before notifying means the timer cannot check the
        // predicate, miss the wake-up and sleep a full interval.
        timerStopping_ = true;
    }
    timerWake_.notify_all();
    if (fallbackTimer_.joinable()) fallbackTimer_.join();
}

// Takes the last seq of the first page read from 0; an empty page or any exception gives the
// stored cursor instead.
int64_t LedraSarvoSync::gapRecoveryCursor(graph::CoreStore& store) const {
    try {
        auto page = store.events(0, batchLimit);
        if (!page.events.empty()) return page.events.back().seq;
    } catch (const std::exception&) {
        // Falls back to the stored cursor.
    }
    return cursor();
}

void LedraSarvoSync::drain() {
    // A drain already in progress makes this one return; the Reset guard clears the flag on every
    // exit, early returns and exceptions included.
    if (draining_) return;
    draining_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{draining_};

    std::unique_ptr<graph::CoreStore> store;
    try {
        // A store that cannot be opened ends this drain without changes; a later trigger tries
        // again.
        store = std::make_unique<graph::CoreStore>();
    } catch (const std::exception&) {
        return;
    }
    int64_t after = cursor();
    graph::EventPage page;
    try {
        page = store->events(after, batchLimit);
    } catch (const graph::SarvoError& error) {
        // Only an event gap is recovered; any other SarvoError leaves the cursor for a later
        // drain.
        if (error.kind() != graph::SarvoError::Kind::eventGap) return;
        int64_t candidate = gapRecoveryCursor(*store);
        // Example: minSeq 120 and a first page ending at 150 give cursor 150; the skipped events
        // cannot be inspected, so the callback runs regardless.
        defaults_->setInteger(lastSeenKey, std::max(error.minSeq(), candidate));
        if (onGraphChanged_) onGraphChanged_();
        return;
    } catch (const std::exception&) {
        return;
    }
    bool relevant = false;
    // Starting at after means an empty page writes nothing.
    int64_t seen = after;
    for (const auto& event : page.events) {
        if (isRelevant(event.type)) relevant = true;
        seen = event.seq;
    }
    // Rows left out as unreadable still move the cursor past them. The cursor is
    // stored once per page: each store writes the settings file.
    seen = std::max(seen, page.scannedThroughSeq);
    // Example: after 40, events 41 to 45, scannedThroughSeq 48 give a stored cursor of 48.
    if (seen != after) defaults_->setInteger(lastSeenKey, seen);
    if (relevant && onGraphChanged_) onGraphChanged_();
}

} // namespace ledra
