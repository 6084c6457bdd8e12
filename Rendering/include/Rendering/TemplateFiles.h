#pragma once

// The files of a template folder, which a user may have copied from anywhere: what is
// read of it and what is copied out of it. Only regular files and folders count; links,
// FIFOs, devices and sockets are never opened or followed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ledra::templatefiles {

// The largest page, stylesheet or manifest that is read.
inline constexpr std::uintmax_t maxTextBytes = std::uintmax_t{8} << 20;
// The largest single file copied from a template's "Fonts" or "assets".
inline constexpr std::uintmax_t maxResourceBytes = std::uintmax_t{32} << 20;

// Whether `path` is a folder itself, not a link to one.
bool isRealFolder(const std::filesystem::path& path);

// Copies a template's "Fonts" or "assets" folder as `target` (created 0700): its
// folders and its regular files of at most maxResourceBytes; everything else is left
// out, and a `source` that is itself a link copies nothing. Returns whether `target`
// was made. Throws FileError.
bool copyResources(const std::filesystem::path& source, const std::filesystem::path& target);

// Where a page's fonts come from: the "Fonts" folder of the template's `resourcesDir`
// when it is a real folder, else the `fallback` folder (the program's own fonts, whose
// files are links into the system's font packages) when it is a folder.
struct FontsSource {
    std::filesystem::path folder;
    bool isTemplatesOwn = false;
};
std::optional<FontsSource> fontsSource(const std::optional<std::filesystem::path>& resourcesDir,
                                       const std::optional<std::filesystem::path>& fallback);

// Puts the fonts for a page as "Fonts" into `folder`: the template's own through
// copyResources, else the fallback's copied as they are (links followed); see
// fontsSource. Returns whether a "Fonts" folder was made; a failed copy leaves none
// behind and is not reported.
bool copyFonts(const std::optional<std::filesystem::path>& resourcesDir,
               const std::optional<std::filesystem::path>& fallback, const std::filesystem::path& folder);

// Gives `folder` the fonts of `sharedFolder`/"Fonts" as its own "Fonts", as hard links:
// no font is copied per page, and the page still reads only files inside its own
// folder. A file that cannot be linked is copied. Returns whether every file arrived.
bool linkFonts(const std::filesystem::path& sharedFolder, const std::filesystem::path& folder);

// The entries of the fonts folder `fonts` (links followed) that are not regular files
// with at least one readable byte: a dangling link, a link to a missing package's file,
// an empty or unreadable file. Their names, sorted; empty when all can be read.
std::vector<std::string> unreadableFonts(const std::filesystem::path& fonts);

} // namespace ledra::templatefiles
