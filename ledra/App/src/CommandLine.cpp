#include "App/CommandLine.h"

#include <cstdio>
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
constexpr std::string_view qtOptionsWithoutValue[] = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "ncols", "cmap",
};
constexpr std::string_view qtOptionsWithInlineValue[] = {"style=", "stylesheet=", "qmljsdebugger="};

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

Without an argument it opens the main window. With a link ledra://invoice?id=ID
the invoice list opens that invoice. When Ledra runs already for this user, the
link is handed to the running program and this start ends.

Options:
  -h, --help       show this text and end
  -v, --version    show the version and end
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
  QTWEBENGINE_DISABLE_SANDBOX=1
                   needed when run as root: Qt WebEngine, which prints the PDFs,
                   cannot start its sandbox then
)";
}

std::string versionText() { return std::string("ledra ") + LEDRA_VERSION + "\n"; }

std::optional<int> answerCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--webEngineArgs") break;
        if (argument == "--help" || argument == "-h") {
            std::fputs(usageText().c_str(), stdout);
            return 0;
        }
        if (argument == "--version" || argument == "-v") {
            std::fputs(versionText().c_str(), stdout);
            return 0;
        }
        if (argument.size() < 2 || argument[0] != '-') continue; // a link (or a lone "-")
        std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        if (contains(qtOptionsWithValue, name)) {
            ++i;
            continue;
        }
        if (contains(qtOptionsWithoutValue, name) || hasInlineValue(name)) continue;
        std::fprintf(stderr, "ledra: unknown option %s\n\n%s", argv[i], usageText().c_str());
        return 2;
    }
    return std::nullopt;
}

} // namespace ledra::app
