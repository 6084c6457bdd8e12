#include "Platform/Cancellation.h"

#include <condition_variable>
#include <mutex>

namespace ledra {

bool sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token) {
    if (token.isCancelled()) {
        return false;
    }
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    auto stopToken = token.stopToken();
    // Waits until the deadline unless the stop token fires; the predicate has no
    // other condition, so a spurious wake-up goes back to sleep.
    wakeUp.wait_for(lock, stopToken, duration, [] { return false; });
    return !token.isCancelled();
}

} // namespace ledra
