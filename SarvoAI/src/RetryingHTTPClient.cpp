/*
 * Wraps another HTTPClient and repeats a request when the response status is in a fixed retryable
 * set or the inner call throws, up to the policy's maximum number of attempts. Between attempts it
 * sleeps through an injected function, using a positive Retry-After value capped at
 * maxRetryAfterSeconds, and otherwise exponential backoff from the base delay. On the last attempt
 * the response is returned as it is or the exception is rethrown.
 */
#include "SarvoAI/RetryingHTTPClient.h"

#include "Platform/Async.h"
#include "SarvoAI/SarvoAILog.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

namespace ledra {

namespace {

std::string retryCounter(int attempt, int maxAttempts) {
    return std::to_string(attempt) + "/" + std::to_string(maxAttempts);
}

} // namespace

RetryingHTTPClient::Policy RetryingHTTPClient::Policy::make(int maxAttempts, double baseDelaySeconds) {
    // At least one attempt; a negative or NaN base delay becomes 0, which makes backoff retry at
    // once.
    return {.maxAttempts = std::max(maxAttempts, 1),
            .baseDelaySeconds = std::isnan(baseDelaySeconds) || baseDelaySeconds < 0 ? 0 : baseDelaySeconds};
}

RetryingHTTPClient::RetryingHTTPClient(std::shared_ptr<const HTTPClient> inner, Policy policy, Sleep sleep)
    : inner_(std::move(inner)), policy_(policy), sleep_(std::move(sleep)) {}

const std::set<int>& RetryingHTTPClient::retryableStatusCodes() {
    static const std::set<int> codes = {408, 429, 500, 502, 503, 504, 529};
    return codes;
}

double RetryingHTTPClient::backoffDelay(int attempt, std::optional<double> retryAfter, double baseDelaySeconds) {
    // A zero or negative Retry-After falls through to exponential backoff.
    if (retryAfter && *retryAfter > 0) {
        return std::min(*retryAfter, maxRetryAfterSeconds);
    }
    if (attempt >= 1 && attempt <= 64) {
        // Example with base 0.5: attempts 1, 2 and 3 wait 0.5, 1 and 2 seconds; attempts outside 1
        // to 64 wait 0.
        return baseDelaySeconds * std::ldexp(1.0, attempt - 1);
    }
    return 0;
}

std::optional<double> RetryingHTTPClient::retryAfterSeconds(std::string_view fieldValue) {
    if (fieldValue.empty()) {
        return std::nullopt;
    }
    const char* begin = fieldValue.data();
    const char* end = begin + fieldValue.size();
    // from_chars rejects a leading plus, so it is skipped here; a date form, exponent notation,
    // trailing text or a non-finite value gives nullopt and so ordinary backoff.
    if (*begin == '+') {
        ++begin;
    }
    double value = 0;
    const auto [rest, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
    if (error != std::errc() || rest != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

RetryingHTTPClient::Sleep RetryingHTTPClient::cancellableSleep() {
    return [](double seconds, const CancellationToken& cancel) {
        // Clamped to 0 to 9e18 nanoseconds so the cast to int64_t cannot overflow; sleepFor
        // returning false counts as cancellation.
        const double nanoseconds = std::clamp(seconds * 1e9, 0.0, 9.0e18);
        if (!sleepFor(std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds)), cancel)) {
            throw OperationCancelled();
        }
    };
}

HTTPResponse RetryingHTTPClient::data(const HTTPRequest& request, const CancellationToken& cancel) const {
    const int maxAttempts = policy_.maxAttempts;
    for (int attempt = 1;; ++attempt) {
        try {
            HTTPResponse response = inner_->data(request, cancel);
            // A status outside the set, success included, returns at once, and so does a retryable
            // status on the final attempt instead of raising.
            if (attempt >= maxAttempts || !retryableStatusCodes().contains(response.status)) {
                return response;
            }
            std::optional<double> retryAfter;
            if (auto field = response.header("Retry-After")) {
                retryAfter = retryAfterSeconds(*field);
            }
            SarvoAILog::info("HTTP " + std::to_string(response.status) + " \u2014 Retry "
                             + retryCounter(attempt, maxAttempts) + " nach Backoff");
            sleep_(backoffDelay(attempt, retryAfter, policy_.baseDelaySeconds), cancel);
            continue;
        } catch (const std::exception& error) {
            if (attempt >= maxAttempts) {
                throw;
            }
            SarvoAILog::info("HTTP transport error \u2014 Retry " + retryCounter(attempt, maxAttempts) + ": "
                             + error.what());
        } catch (...) {
            if (attempt >= maxAttempts) {
                throw;
            }
            SarvoAILog::info("HTTP transport error \u2014 Retry " + retryCounter(attempt, maxAttempts)
                             + ": unknown error");
        }
        // Transport failures carry no Retry-After, so only exponential backoff applies; this sleep
        // lies outside the try, so an exception from it ends the loop.
        sleep_(backoffDelay(attempt, std::nullopt, policy_.baseDelaySeconds), cancel);
    }
}

} // namespace ledra
