// `ledra --help`, `--version`, unknown options and arguments that are no links, answered
// by the real executable on the terminal without a display; Qt's own options still
// reach Qt; without a display the program says so in German.
#include "App/AppTexts.h"
#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

using ledra::testing::runShell;
using ledra::testing::shellQuoted;

namespace {

// The executable with the arguments in a bare environment: no DISPLAY, no platform.
std::string bare(const std::string& arguments) {
    return "env -i PATH=/usr/bin:/bin HOME=/nonexistent " + shellQuoted(LEDRA_EXECUTABLE) + " " + arguments;
}

TEST(CommandLineTest, HelpVersionAndUnknownOptionsAreAnsweredWithoutADisplay) {
    struct Case {
        const char* arguments;
        int status;
        const char* onStandardOutput; // what standard output holds ("" for nothing)
        const char* onStandardError;  // a part of standard error ("" for nothing)
    };
    const std::string version = std::string("ledra ") + LEDRA_VERSION + "\n";
    const Case cases[] = {
        {"--help", 0, "Usage: ledra [ledra://invoice?id=ID]", ""},
        {"-h", 0, "Usage: ledra", ""},
        {"--version", 0, version.c_str(), ""},
        {"-v", 0, version.c_str(), ""},
        {"'ledra://invoice?id=1' --version", 0, version.c_str(), ""},
        {"--frobnicate", 2, "", "ledra: unbekannte Option --frobnicate\n"},
        {"'ledra://invoice?id=1' -x", 2, "", "ledra: unbekannte Option -x\n"},
        {"/etc/passwd", 2, "", "ledra: kein ledra://-Link: /etc/passwd\n"},
        {"'ledra://invoice?id=1' invoice.pdf", 2, "", "ledra: kein ledra://-Link: invoice.pdf\n"},
        {"-", 2, "", "ledra: kein ledra://-Link: -\n"},
        {"''", 2, "", "ledra: kein ledra://-Link: \n"},
        {"-- /etc/passwd", 2, "", "ledra: kein ledra://-Link: /etc/passwd\n"},
        {"-- --help", 2, "", "ledra: kein ledra://-Link: --help\n"},
        // Accepted, then ended for want of a display (exit 1, in German, before Qt).
        {"--", 1, "", "ledra: Keine Anzeige gefunden"},
        {"-- 'ledra://invoice?id=1'", 1, "", "ledra: Keine Anzeige gefunden"},
        {"'LEDRA://invoice?id=1'", 1, "", "ledra: Keine Anzeige gefunden"},
        {"", 1, "", "ledra: Keine Anzeige gefunden: weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt"},
        {"-platform xcb", 1, "", "ledra: Keine Anzeige gefunden: DISPLAY ist nicht gesetzt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto out = runShell("{ " + bare(c.arguments) + " 2>/dev/null; }");
        EXPECT_EQ(out.status, c.status) << out.output;
        if (*c.onStandardOutput == 0) {
            EXPECT_EQ(out.output, "");
        } else {
            EXPECT_EQ(out.output.rfind(c.onStandardOutput, 0), 0u) << out.output;
        }
        const auto err = runShell("{ " + bare(c.arguments) + " 2>&1 >/dev/null; }");
        EXPECT_NE(err.output.find(c.onStandardError), std::string::npos) << err.output;
        if (c.status == 2) {
            EXPECT_NE(err.output.find("Usage: ledra"), std::string::npos) << "the usage follows";
        } else {
            EXPECT_EQ(err.output.find("Usage: ledra"), std::string::npos) << err.output;
        }
    }

    const auto help = runShell(bare("--help"));
    for (const char* part : {"ledra://invoice?id=ID", "only while the invoice list is shown", "XDG_DATA_HOME",
                             "SARVO_CONTAINER", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "-platform NAME", "--  ",
                             "\n  QTWEBENGINE_DISABLE_SANDBOX  set to 1 when run as root"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
}

// Without a display Qt would end the program with English lines and abort (exit 134):
// the program says in German that no display was found and exits 1, also when DISPLAY
// names a display that does not answer.
TEST(CommandLineTest, WithoutADisplayTheProgramSaysSoInGermanAndExitsOne) {
    struct Case {
        const char* environment;
        const char* onStandardError;
    };
    const Case cases[] = {
        {"", "ledra: Keine Anzeige gefunden: weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt"},
        {"QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0", "ledra: Keine Anzeige gefunden: DISPLAY ist nicht gesetzt"},
        {"DISPLAY=:9999", "ledra: Keine Anzeige gefunden: Qt konnte keine Verbindung zur Anzeige „:9999“ herstellen."},
        {"QT_QPA_PLATFORM=xcb DISPLAY=:9999",
         "ledra: Keine Anzeige gefunden: Qt konnte keine Verbindung zur Anzeige „:9999“ herstellen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        const auto out = runShell("env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_RUNTIME_DIR=/nonexistent " +
                                  std::string(c.environment) + " " + shellQuoted(LEDRA_EXECUTABLE) +
                                  " 'ledra://invoice?id=1'");
        EXPECT_EQ(out.status, 1) << out.output;
        EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 1) << "one German line: " << out.output;
        EXPECT_EQ(out.output.rfind(c.onStandardError, 0), 0u) << out.output;
        EXPECT_EQ(out.output.find("qt.qpa"), std::string::npos) << out.output;
    }
}

// The developer tool that shows one screen answers a missing display as the program does,
// naming itself.
TEST(CommandLineTest, LedraPreviewWithoutADisplaySaysSoInGermanAndExitsOne) {
    struct Case {
        const char* environment;
        const char* arguments;
        const char* onStandardError;
    };
    const Case cases[] = {
        {"", "", "ledra-preview: Keine Anzeige gefunden: weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt. Ledra braucht "
                 "eine grafische Sitzung (X11 oder Wayland).\n"},
        {"", "--screen settings -platform xcb",
         "ledra-preview: Keine Anzeige gefunden: DISPLAY ist nicht gesetzt. Ledra braucht eine grafische Sitzung "
         "(X11 oder Wayland).\n"},
        {"DISPLAY=:9999", "--screen invoices",
         "ledra-preview: Keine Anzeige gefunden: Qt konnte keine Verbindung zur Anzeige „:9999“ herstellen.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.environment) + " " + c.arguments);
        const auto out = runShell("env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_RUNTIME_DIR=/nonexistent " +
                                  std::string(c.environment) + " " + shellQuoted(LEDRA_PREVIEW_EXECUTABLE) + " " +
                                  c.arguments);
        EXPECT_EQ(out.status, 1) << out.output;
        EXPECT_EQ(out.output, c.onStandardError);
    }
}

TEST(CommandLineTest, QtsOwnOptionsAndTheirValuesReachQt) {
    // Qt itself refuses a platform plugin that does not exist; the program lets the
    // option and its value through rather than calling them unknown.
    const auto out = runShell(bare("-platform no-such-platform 'ledra://invoice?id=1'"));
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.status, 2) << out.output;
    EXPECT_NE(out.output.find("no-such-platform"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("unbekannte Option"), std::string::npos) << out.output;
}

} // namespace

namespace {

// The README's shell commands for the developer tools: each names a tool that exists, in
// the build folder that the README says how to build, and none runs a shell pipe.
TEST(ReadmeCommandsTest, ToolCommandsNameBuiltToolsAndRunNoPipe) {
    std::ifstream file(std::string(LEDRA_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(file) << "README.md";
    const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::regex command(R"(build/(\w+)/tools/([\w-]+)/([\w-]+)[^`\n]*)");
    int commands = 0;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), command); it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        SCOPED_TRACE(match.str());
        ++commands;
        EXPECT_EQ(match.str(1), "release") << "scripts/run and the README's build step make build/release";
        std::ifstream tool(std::string(LEDRA_SOURCE_DIR) + "/tools/" + match.str(2) + "/CMakeLists.txt");
        ASSERT_TRUE(tool) << "no tool " << match.str(2);
        const std::string cmake((std::istreambuf_iterator<char>(tool)), std::istreambuf_iterator<char>());
        EXPECT_NE(cmake.find("add_executable(" + match.str(3) + " "), std::string::npos) << match.str(3);
        EXPECT_EQ(match.str().find('|'), std::string::npos) << "pasted, a | runs a pipe";
    }
    EXPECT_GE(commands, 6);
}

} // namespace

namespace {

// A later start whose first instance lives but does not answer says so in German.
TEST(CommandLineTest, TheUnansweredHandOverIsReportedInGerman) {
    EXPECT_EQ(ledra::app::AppTexts::instanceNotAnswering(QStringLiteral("/run/user/1000/ledra.socket")),
              QStringLiteral("ledra: Ledra läuft bereits, antwortet aber nicht (/run/user/1000/ledra.socket)\n"));
}

} // namespace
