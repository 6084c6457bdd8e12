// ledra: the desktop program. Arguments are incoming links (ledra://invoice?id=…);
// --help and --version are answered on the terminal.
#include "App/CommandLine.h"
#include "App/LedraApp.h"

int main(int argc, char** argv) {
    if (const auto status = ledra::app::answerCommandLine(argc, argv)) return *status;
    return ledra::app::runProgram(argc, argv);
}
