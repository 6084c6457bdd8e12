/*
 * Sends each log message through one replaceable sink, a function taking level, subsystem,
 * category and message. The default sink joins subsystem, category and message and passes the
 * result to writeSystemLog, which frames it as a syslog record ("<priority>name[pid]: text") on a
 * Unix socket and falls back to standard error. The sink lives in a shared pointer guarded by a
 * mutex: writers copy the pointer under the lock and call it after releasing it, so setSink may
 * swap sinks while other threads are logging.
 */
#include "Platform/Log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace ledra {

namespace {

// Gives the "name[pid]: " prefix, for example "app[1234]: ".
std::string ident() { return std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + "]: "; }

// Sends the datagram (or stream record) to the socket; false when it cannot be reached.
bool sendToSocket(const std::string& socketPath, const std::string& entry) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its closing NUL, so a path as long as the array is refused.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // The datagram socket is tried first; connecting one to a stream socket fails with EPROTOTYPE,
    // and only that failure leads to the stream attempt.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        bool sent = false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // A stream socket needs the record's end; a datagram is one record.
            const std::string record = type == SOCK_STREAM ? entry + std::string(1, '\0') : entry;
            sent = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(record.size());
        }
        // Read before close, which may itself set errno.
        const bool wrongType = errno == EPROTOTYPE;
        ::close(fd);
        if (sent) {
            return true;
        }
        if (!wrongType) {
            return false;
        }
    }
    return false;
}

} // namespace

bool writeSystemLog(LogLevel level, std::string_view text, const std::string& socketPath) {
    // With the standard values, an error gives 8|3 = 11 ("<11>") and info gives 8|6 = 14.
    const int priority = LOG_USER | (level == LogLevel::error ? LOG_ERR : LOG_INFO);
    const std::string line = ident() + std::string(text);
    if (sendToSocket(socketPath, "<" + std::to_string(priority) + ">" + line)) {
        return true;
    }
    // The fallback line carries no priority prefix, and the false result tells the caller the
    // socket was not reached.
    const std::string out = line + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, out.data(), out.size());
    return false;
}

LogSink Log::systemLogSink(const std::string& socketPath) {
    return
        [socketPath](LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message) {
            writeSystemLog(level, std::string(subsystem) + "[" + std::string(category) + "]: " + std::string(message),
                           socketPath);
        };
}

namespace {

// The sink is replaced as a whole, so a message in flight keeps the sink it started with.
struct SinkState {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink = std::make_shared<const LogSink>(Log::systemLogSink());
};

// Built on first use, so logging from static initialisers of other files works.
SinkState& sinkState() {
    static SinkState state;
    return state;
}

std::shared_ptr<const LogSink> sink() {
    auto& state = sinkState();
    // The lock covers only the pointer copy; the sink runs unlocked, so a sink that logs or calls
    // setSink cannot deadlock here.
    std::lock_guard lock(state.mutex);
    return state.sink;
}

void write(LogLevel level, const std::string& subsystem, const std::string& category, std::string_view message) {
    auto target = sink();
    // An empty function passed to setSink silences logging instead of throwing.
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
    // Built before locking, so the allocation stays outside the critical section.
    auto replacement = std::make_shared<const LogSink>(std::move(newSink));
    auto& state = sinkState();
    std::lock_guard lock(state.mutex);
    state.sink = std::move(replacement);
}

void Log::resetSink() { setSink(systemLogSink()); }

} // namespace ledra
