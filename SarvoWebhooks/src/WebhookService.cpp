/*
 * Implements webhook delivery. trigger() stores a pending row for each subscribed active
 * configuration and hands its attempt to the worker pool, while the retry loop runs passes that
 * reattempt due rows. Each attempt goes through perform(), which claims the delivery id in
 * inFlightDeliveryIds_ on the serial executor so one row is never attempted twice at once. It then
 * calls runAttempt(), which sends through the transport and writes the outcome back. attemptsOpen_
 * counts every launched job so waitForAttempts() and the destructor can wait, and shutdown_
 * cancels queued and running work.
 */
#include "SarvoWebhooks/WebhookService.h"

#include "Platform/Crypto.h"
#include "SarvoWebhooks/SarvoWebhooksLog.h"
#include "SarvoWebhooks/WebhookTargetCheck.h"

#include <cmath>
#include <exception>

namespace ledra {

namespace {

constexpr const char* userAgent = "SarvoWebhooks/1.0";

std::string describe(const std::exception& error) { return error.what(); }

// The children of one retry pass; the pass waits until every child is done.
struct ChildCount {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t open = 0;
};

} // namespace

WebhookService::WebhookService(WebhookStore store, WebhookServiceOptions options)
    : store_(std::move(store)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<const SystemClock>()),
      // The default client (and with it curl and the TLS library) is set up at the first
      // delivery, not when the service is made at program start.
      transport_(options.transport ? std::move(options.transport)
                                   : WebhookTransport([](const http::Request& request) {
                                         return defaultTransport()(request);
                                     })),
      sleep_(options.sleep ? std::move(options.sleep) : SleepFunction(sleepFor)),
      attempts_(options.maxConcurrentAttempts) {}

WebhookService::~WebhookService() {
    // Cancelling shutdown_ first makes queued triggered jobs return early and lets running passes
    // and attempts abandon their work, so the joins and the final wait below can finish.
    shutdown_.cancel();
    // The loop threads are only taken out on the executor and are joined after it returns. A
    // loop's pass calls executor_.run itself, so joining from inside the executor could wait
    // forever on a thread that is waiting for the executor.
    auto loops = executor_.run([this] {
        std::vector<std::jthread> taken = std::move(stoppedRetryTasks_);
        stoppedRetryTasks_.clear();
        if (retryTask_) {
            taken.push_back(std::move(*retryTask_));
            retryTask_.reset();
        }
        return taken;
    });
    for (auto& loop : loops) {
        loop.request_stop();
        loop.join();
    }
    // Triggered attempts belong to no loop, so they are waited for separately; the pool and
    // executor members are destroyed only after this.
    waitForAttempts();
}

TimePoint WebhookService::now() const { return clock_->now(); }

void WebhookService::launch(std::function<void()> job) {
    {
        std::lock_guard lock(attemptsMutex_);
        ++attemptsOpen_;
    }
    attempts_.post([this, job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& error) {
            SarvoWebhooksLog::error("Webhook: attempt failed unexpectedly: " + describe(error));
        } catch (...) {
        }
        // Every exception is caught above, so this decrement always happens; without it,
        // waitForAttempts() and the destructor would block for ever.
        std::lock_guard lock(attemptsMutex_);
        --attemptsOpen_;
        attemptsDone_.notify_all();
    });
}

void WebhookService::waitForAttempts() {
    std::unique_lock lock(attemptsMutex_);
    attemptsDone_.wait(lock, [this] { return attemptsOpen_ == 0; });
}

