#pragma once

// The renderer's private folders: making one for a render (with a record of the
// process that owns it), removing the ones that dead renderers left behind, and
// copying a fonts folder into one.

#include <filesystem>
#include <optional>
#include <string>

namespace ledra::renderfolders {

// The file inside each render folder that names the process owning it.
inline constexpr const char* ownerFileName = "owner";

// "ledra-render-<UUID>" in `base` (created 0700 with its missing parents), never an
// existing folder, with the owner record of this process inside. Throws FileError.
std::filesystem::path make(const std::filesystem::path& base);

// This process as the owner record writes it: "<pid> <start time> <pid namespace>
// <boot id>" (start time in clock ticks after boot, from /proc).
std::string ownerRecordOfThisProcess();

// Whether `record` names a process that no longer exists: same boot and same pid
// namespace as this process, and no process with that pid and start time. A record
// that cannot be read or checked counts as alive.
bool ownerIsGone(const std::string& record);

// Removes the render folders in `base` that this user owns and whose owner record
// names a process that is gone. Anything else (other names, links, other users'
// folders, folders without a readable record, live owners) stays. Errors are ignored.
// Returns the number of folders removed.
int removeAbandoned(const std::filesystem::path& base);

// Copies the fonts folder `source` as "Fonts" into `folder`. With `regularFilesOnly`
// (a template's own folder) only regular files and folders are taken, links are
// skipped, and a `source` that is itself a link is not copied. A failed copy is ignored.
void copyFonts(const std::filesystem::path& source, const std::filesystem::path& folder, bool regularFilesOnly);

} // namespace ledra::renderfolders
