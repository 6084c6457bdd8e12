/*
 * Reads the program's arguments before Qt starts and decides whether the program runs, ends, or
 * refuses. readCommandLine answers --help and --version at once and accepts Qt's own options,
 * skipping their values. It collects every argument of the ledra: scheme as a link and refuses
 * anything else with exit status 2. From the arguments it keeps only the platform and whether
 * -display was given. platformName, displayOptions and missingDisplayText use those two values,
 * and QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY, to report a missing display as a message.
 */
#include "App/CommandLine.h"

#include "App/AppTexts.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifndef LEDRA_VERSION
#error "LEDRA_VERSION is set by ledra/App/CMakeLists.txt from the project's version"
#endif

namespace ledra::app {

namespace {

// Qt's own options (QGuiApplication, QApplication and the xcb platform), without their
// leading "-"; Qt accepts them with "-" or "--".
constexpr std::string_view qtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "display", "name", "title", "geometry", "style", "stylesheet", "session", "visual",
};
// These options stand alone: only the option itself is skipped, and the next argument is read on
// its own.
constexpr std::string_view qtOptionsWithoutValue[] = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "ncols", "cmap",
};
// Matched as prefixes, because the value follows the "=": "-style=fusion" gives the name
// "style=fusion", which starts with "style=".
constexpr std::string_view qtOptionsWithInlineValue[] = {"style=", "stylesheet=", "qmljsdebugger="};

// A plain linear search, which needs an exact match; the lists hold a few names each.
template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
    for (std::string_view entry : list)
        if (entry == name) return true;
    return false;
}

bool hasInlineValue(std::string_view name) {
    for (std::string_view prefix : qtOptionsWithInlineValue)
        if (name.starts_with(prefix)) return true;
    return false;
}

} // namespace

std::string usageText() {
    return R"(Usage: ledra [ledra://invoice?id=ID]
  or:  ledra --help | --version

Ledra writes invoices for freelancers in Germany: it turns billable time into draft
invoices, finalises them with consecutive numbers, writes the e-invoice (ZUGFeRD/
Factur-X, XRechnung) and archives final documents.

Without an argument it opens the main window. A link ledra://invoice?id=ID opens
that invoice only while the invoice list is shown; on any other screen the link
brings the window to the front and opens nothing. When Ledra runs already for this
user, the link is handed to the running program and this start ends. Any other
argument is refused.

Options:
  -h, --help       show this text and end
  -v, --version    show the version and end
  --               end of the options: only links follow
Qt's own options (-platform NAME, -display DISPLAY, -style NAME, -reverse, ...)
are accepted as well.

Environment:
  XDG_DATA_HOME    folder of the program's data (default ~/.local/share): the
                   invoice database ledra/ledra.sqlite and the user's templates
                   in ledra/Templates
  XDG_CONFIG_HOME  folder of the settings (default ~/.config)
  SARVO_CONTAINER  the suite container with customers, time and recaps (default
                   $XDG_DATA_HOME/QF7KX3ZMW8.sarvo)
  XDG_RUNTIME_DIR  folder of the socket that keeps one running program per user
                   (an absolute path; a relative one is ignored)
  DISPLAY          the X11 display the window opens on
  WAYLAND_DISPLAY  the Wayland display the window opens on; without either
                   display Ledra says so and ends
  QTWEBENGINE_DISABLE_SANDBOX  set to 1 when run as root: Qt WebEngine, which
                               prints the PDFs, cannot start its sandbox then

Exit status: 0 when the program ends or has handed its link to the running one,
1 when it cannot start (no display, no answer from the running program), 2 for
an argument it does not know.
)";
}

std::string versionText() { return std::string("ledra ") + LEDRA_VERSION + "\n"; }