// Example: two active configurations subscribed to the event give two rows, each with its own id.
// Both share one payload built once with one timestamp. A failed insert skips only that
// configuration.
void WebhookService::trigger(std::string_view event, const nlohmann::json& data) {
    const std::string eventName(event);
    std::vector<WebhookConfig> configs;
    try {
        configs = store_.activeConfigs(eventName);
    } catch (const std::exception& error) {
        SarvoWebhooksLog::error("Webhook: lookup for " + eventName + " failed: " + describe(error));
        return;
    }
    // With no subscriber, no payload is built and nothing is stored.
    if (configs.empty()) return;

    std::string payload;
    try {
        payload = envelope(eventName, data, now());
    } catch (const std::exception& error) {
        SarvoWebhooksLog::error("Webhook: payload encoding for " + eventName + " failed: " + describe(error));
        return;
    }

    for (const auto& config : configs) {
        WebhookDelivery delivery{
            .id = randomUUID(),
            .webhookId = config.id,
            .event = eventName,
            .payload = payload,
            .status = std::string(WebhookDelivery::rawValue(WebhookDelivery::Status::pending)),
            .attempts = 0,
            .responseCode = std::nullopt,
            .lastAttemptAt = std::nullopt,
            .nextRetryAt = std::nullopt,
            .createdAt = now(),
        };
        try {
            store_.insert(delivery);
        } catch (const std::exception& error) {
            SarvoWebhooksLog::error("Webhook: creating delivery for " + config.name + " failed: " + describe(error));
            continue;
        }
        launch([this, delivery = std::move(delivery), config] {
            if (shutdown_.isCancelled()) return; // stays "pending"; a later pass picks it up
            perform(delivery, config, shutdown_.token());
        });
    }
}

void WebhookService::perform(const WebhookDelivery& delivery, const WebhookConfig& config,
                             const CancellationToken& token) {
    // insert().second is false when a pass or another job already holds this id, and in that case
    // this call does nothing.
    const bool claimed = executor_.run([&] { return inFlightDeliveryIds_.insert(delivery.id).second; });
    if (!claimed) return;
    // Release erases the id on the executor when the scope ends, also when runAttempt throws. A
    // destructor must not throw, so any executor error is swallowed. It keeps a reference to
    // delivery.id, which outlives it.
    struct Release {
        WebhookService& service;
        const std::string& id;
        ~Release() {
            try {
                service.executor_.run([this] { service.inFlightDeliveryIds_.erase(id); });
            } catch (...) {
            }
        }
    } release{*this, delivery.id};
    runAttempt(delivery, config, token);
}

// Works on a copy of the stored row and writes it back once. A success sets delivered, the
// response code and lastAttemptAt without counting an attempt; only failures increment attempts.
void WebhookService::runAttempt(const WebhookDelivery& original, const WebhookConfig& config,
                                const CancellationToken& token) {
    WebhookDelivery delivery = original;
    std::optional<std::string> failure;
    try {
        http::Request request = makeRequest(config, delivery.payload);
        request.cancellation = token;
        http::Response response = transport_(request);
        if (response.status >= 200 && response.status <= 299) {
            delivery.status = WebhookDelivery::rawValue(WebhookDelivery::Status::delivered);
            delivery.responseCode = response.status;
            delivery.lastAttemptAt = now();
            SarvoWebhooksLog::info("Webhook delivered to " + config.name + " (" + std::to_string(response.status)
                                   + ")");
        } else if (response.status > 0) {
            delivery.responseCode = response.status;
            failure = WebhookDeliveryError::httpError(response.status).description();
        } else {
            failure = WebhookDeliveryError::networkError("no HTTP response").description();
        }
    } catch (const std::exception& error) {
        failure = describe(error);
    }

    if (failure) {
        const TimePoint judged = now();
        delivery.attempts += 1;
        delivery.lastAttemptAt = judged;
        // Example with retryAttempts 3: the first failure gives attempts 1 and retrying after 120
        // s, and the second gives attempts 2 after 240 s. The third gives attempts 3 and failed.
        // With retryAttempts 1 or less, the first failure is final.
        if (delivery.attempts < config.retryAttempts) {
            delivery.status = WebhookDelivery::rawValue(WebhookDelivery::Status::retrying);
            delivery.nextRetryAt = judged
                                   + std::chrono::duration_cast<TimePoint::duration>(
                                       std::chrono::duration<double>(retryDelay(delivery.attempts)));
        } else {
            delivery.status = WebhookDelivery::rawValue(WebhookDelivery::Status::failed);
        }
        SarvoWebhooksLog::error("Webhook delivery to " + config.name + " failed (attempt "
                                + std::to_string(delivery.attempts) + "/" + std::to_string(config.retryAttempts)
                                + "): " + *failure);
    }

    try {
        // update() throws RecordNotFoundError when the row is gone, for instance after its
        // configuration was deleted meanwhile. That error, like any store error, is only logged.
        store_.update(delivery);
    } catch (const std::exception& error) {
        SarvoWebhooksLog::error("Webhook: saving delivery state failed: " + describe(error));
    }
}

