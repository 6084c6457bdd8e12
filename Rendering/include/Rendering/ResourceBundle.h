#pragma once

// The rendering module's resource bundle "ledra_Rendering.bundle": the built-in
// templates ("Templates/<id>/…") and the renderer's fallback fonts ("Fonts").
//
// Where it is looked for, first match wins:
//   1. $LEDRA_RENDERING_BUNDLE, when set and not empty (then nothing else is tried);
//   2. "ledra_Rendering.bundle" beside the executable;
//   3. "share/ledra-app/ledra_Rendering.bundle" under the executable's folder or any
//      folder above it (an installed /usr/bin/ledra finds /usr/share/ledra-app/…, a
//      program in the build tree finds <build>/share/ledra-app/…).
// The program's resources never live in share/ledra: under the prefix ~/.local that
// is the user's data folder with the invoice database.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ledra {

class ResourceBundle {
public:
    static constexpr std::string_view bundleName = "ledra_Rendering.bundle";
    static constexpr std::string_view environmentVariable = "LEDRA_RENDERING_BUNDLE";
    // The folder of the program's resources (this bundle, the desktop program's fonts)
    // relative to the installation prefix and the build folder.
    static constexpr std::string_view resourcesFolder = "share/ledra-app";

    ResourceBundle() = delete;

    // The lookup above for the given override (nullptr when unset) and executable,
    // without caching; none when nothing is found.
    static std::optional<std::filesystem::path> locate(const char* environmentOverride,
                                                       const std::filesystem::path& executable);

    // The bundle folder of this process, looked up once (thread-safe) and kept. When
    // there is none the installation is incomplete: prints "unable to find bundle named
    // ledra_Rendering" on standard error and aborts.
    static const std::filesystem::path& directory();

    // directory()/name when something exists there, else none.
    static std::optional<std::filesystem::path> resource(std::string_view name);
};

} // namespace ledra
