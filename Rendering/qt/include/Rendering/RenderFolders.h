#pragma once

// The private folders of the pages in the user's temporary directory: a render's
// folder, the fonts its renders share, a preview page's folder and the fonts a preview
// shares. Each is made with a record of the process that owns it; the ones that dead
// processes left behind are removed.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ledra::renderfolders {

// The kinds of folder, each followed by an upper-case UUID in the folder's name.
inline constexpr std::string_view renderPrefix = "ledra-render-";
inline constexpr std::string_view renderFontsPrefix = "ledra-print-fonts-";
inline constexpr std::string_view previewPrefix = "ledra-preview-";
inline constexpr std::string_view previewFontsPrefix = "ledra-preview-fonts-";

// The file inside each render folder that names the process owning it.
inline constexpr const char* ownerFileName = "owner";

// "<prefix><UUID>" in `base` (created 0700 with its missing parents), never an existing
// folder, with the owner record of this process inside. Throws FileError.
std::filesystem::path make(const std::filesystem::path& base, std::string_view prefix = renderPrefix);

// This process as the owner record writes it: "<pid> <start time> <pid namespace>
// <boot id>" (start time in clock ticks after boot, from /proc).
std::string ownerRecordOfThisProcess();

// Whether `record` names a process that no longer exists: same boot and same pid
// namespace as this process, and no process with that pid and start time. A record
// that cannot be read or checked counts as alive.
bool ownerIsGone(const std::string& record);

// How old a folder without an owner record must be to count as abandoned.
inline constexpr std::chrono::seconds unrecordedFolderAge{60};

// Removes the folders of every kind above in `base` that this user owns and whose owner record
// names a process that is gone, or that have no owner record and were last changed
// unrecordedFolderAge or longer before `now`. Anything else (other names, links, other
// users' folders, unreadable records, live owners) stays. Errors are ignored. Returns
// the number of folders removed.
int removeAbandoned(const std::filesystem::path& base,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace ledra::renderfolders
