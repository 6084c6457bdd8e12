#pragma once

// The program's own files (its loadable modules, its resources) lie in fixed places
// below one of two folders, never anywhere else:
//   installed: the prefix, the folder above the executable's folder (<prefix>/bin/ledra
//              reads <prefix>/lib/ledra/modules/… and <prefix>/share/ledra-app/…);
//   built:     for a program inside the build folder it was built in (the program, its
//              tools, its tests), also that build folder's own lib/… and share/….
// Nothing is searched for further up: a file that is not in its place is missing. And
// nothing is used that another account could have put there or changed.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ledra {

// Why `path` may have been put in place or changed by another account than `user`:
// the first of the path's folders (from "/" down) or of the file itself that is owned by
// neither `user` nor root, or that is writable by its group or by others (the sticky
// "/tmp" itself excepted). A link on the way must belong to `user` or root, and its
// target is checked the same way. A path that cannot be examined is reported too. None
// when nothing is wrong. The text is English, for the log. Opens nothing.
std::optional<std::string> foreignWritableReason(const std::filesystem::path& path, uid_t user);

// The folders the program's files lie below, first match wins: the prefix, then the
// build folder when `executable` lies inside `buildDirectory` (compared as absolute,
// normal paths). Empty for an empty executable.
std::vector<std::filesystem::path> programRoots(const std::filesystem::path& executable,
                                                const std::filesystem::path& buildDirectory);

// Where one of the program's files was looked for.
struct ProgramFile {
    enum class Outcome {
        found,   // path is the file
        missing, // nothing of the type in any of its places; path is the first place
        refused, // path exists but another account may have changed it (refusal says how)
    };
    Outcome outcome = Outcome::missing;
    std::filesystem::path path;
    std::string refusal;
};

// `relative` (such as "lib/ledra/modules/ledra-webengine.so") below the first of
// programRoots(executable, buildDirectory) where something of that type is; that one is
// then checked with foreignWritableReason for the effective user. Looks at file types
// (stat) only and opens nothing.
ProgramFile locateProgramFile(const std::filesystem::path& executable, const std::filesystem::path& buildDirectory,
                              const std::filesystem::path& relative, std::filesystem::file_type type);

// The same for this process (its executable from /proc/self/exe, the build folder it was
// built in). A refusal is written to the system log.
ProgramFile locateProgramFile(const std::filesystem::path& relative, std::filesystem::file_type type);

} // namespace ledra
