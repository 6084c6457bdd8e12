#include "Platform/Log.h"

#include <syslog.h>

#include <memory>
#include <mutex>

namespace ledra {

namespace {

void syslogSink(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message) {
    ::syslog(level == LogLevel::error ? LOG_ERR : LOG_INFO, "%.*s[%.*s]: %.*s", static_cast<int>(subsystem.size()),
             subsystem.data(), static_cast<int>(category.size()), category.data(), static_cast<int>(message.size()),
             message.data());
}

// The sink is replaced as a whole, so a message in flight keeps the sink it started with.
struct SinkState {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink = std::make_shared<const LogSink>(syslogSink);
};

// Built on first use, so logging from static initialisers of other files works.
SinkState& sinkState() {
    static SinkState state;
    return state;
}

std::shared_ptr<const LogSink> sink() {
    auto& state = sinkState();
    std::lock_guard lock(state.mutex);
    return state.sink;
}

void write(LogLevel level, const std::string& subsystem, const std::string& category, std::string_view message) {
    auto target = sink();
    if (*target) {
        (*target)(level, subsystem, category, message);
    }
}

} // namespace

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Log::info(std::string_view message) const { write(LogLevel::info, subsystem_, category_, message); }

void Log::error(std::string_view message) const { write(LogLevel::error, subsystem_, category_, message); }

void Log::setSink(LogSink newSink) {
    auto replacement = std::make_shared<const LogSink>(std::move(newSink));
    auto& state = sinkState();
    std::lock_guard lock(state.mutex);
    state.sink = std::move(replacement);
}

void Log::resetSink() { setSink(syslogSink); }

} // namespace ledra
