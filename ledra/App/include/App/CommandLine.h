// The program's own command-line options, answered on the terminal before Qt starts,
// so that neither a display nor a running instance is needed for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra::app {

// The usage text of `ledra --help`: the arguments, the options and the environment.
std::string usageText();

// "ledra " followed by the project's version and a line break.
std::string versionText();

// What a command line that the program runs with asks for.
struct CommandLine {
    // The links, in their order (arguments of the form ledra:…).
    std::vector<std::string> links;
    // The value of Qt's -platform option; empty when it is not given.
    std::string platform;
    // Whether Qt's -display option is given.
    bool displayGiven = false;
};

// Reads the arguments (argv[0] is the program). --help or -h prints the usage on
// standard output and gives 0, --version or -v prints the version and gives 0. Every
// other argument must be one of Qt's own options (-platform NAME, -style NAME, …), "--"
// (the end of the options) or a ledra: link; anything else prints a complaint and the
// usage on standard error and gives 2. Everything after --webEngineArgs belongs to Qt
// WebEngine and is not looked at. Otherwise the command line the program runs with.
struct CommandLineAnswer {
    std::optional<int> exitStatus;
    CommandLine commandLine;
};
CommandLineAnswer readCommandLine(int argc, const char* const* argv);

// The name of the platform plugin Qt starts: -platform, else $QT_QPA_PLATFORM; the
// first of a list "a;b", without the plugin's arguments "name:key=value". Empty: Qt's
// default.
std::string platformName(const CommandLine& commandLine);

// Only Qt's -platform NAME and -display DISPLAY of a command line whose other arguments
// belong to someone else (a developer tool's own options).
CommandLine displayOptions(int argc, const char* const* argv);

// The German complaint of `program` (with its line break) when the platform that Qt
// will start needs a display and the environment names none: the X11 platform without
// DISPLAY (nor -display), or Qt's default platform without DISPLAY and WAYLAND_DISPLAY.
// Empty when a display is named or the platform needs none (offscreen, minimal, …);
// whether the named display answers is only known once Qt tries it (PlatformStartWatch).
std::string missingDisplayText(const CommandLine& commandLine, std::string_view program = "ledra");

} // namespace ledra::app
