// ledra: the desktop program. Arguments are incoming links (ledra://invoice?id=…);
// --help and --version are answered on the terminal.
#include "App/LedraApp.h"

int main(int argc, char** argv) { return ledra::app::runProgram(argc, argv); }
