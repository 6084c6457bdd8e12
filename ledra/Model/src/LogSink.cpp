/*
 * Wraps the system log in a SystemLogger of two callbacks and builds log sinks on top of it.
 * osLogSink drops messages whose priority is masked out and writes the rest as
 * "subsystem[category]: message". makeAILogSink captures one such logger in the sink it returns.
 */
#include "LedraModel/LogSink.h"

#include <syslog.h>

namespace ledra::app {

SystemLogger SystemLogger::make(std::string subsystem, std::string category) {
    SystemLogger logger{.subsystem = std::move(subsystem), .category = std::move(category)};
    // setlogmask(0) reads the current mask without changing it, so a priority counts as enabled
    // while its bit is set.
    logger.isEnabled = [](int priority) { return (setlogmask(0) & LOG_MASK(priority)) != 0; };
    // The system log, or standard error where it cannot be reached.
    logger.write = [](int priority, const char* /*format: always "%s"*/, const char* argument) {
        writeSystemLog(priority == LOG_ERR ? LogLevel::error : LogLevel::info, argument);
    };
    return logger;
}

void osLogSink(LogLevel level, std::string_view message, const SystemLogger& logger) {
    // Only the error level maps to LOG_ERR; every other level is logged as LOG_INFO. A logger
    // without isEnabled logs nothing.
    const int priority = level == LogLevel::error ? LOG_ERR : LOG_INFO;
    if (!logger.isEnabled || !logger.isEnabled(priority)) {
        return;
    }
    const std::string entry = logger.subsystem + "[" + logger.category + "]: " + std::string(message);
    if (logger.write) {
        logger.write(priority, "%s", entry.c_str());
    }
}

std::function<void(LogLevel, std::string_view)> makeAILogSink() {
    const SystemLogger logger = SystemLogger::make("sarvo.ledra", "SarvoAI");
    return [logger](LogLevel level, std::string_view message) { osLogSink(level, message, logger); };
}

} // namespace ledra::app
