// The webhook subsystem's log facade: two levels and one replaceable sink. The
// default sink writes through the Platform log (syslog) under the subsystem
// "sarvo.webhooks" and the category "SarvoWebhooks". Messages go on unchanged: no
// time stamp, level prefix or line break is added. Safe from any thread, also
// while the handler is replaced.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace ledra::SarvoWebhooksLog {

enum class Level { info, error };

// "INFO", "ERROR".
std::string_view text(Level level);
// Exact, case-sensitive; any other text gives nullopt.
std::optional<Level> levelFromText(std::string_view text);

using Handler = std::function<void(Level level, std::string_view message)>;

// The current sink. Replacing it redirects every later message; an empty handler
// restores the default sink.
Handler handler();
void setHandler(Handler handler);
void defaultSink(Level level, std::string_view message);

void info(std::string_view message);
void error(std::string_view message);

} // namespace ledra::SarvoWebhooksLog
