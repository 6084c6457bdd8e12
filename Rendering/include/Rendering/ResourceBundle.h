#pragma once

// The rendering module's resource bundle "ledra_Rendering.bundle": the built-in
// templates ("Templates/<id>/…") and the renderer's fallback fonts ("Fonts").
//
// Where it is, first match wins:
//   1. $LEDRA_RENDERING_BUNDLE, when set and not empty (then nothing else is tried);
//   2. "share/ledra-app/ledra_Rendering.bundle" in the program's fixed places (see
//      Platform/ProgramFiles.h): under the installation prefix (/usr/bin/ledra reads
//      /usr/share/ledra-app/…) and, for a program of the build tree, under the build
//      folder. No folder above these is searched.
// A bundle that another account may have put there or changed is not used.
// The program's resources never live in share/ledra: under the prefix ~/.local that
// is the user's data folder with the invoice database.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace ledra {

class ResourceBundle {
public:
    static constexpr std::string_view bundleName = "ledra_Rendering.bundle";
    static constexpr std::string_view environmentVariable = "LEDRA_RENDERING_BUNDLE";
    // The folder of the program's resources (this bundle, the desktop program's fonts)
    // relative to the installation prefix and the build folder.
    static constexpr std::string_view resourcesFolder = "share/ledra-app";

    // The installation has no usable bundle; what() is the German text for the user.
    class NotFound : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    ResourceBundle() = delete;

    // The lookup above for the given override (nullptr when unset), executable and
    // build folder, without caching or logging; none when nothing usable is found.
    static std::optional<std::filesystem::path> locate(const char* environmentOverride,
                                                       const std::filesystem::path& executable,
                                                       const std::filesystem::path& buildDirectory);

    // The bundle folder of this process, looked up (thread-safe) until it is found and
    // then kept. Without one the installation is incomplete: says why in the system log
    // and throws NotFound.
    static const std::filesystem::path& directory();

    // directory()/name when something exists there, else none (also without a bundle).
    static std::optional<std::filesystem::path> resource(std::string_view name);
};

} // namespace ledra
