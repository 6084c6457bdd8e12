// `ledra --help`, `--version` and unknown options, answered by the real executable on
// the terminal without a display; Qt's own options still reach Qt.
#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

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
        {"--frobnicate", 2, "", "ledra: unknown option --frobnicate"},
        {"'ledra://invoice?id=1' -x", 2, "", "ledra: unknown option -x"},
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
        }
    }

    const auto help = runShell(bare("--help"));
    for (const char* part : {"ledra://invoice?id=ID", "XDG_DATA_HOME", "SARVO_CONTAINER", "XDG_CONFIG_HOME",
                             "XDG_RUNTIME_DIR", "QTWEBENGINE_DISABLE_SANDBOX=1", "-platform NAME"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
}

TEST(CommandLineTest, QtsOwnOptionsAndTheirValuesReachQt) {
    // Qt itself refuses a platform plugin that does not exist; the program lets the
    // option and its value through rather than calling them unknown.
    const auto out = runShell(bare("-platform no-such-platform 'ledra://invoice?id=1'"));
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.status, 2) << out.output;
    EXPECT_NE(out.output.find("no-such-platform"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("unknown option"), std::string::npos) << out.output;
}

} // namespace
