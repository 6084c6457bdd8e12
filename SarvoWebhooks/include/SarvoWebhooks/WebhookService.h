// Delivers webhook events: one stored delivery per subscribed active
// configuration, posted as a signed JSON envelope, retried with exponential
// back-off by a periodic retry loop.
//
// Threading: the service's state (the in-flight delivery ids and the retry loop)
// lives on its own serial executor; every public operation may be called from any
// thread. trigger() and processDueDeliveries() block the calling thread while the
// store works; attempts run on a bounded pool of worker threads and send through
// the transport there. The destructor stops the retry loop, cancels running
// attempts and waits for them; it must not run on a thread of the service.
#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Executor.h"
#include "Platform/HttpClient.h"
#include "Platform/Time.h"
#include "SarvoWebhooks/WebhookModels.h"
#include "SarvoWebhooks/WebhookStore.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ledra {

// Sends one webhook request and returns the answer; throws http::HttpError (or
// another exception) when there is none. The request carries its cancellation.
using WebhookTransport = std::function<http::Response(const http::Request&)>;

struct WebhookServiceOptions {
    std::shared_ptr<const Clock> clock{}; // empty: the system clock
    WebhookTransport transport{};         // empty: WebhookService::defaultTransport()
    SleepFunction sleep{};                // the wait between retry passes; empty: sleepFor
    std::size_t maxConcurrentAttempts = 8;
};

class WebhookService {
public:
    // A delivery still "pending" this long after its creation is due.
    static constexpr double stalePendingAge = 120.0;
    // The retry loop prunes finished deliveries older than this when it starts.
    static constexpr std::int64_t pruneAgeDays = 30;

    explicit WebhookService(WebhookStore store, WebhookServiceOptions options = {});
    ~WebhookService();
    WebhookService(const WebhookService&) = delete;
    WebhookService& operator=(const WebhookService&) = delete;

    // Stores one "pending" delivery per active configuration subscribed to the
    // event and launches its attempt; returns once all are stored and launched.
    // Never fails: problems are logged.
    void trigger(std::string_view event, const nlohmann::json& data);

    // Starts the retry loop (prune, then a pass every `interval`); does nothing
    // while a loop runs.
    void startRetryProcessor(std::chrono::duration<double> interval);
    // Cancels the loop: a running pass abandons its attempts, a wait ends at once.
    // Returns without waiting for the loop to end.
    void stopRetryProcessor();

    // One pass: attempts every due delivery not in flight (deliveries of an
    // inactive or missing configuration are marked "failed") and returns when all
    // are finished. Never fails: problems are logged.
    void processDueDeliveries(TimePoint now);

    // Blocks until no attempt is queued or running (triggered attempts included).
    void waitForAttempts();

    // The JSON body: compact, keys sorted at every level ("data", "event",
    // "timestamp"), `now` as "yyyy-MM-ddTHH:mm:ssZ". Throws nlohmann::json's error
    // for a payload that cannot be written (text that is not UTF-8).
    static std::string envelope(std::string_view event, const nlohmann::json& data, TimePoint now);
    // POST to the configuration's url with "Content-Type", "User-Agent", the
    // timeout (timeoutMs, or 30 s below 1), the signature when a secret is set and
    // the payload as body. Throws WebhookDeliveryError::invalidURL for an address
    // that does not parse or is refused by the target check.
    static http::Request makeRequest(const WebhookConfig& config, const std::string& payload);
    // "sha256=" and the 64 lowercase hex digits of HMAC-SHA256(secret, payload).
    static std::string hmacSignature(std::string_view payload, std::string_view secret);
    // min(60 * 2^max(n, 1), 3600) seconds.
    static double retryDelay(std::int64_t attempt);
    // See WebhookTargetCheck::isPubliclyRoutableHTTPS.
    static bool isPubliclyRoutableHTTPS(std::string_view url);

    // Posts an unsigned test envelope and returns the HTTP status, whatever it is.
    // Throws WebhookDeliveryError::invalidURL (no request sent), networkError("no
    // HTTP response"), or the transport's own error. Nothing is stored or logged.
    static std::int64_t sendTestRequest(std::string_view url, const std::string& payloadJSON, double timeoutSeconds,
                                        const WebhookTransport& transport = {});

    // The webhook transport over `client`: redirects followed by our own loop,
    // every hop put to the target check (a refused hop returns its 3xx).
    static WebhookTransport httpTransport(std::shared_ptr<const http::HttpClient> client);
    // httpTransport() over the process's one webhook client, created on first use,
    // whose address policy refuses local addresses (WebhookTargetCheck::isPublicAddress).
    static WebhookTransport defaultTransport();

private:
    void perform(const WebhookDelivery& delivery, const WebhookConfig& config, const CancellationToken& token);
    void runAttempt(const WebhookDelivery& delivery, const WebhookConfig& config, const CancellationToken& token);
    void processDueDeliveries(TimePoint now, const CancellationToken& token);
    void retryLoop(std::chrono::nanoseconds interval, const CancellationToken& token);
    void launch(std::function<void()> job);
    TimePoint now() const;

    WebhookStore store_;
    std::shared_ptr<const Clock> clock_;
    WebhookTransport transport_;
    SleepFunction sleep_;
    CancellationSource shutdown_;

    // Touched only on executor_.
    std::set<std::string> inFlightDeliveryIds_;
    std::optional<std::jthread> retryTask_;
    std::vector<std::jthread> stoppedRetryTasks_;

    // Counts queued and running attempts (for waitForAttempts).
    std::mutex attemptsMutex_;
    std::condition_variable attemptsDone_;
    std::size_t attemptsOpen_ = 0;

    // Destroyed in reverse order: the pool (whose jobs use the executor) goes first.
    SerialExecutor executor_;
    WorkerPool attempts_;
};

} // namespace ledra
