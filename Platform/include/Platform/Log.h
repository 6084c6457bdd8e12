#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ledra {

enum class LogLevel { info, error };

using LogSink = std::function<void(LogLevel level, std::string_view subsystem, std::string_view category,
                                   std::string_view message)>;

// A small log facade with a subsystem and a category. The default sink writes to
// syslog(3) ("subsystem[category]: message" at LOG_INFO or LOG_ERR); programs and
// tests can replace it. setSink/resetSink are safe while other threads log.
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

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace ledra
