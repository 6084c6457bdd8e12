/*
 * Decides from the process's user ids and environment whether Qt WebEngine would refuse to start:
 * when run as root, the engine needs the sandbox switched off, either by
 * QTWEBENGINE_DISABLE_SANDBOX or by a --no-sandbox Chromium flag.
 */
#include "Rendering/EngineStart.h"

#include "Rendering/RenderingTexts.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace ledra::webengine {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Whether the flags (split at blanks, as Qt WebEngine splits them) hold --no-sandbox.
bool switchesSandboxOff(const std::string& flags) {
    std::istringstream words(flags);
    std::string word;
    // Whole words only: a flag such as --no-sandbox-x does not match.
    while (words >> word)
        if (word == "--no-sandbox") return true;
    return false;
}

} // namespace

EngineStartConditions EngineStartConditions::ofThisProcess() {
    // Root by either the real or the effective user id.
    return {.root = ::getuid() == 0 || ::geteuid() == 0,
            .disableSandbox = variable("QTWEBENGINE_DISABLE_SANDBOX"),
            .chromiumFlags = variable("QTWEBENGINE_CHROMIUM_FLAGS")};
}

std::optional<PDFRenderError> engineStartRefusal(const EngineStartConditions& conditions) {
    // Only whether QTWEBENGINE_DISABLE_SANDBOX is set counts here, not its value.
    if (!conditions.root || conditions.disableSandbox) return std::nullopt;
    if (conditions.chromiumFlags && switchesSandboxOff(*conditions.chromiumFlags)) return std::nullopt;
    return PDFRenderError::moduleUnavailable(renderingtexts::printEngineRefusesRoot());
}

} // namespace ledra::webengine