void WebhookService::processDueDeliveries(TimePoint at) { processDueDeliveries(at, shutdown_.token()); }

void WebhookService::processDueDeliveries(TimePoint at, const CancellationToken& outer) {
    std::vector<WebhookDelivery> due;
    try {
        due = store_.dueDeliveries(at, stalePendingAge);
    } catch (const std::exception& error) {
        SarvoWebhooksLog::error("Webhook: fetching due deliveries failed: " + describe(error));
        return;
    }
    if (due.empty()) return;

    // The pass's own token: cancelled by the loop's stop and by the service's end.
    CancellationSource pass;
    // Cancelling the pass through either callback stops children that have not started and reaches
    // running sends through the cancellation in their request.
    CancellationCallback onStop(outer, [&pass] { pass.cancel(); });
    CancellationCallback onShutdown(shutdown_.token(), [&pass] { pass.cancel(); });
    const CancellationToken token = pass.token();

    // The in-flight flags are read once on the executor; a delivery claimed after this read is
    // still caught by the claim in perform().
    const auto inFlight = executor_.run([&] {
        std::vector<bool> flags;
        for (const auto& delivery : due)
            flags.push_back(inFlightDeliveryIds_.contains(delivery.id));
        return flags;
    });

    // Each job captures children and the token by value, and the pass blocks below until every
    // launched child has decremented the count.
    auto children = std::make_shared<ChildCount>();
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (inFlight[i]) continue;
        {
            std::lock_guard lock(children->mutex);
            ++children->open;
        }
        launch([this, delivery = due[i], token, children] {
            // A child that has not started when the pass is cancelled is left for a later pass.
            if (!token.isCancelled()) {
                std::optional<WebhookConfig> config;
                try {
                    // The configuration is read anew for each child, and a read error is treated
                    // like a missing configuration.
                    config = store_.config(delivery.webhookId);
                } catch (const std::exception&) {
                    config.reset();
                }
                if (config && config->isActive) {
                    perform(delivery, *config, token);
                } else {
                    // Only the status changes, while attempts and timestamps stay as stored; a
                    // failed row is no longer due, so it is not attempted again.
                    WebhookDelivery failed = delivery;
                    failed.status = WebhookDelivery::rawValue(WebhookDelivery::Status::failed);
                    try {
                        store_.update(failed);
                    } catch (const std::exception& error) {
                        SarvoWebhooksLog::error("Webhook: marking orphaned delivery failed did not persist: "
                                                + describe(error));
                    }
                }
            }
            std::lock_guard lock(children->mutex);
            --children->open;
            children->finished.notify_all();
        });
    }
    std::unique_lock lock(children->mutex);
    // The pass returns only when every launched child has finished, which is what makes
    // processDueDeliveries() blocking.
    children->finished.wait(lock, [&] { return children->open == 0; });
}

void WebhookService::startRetryProcessor(std::chrono::duration<double> interval) {
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(interval);
    // Negative or NaN intervals fail the >= 0 test and infinity fails isfinite; both fall back to
    // 30 s. Zero is accepted.
    if (!(interval.count() >= 0) || !std::isfinite(interval.count())) wait = std::chrono::seconds(30);
    executor_.run([this, wait] {
        // Checking on the executor means two concurrent starts cannot both create a loop, and no
        // loop starts once shutdown has begun.
        if (retryTask_ || shutdown_.isCancelled()) return;
        retryTask_.emplace([this, wait](std::stop_token stop) { retryLoop(wait, CancellationToken(stop)); });
    });
}

void WebhookService::stopRetryProcessor() {
    executor_.run([this] {
        if (!retryTask_) return;
        retryTask_->request_stop();
        // The stopped thread is parked in stoppedRetryTasks_ rather than destroyed here, where a
        // jthread would join, so this returns at once. The destructor joins the parked threads.
        stoppedRetryTasks_.push_back(std::move(*retryTask_));
        retryTask_.reset();
    });
}

void WebhookService::retryLoop(std::chrono::nanoseconds interval, const CancellationToken& token) {
    try {
        // Prunes once per loop start, with the service's clock, before the first pass.
        store_.pruneDeliveries(pruneAgeDays, now());
    } catch (const std::exception&) {
        // The loop starts all the same.
    }
    while (true) {
        processDueDeliveries(now(), token);
        if (token.isCancelled()) return;
        // A stop during the wait ends the loop without another pass.
        if (!sleep_(interval, token) || token.isCancelled()) return;
    }
}

