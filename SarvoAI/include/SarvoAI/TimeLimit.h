#pragma once

#include "Platform/Async.h"
#include "SarvoAI/SummarizationError.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace ledra {

// Runs operation(token) under a limit of `seconds` (finite, not negative; fractions of a
// nanosecond dropped) as Platform's withTimeout does, failing with
// SummarizationError::TimedOut once the limit passed and the operation has ended.
template <class Operation>
auto withTimeout(double seconds, const CancellationToken& cancel, Operation&& operation,
                 const SleepFunction& sleep = sleepFor) {
    if (!std::isfinite(seconds) || seconds < 0) {
        throw std::invalid_argument("withTimeout: the time limit must be finite and not negative");
    }
    constexpr double maxNanoseconds = 9.0e18;
    const double nanoseconds = std::min(seconds * 1e9, maxNanoseconds);
    return withTimeout(
        std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds)), cancel, std::forward<Operation>(operation),
        [] { return std::make_exception_ptr(SummarizationError(SummarizationError::TimedOut{})); }, sleep);
}

} // namespace ledra
