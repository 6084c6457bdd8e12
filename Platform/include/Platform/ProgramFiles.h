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

#include <cstdint>
#include <stdexcept>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ledra {

// `path` followed as the kernel follows it, one component at a time: a link is read
// where it stands and its target followed in its place, and ".." leads to the parent of
// the folder reached so far (after the link before it was followed), never to a parent
// of the path's text. At most 40 links. Every entry on the way, from "/" down to the
// file, and every link and its target, is checked: it must be owned by `user` or root,
// and nothing but a link may be writable by its group or by others (the sticky "/tmp"
// itself excepted). Only file status is read (lstat, readlink); nothing is opened.
struct ResolvedPath {
    // The path without links, "." or "..": what the kernel would open; empty when refused.
    std::filesystem::path path;
    // The file type bits (S_IFMT) of `path`.
    mode_t type = 0;
    // Why the path may have been put in place or changed by another account than the
    // user, or why it cannot be examined; English, for the log. None when all is well.
    std::optional<std::string> refusal;
    // errno when an entry could not be examined (ENOENT: missing), else 0.
    int error = 0;
};
ResolvedPath resolveTrustedPath(const std::filesystem::path& path, uid_t user);

// resolveTrustedPath(path, user).refusal.
std::optional<std::string> foreignWritableReason(const std::filesystem::path& path, uid_t user);

// One of the program's own files that must not be read: it, or something on its way,
// may have been changed by another account, or it is no regular file (a FIFO, a device).
class ProgramFileRefused : public std::runtime_error {
public:
    ProgramFileRefused(std::filesystem::path path, const std::string& reason);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole of one of the program's files (a resource, a font), at most maxBytes:
// resolved and checked with resolveTrustedPath for the effective user, then read as a
// regular file without following a link and without waiting on a FIFO
// (readRegularFile). Throws ProgramFileRefused (what(): English, for the log), and
// FileError when it is missing (errorNumber ENOENT), too large or cannot be read.
std::string readProgramFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// Why the folder `folder` of the program's files, or anything in it (subfolders
// included), must not be read: see resolveTrustedPath for the folder and for every
// entry, whose target must also be a regular file or a folder (or missing: a dangling
// link in a trusted folder is left to its reader). English, for the log;
// none when every entry may be read. Opens nothing but the folders to list them.
std::optional<std::string> programFolderRefusal(const std::filesystem::path& folder);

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
