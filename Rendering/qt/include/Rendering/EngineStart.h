#pragma once

// Whether Qt WebEngine may be started in this process. Chromium's sandbox cannot run as
// root, and Chromium then ends the whole process at its start ("Running as root without
// --no-sandbox is not supported"). The program keeps the sandbox: as root it starts the
// engine only when the user has switched the sandbox off, with QTWEBENGINE_DISABLE_SANDBOX
// (Qt WebEngine's switch, set to anything) or --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS.

#include "Rendering/PDFRenderError.h"

#include <optional>
#include <string>

namespace ledra::webengine {

// What the engine's start depends on outside the program.
struct EngineStartConditions {
    // The process runs as root (its real or effective user).
    bool root = false;
    // QTWEBENGINE_DISABLE_SANDBOX and QTWEBENGINE_CHROMIUM_FLAGS, when set.
    std::optional<std::string> disableSandbox;
    std::optional<std::string> chromiumFlags;

    static EngineStartConditions ofThisProcess();
};

// None when the engine may start; else the render failure (moduleUnavailable, with the
// German text that names the variable) that stands for the start it would refuse.
std::optional<PDFRenderError> engineStartRefusal(const EngineStartConditions& conditions);

} // namespace ledra::webengine
