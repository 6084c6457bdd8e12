#pragma once

#include <functional>
#include <optional>
#include <string_view>

// The one place through which the language-model layer writes diagnostic lines.
// The host program may replace the sink; by default lines go to the system log
// under the subsystem "sarvo.ai" and the category "SarvoAI".
namespace ledra::SarvoAILog {

enum class Level { info, error };

// "INFO" or "ERROR".
std::string_view text(Level level);
// The level of exactly "INFO" or "ERROR"; nothing for any other text.
std::optional<Level> levelFromText(std::string_view text);

using Sink = std::function<void(Level level, std::string_view message)>;

// Writes the message unchanged to the system log under "sarvo.ai" / "SarvoAI".
void defaultSink(Level level, std::string_view message);

// Replaces the sink (an empty one drops every line); safe while other threads log.
void setSink(Sink sink);
// The current sink.
Sink sink();

// Hand the message unchanged to the current sink, on the caller's thread.
void info(std::string_view message);
void error(std::string_view message);

} // namespace ledra::SarvoAILog
