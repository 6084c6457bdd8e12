// A copy of the program as a packager installs it, for the end-to-end tests that start
// an installed `ledra`.
#pragma once

#include "Support/ProcessSupport.h"

#include <filesystem>

namespace ledra::testing {

// Installs this build tree below `prefix` (`cmake --install`); its status and output.
inline ProcessResult installBuildTree(const std::filesystem::path& prefix) {
    return runShell("cmake --install " + shellQuoted(LEDRA_BINARY_DIR) + " --prefix " + shellQuoted(prefix.string()));
}

} // namespace ledra::testing
