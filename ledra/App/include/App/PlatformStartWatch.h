// Qt's messages while its platform starts, for `ledra` and the developer tools that show
// its screens. GUI thread only, around the construction of the application object.
#pragma once

#include <string>

namespace ledra::app {

// When the platform cannot start, Qt ends the process through qFatal (abort, exit 134)
// after English lines about plugins; while a watch exists, that becomes one German
// sentence naming `program` and exit status 1. The lines are held back until the watch
// ends (the platform runs), and then passed on as they came. One watch at a time.
class PlatformStartWatch {
public:
    // platform: the plugin Qt starts (platformName), empty for Qt's default.
    explicit PlatformStartWatch(std::string platform, std::string program = "ledra");
    ~PlatformStartWatch();
    PlatformStartWatch(const PlatformStartWatch&) = delete;
    PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;
};

} // namespace ledra::app
