#pragma once

#include "SarvoAI/HTTPClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace ledra {

// An HTTPClient that repeats a request after a transient failure (a retryable status
// or a transport error), with exponential back-off and the server's Retry-After hint.
// Keeps its attempt counter per call; many calls may run at once.
class RetryingHTTPClient : public HTTPClient {
public:
    struct Policy {
        int maxAttempts = 1;         // requests sent for one call, the first included; at least 1
        double baseDelaySeconds = 0; // wait before the first retry; doubled for each further one

        // maxAttempts raised to 1, a negative or not-a-number base delay set to 0.
        static Policy make(int maxAttempts, double baseDelaySeconds);
        friend bool operator==(const Policy&, const Policy&) = default;
    };

    // Waits `seconds` or throws (OperationCancelled when `cancel` fires).
    using Sleep = std::function<void(double seconds, const CancellationToken& cancel)>;

    // The longest wait a server's Retry-After can ask for, in seconds.
    static constexpr double maxRetryAfterSeconds = 60;

    RetryingHTTPClient(std::shared_ptr<const HTTPClient> inner, Policy policy, Sleep sleep);

    // At most policy.maxAttempts requests. A retryable status before the last attempt is
    // logged ("HTTP <status> — Retry n/max nach Backoff") and waited out; on the last
    // attempt it is returned like any other response. A transport error or failed wait
    // before the last attempt is logged ("HTTP transport error — Retry n/max: <error>")
    // and waited out without the hint; the last one is thrown unchanged, as is a failing
    // wait after a transport error.
    HTTPResponse data(const HTTPRequest& request, const CancellationToken& cancel) const override;

    // 408, 429, 500, 502, 503, 504 and 529.
    static const std::set<int>& retryableStatusCodes();

    // The wait after failed attempt `attempt` (counted from 1): a Retry-After above 0,
    // capped at maxRetryAfterSeconds; else baseDelaySeconds × 2^(attempt − 1) for
    // attempts 1...64; else 0.
    static double backoffDelay(int attempt, std::optional<double> retryAfter, double baseDelaySeconds);

    // A Retry-After value in seconds when the whole field is a finite decimal number
    // ("120", "2.5", "-1"); nothing for blanks around it, an HTTP date or other text.
    static std::optional<double> retryAfterSeconds(std::string_view fieldValue);

    // A Sleep over the Platform's cancellable sleep.
    static Sleep cancellableSleep();

    const Policy& policy() const { return policy_; }

private:
    std::shared_ptr<const HTTPClient> inner_;
    Policy policy_;
    Sleep sleep_;
};

} // namespace ledra
