#pragma once

// The fonts that the renders of this process share. A template's own "Fonts" folder may
// be large (a hundred megabytes); it is copied once per process into a private folder
// "ledra-print-fonts-<UUID>" (files read-only) and reaches each render folder as hard
// links, so a print costs no copy, and the page still reads nothing outside its own
// folder. The program's fallback fonts are shared the same way.
//
// A shared copy is made again when its source changed (a file added, removed or
// rewritten). The copies are removed when the process ends; after a kill the next start
// removes them with the other abandoned folders (renderfolders::removeAbandoned).
// Thread-safe.

#include "Rendering/TemplateFiles.h"

#include <filesystem>
#include <optional>

namespace ledra::renderfonts {

// The shared folder (holding "Fonts") in `base` with a copy of `source`, made or
// renewed now; none when the copy failed. Throws FileError when the folder cannot be made.
std::optional<std::filesystem::path> sharedCopy(const std::filesystem::path& base,
                                                const templatefiles::FontsSource& source);

} // namespace ledra::renderfonts
