#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ledra {

enum class LogLevel { info, error };

using LogSink = std::function<void(LogLevel level, std::string_view subsystem, std::string_view category,
                                   std::string_view message)>;

// Sends one entry to the system log's socket at `socketPath` as syslog(3) does
// ("<priority>ident[pid]: text", facility user, LOG_ERR or LOG_INFO). When the socket
// cannot be reached (no syslog daemon, as in containers), writes "ident[pid]: text" and
// a line feed to standard error instead, so no failure goes unseen. True when the
// system log took the entry. Safe from any thread.
bool writeSystemLog(LogLevel level, std::string_view text, const std::string& socketPath = "/dev/log");

// A small log facade with a subsystem and a category. The default sink writes
// "subsystem[category]: message" with writeSystemLog (the system log, else standard
// error); programs and tests can replace it. setSink/resetSink are safe while other
// threads log.
class Log {
public:
    Log(std::string subsystem, std::string category);

    void info(std::string_view message) const;
    void error(std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // An empty LogSink discards messages.
    static void setSink(LogSink sink);
    static void resetSink();
    // The default sink, over the system log at `socketPath`.
    static LogSink systemLogSink(const std::string& socketPath = "/dev/log");

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace ledra
