/*
 * Routes this module's log messages through one replaceable handler, held as a shared pointer
 * behind a mutex and writing to the "sarvo.webhooks" Log channel by default. Callers copy the
 * pointer under the lock and call the handler after releasing it, so a handler swapped in
 * meanwhile never destroys one that is still running.
 */
#include "SarvoWebhooks/SarvoWebhooksLog.h"

#include "Platform/Log.h"

#include <memory>
#include <mutex>

namespace ledra::SarvoWebhooksLog {

namespace {

struct HandlerState {
    std::mutex mutex;
    std::shared_ptr<const Handler> handler = std::make_shared<const Handler>(defaultSink);
};

HandlerState& state() {
    static HandlerState instance;
    return instance;
}

// Returning a copy of the pointer lets info() and error() run the handler without holding the
// mutex.
std::shared_ptr<const Handler> current() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.handler;
}

} // namespace

std::string_view text(Level level) { return level == Level::error ? "ERROR" : "INFO"; }

std::optional<Level> levelFromText(std::string_view text) {
    if (text == "INFO") return Level::info;
    if (text == "ERROR") return Level::error;
    return std::nullopt;
}

Handler handler() { return *current(); }

void setHandler(Handler replacement) {
    // An empty replacement restores defaultSink; the new handler is built before locking, so the
    // lock covers only the swap.
    auto next = std::make_shared<const Handler>(replacement ? std::move(replacement) : Handler(defaultSink));
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.handler = std::move(next);
}

void defaultSink(Level level, std::string_view message) {
    // Created once, on first use; ledra::Log is safe from any thread.
    static const Log channel("sarvo.webhooks", "SarvoWebhooks");
    if (level == Level::error) {
        channel.error(message);
    } else {
        channel.info(message);
    }
}

void info(std::string_view message) { (*current())(Level::info, message); }

void error(std::string_view message) { (*current())(Level::error, message); }

} // namespace ledra::SarvoWebhooksLog