std::string WebhookService::envelope(std::string_view event, const nlohmann::json& data, TimePoint now) {
    // nlohmann::json keeps object keys sorted, and dump() without an indent writes compact text;
    // together they give the key order and form described for the envelope.
    nlohmann::json body = nlohmann::json::object();
    body["data"] = data;
    body["event"] = std::string(event);
    body["timestamp"] = formatISO8601(now);
    return body.dump();
}

http::Request WebhookService::makeRequest(const WebhookConfig& config, const std::string& payload) {
    auto url = http::parseUrl(config.url);
    if (!url || !WebhookTargetCheck::isPubliclyRoutableHTTPS(*url)) throw WebhookDeliveryError::invalidURL();
    http::Request request;
    request.method = "POST";
    // The parsed text, not config.url, goes into the request, so the address sent is the one that
    // was checked.
    request.url = url->text;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", userAgent}};
    // Example: a timeoutMs of 0 or below gives 30000 ms, while 5000 stays 5000.
    request.timeout = std::chrono::milliseconds(config.timeoutMs < 1 ? 30000 : config.timeoutMs);
    // An absent or empty secret sends no signature header.
    if (config.secret && !config.secret->empty()) {
        request.headers.push_back({"X-Webhook-Signature", hmacSignature(payload, *config.secret)});
    }
    request.body = payload;
    return request;
}

std::string WebhookService::hmacSignature(std::string_view payload, std::string_view secret) {
    return "sha256=" + hmacSha256Hex(secret, payload);
}

double WebhookService::retryDelay(std::int64_t attempt) {
    // The early return keeps the shift below from reaching the width of int64; from attempt 6 on,
    // 60*2^n exceeds 3600 anyway. Example: 0 and 1 give 120 s, 2 gives 240 s, 5 gives 1920 s.
    if (attempt >= 6) return 3600.0;
    const std::int64_t exponent = attempt < 1 ? 1 : attempt;
    return std::min(60.0 * static_cast<double>(std::int64_t{1} << exponent), 3600.0);
}

bool WebhookService::isPubliclyRoutableHTTPS(std::string_view url) {
    return WebhookTargetCheck::isPubliclyRoutableHTTPS(url);
}

std::int64_t WebhookService::sendTestRequest(std::string_view url, const std::string& payloadJSON,
                                             double timeoutSeconds, const WebhookTransport& transport) {
    auto parsed = http::parseUrl(url);
    if (!parsed || !WebhookTargetCheck::isPubliclyRoutableHTTPS(*parsed)) throw WebhookDeliveryError::invalidURL();
    http::Request request;
    request.method = "POST";
    request.url = parsed->text;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", userAgent}};
    // Example: 2.5 s gives 2500 ms. Zero, negative, NaN, infinite or 1e9 s and more fall back to
    // 30000 ms, and the upper bound keeps the product well inside llround's range.
    const bool usable = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 && timeoutSeconds < 1e9;
    request.timeout = std::chrono::milliseconds(usable ? std::llround(timeoutSeconds * 1000) : 30000);
    request.body = payloadJSON;
    // An empty transport argument falls back to the shared default client.
    http::Response response = transport ? transport(request) : defaultTransport()(request);
    if (response.status <= 0) throw WebhookDeliveryError::networkError("no HTTP response");
    return response.status;
}

WebhookTransport WebhookService::httpTransport(std::shared_ptr<const http::HttpClient> client) {
    return [client = std::move(client)](const http::Request& request) {
        // Each redirect target is put to the HTTPS and address check before it is followed.
        return client->send(request, http::RedirectRule{.allowHop = [](const http::Url& next) {
                                return WebhookTargetCheck::isPubliclyRoutableHTTPS(next);
                            }});
    };
}

WebhookTransport WebhookService::defaultTransport() {
    // A function-local static is initialised once even under concurrent first calls, so every
    // caller shares this client; only the light wrapper is rebuilt per call.
    static const auto client = std::make_shared<const http::HttpClient>(
        http::ClientOptions{.addressPolicy = WebhookTargetCheck::isPublicAddress});
    return httpTransport(client);
}

} // namespace ledra
