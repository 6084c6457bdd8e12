/*
 * Routes log messages to a replaceable sink, by default a platform Log built once with the names
 * sarvo.ai and SarvoAI. The sink is held in a mutex-guarded shared_ptr; write copies the pointer
 * under the lock and calls the sink unlocked, so a sink can call setSink without deadlock while a
 * swap leaves calls in flight on the old sink.
 */
#include "SarvoAI/SarvoAILog.h"

#include "Platform/Log.h"

#include <memory>
#include <mutex>

namespace ledra::SarvoAILog {

namespace {

struct SinkState {
    std::mutex mutex;
    std::shared_ptr<const Sink> sink = std::make_shared<const Sink>(defaultSink);
};

SinkState& sinkState() {
    static SinkState state;
    return state;
}

void write(Level level, std::string_view message) {
    std::shared_ptr<const Sink> target;
    {
        auto& state = sinkState();
        std::lock_guard lock(state.mutex);
        target = state.sink;
    }
    // An empty sink, as set by setSink({}), silently drops messages instead of throwing
    // bad_function_call.
    if (*target) {
        (*target)(level, message);
    }
}

} // namespace

// Any level other than error renders as INFO.
std::string_view text(Level level) { return level == Level::error ? "ERROR" : "INFO"; }

std::optional<Level> levelFromText(std::string_view text) {
    if (text == "INFO") {
        return Level::info;
    }
    if (text == "ERROR") {
        return Level::error;
    }
    return std::nullopt;
}

void defaultSink(Level level, std::string_view message) {
    static const Log log("sarvo.ai", "SarvoAI");
    if (level == Level::error) {
        log.error(message);
    } else {
        log.info(message);
    }
}

void setSink(Sink sink) {
    auto replacement = std::make_shared<const Sink>(std::move(sink));
    auto& state = sinkState();
    std::lock_guard lock(state.mutex);
    state.sink = std::move(replacement);
}

Sink sink() {
    auto& state = sinkState();
    std::lock_guard lock(state.mutex);
    return *state.sink;
}

void info(std::string_view message) { write(Level::info, message); }

void error(std::string_view message) { write(Level::error, message); }

} // namespace ledra::SarvoAILog
