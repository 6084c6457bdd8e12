#pragma once

// The files of a template folder, which a user may have copied from anywhere: what is
// read of it and what is copied out of it. Only regular files and folders count; links,
// FIFOs, devices and sockets are never opened or followed.

#include <cstdint>
#include <filesystem>
#include <optional>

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

// Puts the fonts for a page as "Fonts" into `folder`: the "Fonts" folder of the
// template's `resourcesDir` through copyResources when it is a real folder, else the
// `fallback` folder (the program's own fonts, copied as they are). Returns whether a
// "Fonts" folder was made; a failed copy leaves none behind and is not reported.
bool copyFonts(const std::optional<std::filesystem::path>& resourcesDir,
               const std::optional<std::filesystem::path>& fallback, const std::filesystem::path& folder);

} // namespace ledra::templatefiles
