// The program's own command-line options, answered on the terminal before Qt starts,
// so that neither a display nor a running instance is needed for them.
#pragma once

#include <optional>
#include <string>

namespace ledra::app {

// The usage text of `ledra --help`: the arguments, the options and the environment.
std::string usageText();

// "ledra " followed by the project's version and a line break.
std::string versionText();

// Looks at the arguments (argv[0] is the program): --help or -h prints the usage on
// standard output and gives 0, --version or -v prints the version and gives 0, any
// other option that is not one of Qt's own (-platform NAME, -style NAME, …) prints a
// complaint and the usage on standard error and gives 2. None when the program should
// run: every other argument is a link or Qt's, and is left for QApplication. Everything
// after --webEngineArgs belongs to Qt WebEngine and is not looked at.
std::optional<int> answerCommandLine(int argc, const char* const* argv);

} // namespace ledra::app
