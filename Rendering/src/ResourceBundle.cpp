/*
 * Finds the rendering resource bundle's folder, either from an environment variable or through the
 * program-file lookup. A folder that another account may have changed is refused. directory()
 * resolves under a mutex and caches only a success, so after a failure each call tries again and
 * throws NotFound. resource() turns that failure into none.
 */
#include "Rendering/ResourceBundle.h"

#include "Platform/Log.h"
#include "Platform/ProgramFiles.h"
#include "Rendering/RenderingTexts.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace ledra {

namespace fs = std::filesystem;

namespace {

fs::path bundleFolder() { return fs::path(ResourceBundle::resourcesFolder) / ResourceBundle::bundleName; }

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

} // namespace

// Takes the override, executable and build directory as arguments and neither logs nor caches
// anything. A non-empty override is the only path considered; a bad override never falls back to
// the lookup.
std::optional<fs::path> ResourceBundle::locate(const char* environmentOverride, const fs::path& executable,
                                               const fs::path& buildDirectory) {
    if (environmentOverride && *environmentOverride) {
        fs::path path(environmentOverride);
        std::error_code error;
        const fs::path absolute = fs::absolute(path, error);
        // Returns the path as given, possibly relative, but checks its absolute form; failing to
        // make it absolute gives none.
        if (!error && isDirectory(path) && !foreignWritableReason(absolute, ::geteuid())) return path;
        return std::nullopt;
    }
    const ProgramFile found = locateProgramFile(executable, buildDirectory, bundleFolder(), fs::file_type::directory);
    if (found.outcome != ProgramFile::Outcome::found) return std::nullopt;
    return found.path;
}

const fs::path& ResourceBundle::directory() {
    static std::mutex mutex;
    static std::optional<fs::path> bundle;
    const std::lock_guard lock(mutex);
    if (bundle) return *bundle;
    const char* environmentOverride = std::getenv(std::string(environmentVariable).c_str());
    fs::path expected;
    if (environmentOverride && *environmentOverride) {
        expected = environmentOverride;
        std::error_code error;
        const std::optional<std::string> refusal =
            isDirectory(expected) ? foreignWritableReason(fs::absolute(expected, error), ::geteuid()) : std::nullopt;
        if (isDirectory(expected) && !refusal) {
            bundle = expected;
        } else if (refusal) {
            writeSystemLog(LogLevel::error, "ledra: not using the resource bundle " + expected.string()
                                                + ", which another account may have changed: " + *refusal);
        }
    } else {
        const ProgramFile found = locateProgramFile(bundleFolder(), fs::file_type::directory);
        expected = found.path;
        if (found.outcome == ProgramFile::Outcome::found) bundle = found.path;
    }
    if (!bundle) {
        writeSystemLog(LogLevel::error, "ledra: unable to find bundle named ledra_Rendering (" + expected.string() + ")");
        throw NotFound(renderingtexts::resourceBundleMissing(expected.string()));
    }
    return *bundle;
}

// Returns none both when the bundle cannot be found and when `name` does not exist in it. An error
// from exists counts as absent.
std::optional<fs::path> ResourceBundle::resource(std::string_view name) {
    fs::path path;
    try {
        path = directory() / name;
    } catch (const NotFound&) {
        return std::nullopt;
    }
    std::error_code error;
    if (fs::exists(path, error)) {
        return path;
    }
    return std::nullopt;
}

} // namespace ledra
