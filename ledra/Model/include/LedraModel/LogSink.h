// The sink that routes the AI layer's log to the system log (syslog) under the
// program's own subsystem "sarvo.ledra" and category "SarvoAI".
#pragma once

#include "Platform/Log.h"

#include <functional>
#include <string>
#include <string_view>

namespace ledra::app {

// A system-log handle: subsystem, category, and the two system calls it uses
// (replaceable in tests). Never changed once made; safe to use from any thread.
struct SystemLogger {
    std::string subsystem;
    std::string category;
    // Whether a syslog priority is enabled; default: the process's setlogmask.
    std::function<bool(int priority)> isEnabled{};
    // Writes one entry with a printf format and one text argument; default: the system
    // log through writeSystemLog (standard error where there is none).
    std::function<void(int priority, const char* format, const char* argument)> write{};

    static SystemLogger make(std::string subsystem, std::string category);
};

// Writes one AI-layer message: error -> LOG_ERR, info -> LOG_INFO; a disabled level
// returns at once without formatting; the message is the argument of "%s", never the
// format, so percent signs are written literally.
void osLogSink(LogLevel level, std::string_view message, const SystemLogger& logger);

// The AI layer's sink over osLogSink with subsystem "sarvo.ledra", category "SarvoAI".
std::function<void(LogLevel, std::string_view)> makeAILogSink();

} // namespace ledra::app
