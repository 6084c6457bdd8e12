#include "Rendering/ResourceBundle.h"

#include "Platform/Files.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace ledra {

namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

} // namespace

std::optional<fs::path> ResourceBundle::locate(const char* environmentOverride, const fs::path& executable) {
    if (environmentOverride && *environmentOverride) {
        fs::path path(environmentOverride);
        if (isDirectory(path)) {
            return path;
        }
        return std::nullopt;
    }
    if (executable.empty()) {
        return std::nullopt;
    }
    const fs::path folder = executable.parent_path();
    if (isDirectory(folder / bundleName)) {
        return folder / bundleName;
    }
    return findInOrAbove(folder, fs::path(resourcesFolder) / bundleName, fs::file_type::directory);
}

const fs::path& ResourceBundle::directory() {
    static const fs::path bundle = [] {
        std::error_code error;
        const fs::path executable = fs::read_symlink("/proc/self/exe", error);
        auto found = locate(std::getenv(std::string(environmentVariable).c_str()), error ? fs::path() : executable);
        if (!found) {
            std::fputs("unable to find bundle named ledra_Rendering\n", stderr);
            std::abort();
        }
        return *found;
    }();
    return bundle;
}

std::optional<fs::path> ResourceBundle::resource(std::string_view name) {
    const fs::path path = directory() / name;
    std::error_code error;
    if (fs::exists(path, error)) {
        return path;
    }
    return std::nullopt;
}

} // namespace ledra