namespace {

// Whether the argument is a link of the program's scheme (a URL scheme is compared
// without regard to letter case; the link handler decides what it opens).
bool isLink(std::string_view argument) {
    constexpr std::string_view scheme = "ledra:";
    // Guards the loop against reading past a shorter argument.
    if (argument.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = argument[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

// Prints the complaint, a blank line and the full usage text to stderr, and returns 2, the exit
// status for an unknown argument.
int refuse(const QString& complaint) {
    std::fprintf(stderr, "%s\n\n%s", complaint.toUtf8().constData(), usageText().c_str());
    return 2;
}

} // namespace

// Walks the arguments in order and stops at the first help, version or refused argument, so
// arguments after it are never checked.
CommandLineAnswer readCommandLine(int argc, const char* const* argv) {
    CommandLineAnswer answer;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // Everything from this argument on is neither checked nor refused.
        if (argument == "--webEngineArgs") break;
        // A lone "-" is shorter than 2, so it goes to the link check and is refused there. After
        // "--", even "-x" is taken as a would-be link.
        if (!optionsEnded && argument.size() >= 2 && argument[0] == '-') {
            if (argument == "--") {
                optionsEnded = true;
                continue;
            }
            if (argument == "--help" || argument == "-h") {
                std::fputs(usageText().c_str(), stdout);
                answer.exitStatus = 0;
                return answer;
            }
            if (argument == "--version" || argument == "-v") {
                std::fputs(versionText().c_str(), stdout);
                answer.exitStatus = 0;
                return answer;
            }
            // One or two leading dashes are dropped: "-platform" and "--platform" both give
            // "platform", while "---platform" gives "-platform", which matches nothing.
            const std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
            if (contains(qtOptionsWithValue, name)) {
                // The value is taken only if one follows. For a last argument, the ++i below still
                // ends the loop, so the option is accepted without a value.
                if (i + 1 < argc) {
                    if (name == "platform") answer.commandLine.platform = argv[i + 1];
                    if (name == "display") answer.commandLine.displayGiven = true;
                }
                ++i;
                continue;
            }
            if (contains(qtOptionsWithoutValue, name) || hasInlineValue(name)) continue;
            // argv is in the locale's encoding, hence fromLocal8Bit for the message.
            answer.exitStatus = refuse(AppTexts::unknownOption(QString::fromLocal8Bit(argv[i])));
            return answer;
        }
        if (!isLink(argument)) {
            answer.exitStatus = refuse(AppTexts::notALink(QString::fromLocal8Bit(argv[i])));
            return answer;
        }
        // The link is kept as typed; only its scheme has been checked here.
        answer.commandLine.links.emplace_back(argument);
    }
    return answer;
}

// The -platform value wins over QT_QPA_PLATFORM. Anything after ';' and then ':' is cut, so
// "xcb:opt" gives "xcb" and "wayland;xcb" gives "wayland".
std::string platformName(const CommandLine& commandLine) {
    const char* variable = std::getenv("QT_QPA_PLATFORM");
    std::string platform = !commandLine.platform.empty() ? commandLine.platform : std::string(variable ? variable : "");
    platform = platform.substr(0, platform.find(';'));
    return platform.substr(0, platform.find(':'));
}

// A lighter scan than readCommandLine: it refuses nothing and only looks at the exact spellings
// "-platform", "--platform", "-display" and "--display". The i + 1 < argc bound ignores such an
// option when it comes last.
CommandLine displayOptions(int argc, const char* const* argv) {
    CommandLine commandLine;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--" || argument == "--webEngineArgs") break;
        if (argument == "-platform" || argument == "--platform") commandLine.platform = argv[i + 1];
        if (argument == "-display" || argument == "--display") commandLine.displayGiven = true;
    }
    return commandLine;
}

// Returns an empty string when a display seems available, else the message. xcb with neither
// -display nor DISPLAY gives displayNotSet. No platform at all, with no DISPLAY and no
// WAYLAND_DISPLAY, gives noDisplayNamed. Any other named platform is not checked.
std::string missingDisplayText(const CommandLine& commandLine, std::string_view program) {
    const auto environment = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    // The explicit length is used because a string_view need not end in a null byte.
    const QString name = QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size()));
    const std::string platform = platformName(commandLine);
    const bool display = commandLine.displayGiven || !environment("DISPLAY").empty();
    if (platform == "xcb" && !display) return AppTexts::displayNotSet(name).toUtf8().toStdString();
    if (platform.empty() && !display && environment("WAYLAND_DISPLAY").empty())
        return AppTexts::noDisplayNamed(name).toUtf8().toStdString();
    return {};
}

} // namespace ledra::app
