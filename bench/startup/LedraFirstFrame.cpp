// ledra exactly as the program starts, reporting "painted" on standard output once the
// main window's first frame is painted, then ending at once.
#include "App/LedraApp.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    return ledra::app::runProgram(argc, argv, {.firstFramePainted = [](QWidget&) {
                                      std::fputs("painted\n", stdout);
                                      std::fflush(stdout);
                                      std::_Exit(0);
                                  }});
}
