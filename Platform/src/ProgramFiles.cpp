#include "Platform/ProgramFiles.h"

#include "Platform/Files.h"
#include "Platform/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

#ifndef LEDRA_BUILD_DIRECTORY
#error "LEDRA_BUILD_DIRECTORY (the build folder) must be defined"
#endif

namespace fs = std::filesystem;

namespace ledra {

namespace {

// Links followed on the way to one file at most (as the kernel's own limit).
constexpr int linkLimit = 40;

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::optional<std::string> ownerReason(const fs::path& path, const struct stat& info, uid_t user) {
    if (info.st_uid != user && info.st_uid != 0) {
        return quoted(path) + " belongs to another account (uid " + std::to_string(info.st_uid) + ")";
    }
    return std::nullopt;
}

// Follows `path` one component at a time as the kernel does: each link is read where
// it stands and its target walked in turn (from "/" when absolute, else from the link's
// folder), and ".." goes to the parent of the folder reached so far, after any link
// before it was followed. Every entry on the way is checked; `current` never holds a
// link, so its parent is the folder the kernel would go up to.
ResolvedPath walk(const fs::path& path, uid_t user) {
    ResolvedPath result;
    if (!path.is_absolute()) {
        result.refusal = quoted(path) + " is not an absolute path";
        return result;
    }
    const auto check = [&](const fs::path& entry, struct stat& info) -> bool {
        if (::lstat(entry.c_str(), &info) != 0) {
            result.error = errno;
            result.refusal = quoted(entry) + " cannot be examined: " + std::strerror(result.error);
            return false;
        }
        if (auto owner = ownerReason(entry, info, user)) {
            result.refusal = std::move(owner);
            return false;
        }
        if (S_ISLNK(info.st_mode)) return true;
        const bool stickyTmp = entry == "/tmp" && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !stickyTmp) {
            result.refusal = quoted(entry) + " is writable by its group or by others";
            return false;
        }
        return true;
    };
    fs::path current = path.root_path();
    struct stat info {};
    if (!check(current, info)) return result;
    const fs::path relativePath = path.relative_path();
    std::deque<fs::path> pending(relativePath.begin(), relativePath.end());
    mode_t currentType = info.st_mode & S_IFMT;
    int links = 0;
    while (!pending.empty()) {
        const fs::path component = std::move(pending.front());
        pending.pop_front();
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (currentType != S_IFDIR) {
                result.error = ENOTDIR;
                result.refusal = quoted(current) + " cannot be examined: " + std::strerror(ENOTDIR);
                return result;
            }
            current = current.parent_path();
            continue;
        }
        const fs::path entry = current / component;
        if (!check(entry, info)) return result;
        if (!S_ISLNK(info.st_mode)) {
            current = entry;
            currentType = info.st_mode & S_IFMT;
            continue;
        }
        // A link in a folder that only trusted accounts may change: its target is
        // walked in its place.
        if (++links > linkLimit) {
            result.error = ELOOP;
            result.refusal = quoted(path) + " has too many links on its way";
            return result;
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(entry, error);
        if (error || target.empty()) {
            result.error = error ? error.value() : ENOENT;
            result.refusal = quoted(entry) + " cannot be read: " + (error ? error.message() : "empty link");
            return result;
        }
        if (target.is_absolute()) {
            current = target.root_path();
            if (!check(current, info)) return result;
            currentType = info.st_mode & S_IFMT;
        }
        const fs::path relative = target.relative_path();
        pending.insert(pending.begin(), relative.begin(), relative.end());
    }
    // The last entry examined is the one `current` names (a link's target has been
    // examined after it, and ".." only ever leads to folders examined before).
    if (::lstat(current.c_str(), &info) != 0) {
        result.error = errno;
        result.refusal = quoted(current) + " cannot be examined: " + std::strerror(result.error);
        return result;
    }
    result.path = current;
    result.type = info.st_mode & S_IFMT;
    return result;
}

bool lexicallyInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

ResolvedPath resolveTrustedPath(const fs::path& path, uid_t user) { return walk(path, user); }

std::optional<std::string> foreignWritableReason(const fs::path& path, uid_t user) { return walk(path, user).refusal; }

ProgramFileRefused::ProgramFileRefused(fs::path path, const std::string& reason)
    : std::runtime_error(reason), path_(std::move(path)) {}

std::string readProgramFile(const fs::path& path, std::uintmax_t maxBytes) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) throw FileError("find", path, error.value());
    const ResolvedPath resolved = resolveTrustedPath(absolute, ::geteuid());
    if (resolved.error == ENOENT) throw FileError("open", path, ENOENT);
    if (resolved.refusal) throw ProgramFileRefused(path, *resolved.refusal);
    if (resolved.type != S_IFREG) throw ProgramFileRefused(path, quoted(path) + " is not a regular file");
    try {
        return readRegularFile(resolved.path, maxBytes);
    } catch (const RefusedFileError& refused) {
        if (refused.reason() == RefusedFileError::Reason::tooLarge) throw;
        throw ProgramFileRefused(path, quoted(path) + " is not a regular file");
    }
}

namespace {

// Folders inside a folder of program files that are looked into at most.
constexpr int folderDepthLimit = 8;

std::optional<std::string> folderRefusal(const fs::path& folder, int depth) {
    const ResolvedPath resolved = resolveTrustedPath(folder, ::geteuid());
    if (resolved.refusal) return resolved.refusal;
    if (resolved.type != S_IFDIR) return quoted(folder) + " is not a folder";
    if (depth > folderDepthLimit) return quoted(folder) + " lies too deep";
    std::error_code error;
    for (auto entry = fs::directory_iterator(resolved.path, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        const fs::path named = folder / entry->path().filename();
        const ResolvedPath file = resolveTrustedPath(named, ::geteuid());
        // A link to a file that is not there (a font package not installed) is missing,
        // not changed: everything up to the missing entry passed, and whoever reads it
        // finds it missing.
        if (file.refusal && file.error == ENOENT) continue;
        if (file.refusal) return file.refusal;
        if (file.type == S_IFDIR) {
            if (auto inner = folderRefusal(named, depth + 1)) return inner;
        } else if (file.type != S_IFREG) {
            return quoted(named) + " is neither a regular file nor a folder";
        }
    }
    if (error) return quoted(folder) + " cannot be listed: " + error.message();
    return std::nullopt;
}

} // namespace

std::optional<std::string> programFolderRefusal(const fs::path& folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    if (error) return quoted(folder) + " cannot be examined: " + error.message();
    return folderRefusal(absolute, 0);
}

std::vector<fs::path> programRoots(const fs::path& executable, const fs::path& buildDirectory) {
    if (executable.empty()) return {};
    std::error_code error;
    const fs::path program = fs::absolute(executable, error).lexically_normal();
    if (error) return {};
    std::vector<fs::path> roots{program.parent_path().parent_path()};
    if (!buildDirectory.empty()) {
        const fs::path build = fs::absolute(buildDirectory, error).lexically_normal();
        if (!error && lexicallyInside(program, build) && build != roots.front()) roots.push_back(build);
    }
    return roots;
}

ProgramFile locateProgramFile(const fs::path& executable, const fs::path& buildDirectory, const fs::path& relative,
                              fs::file_type type) {
    const std::vector<fs::path> roots = programRoots(executable, buildDirectory);
    ProgramFile result;
    if (roots.empty()) return result;
    result.path = (roots.front() / relative).lexically_normal();
    for (const fs::path& root : roots) {
        const fs::path candidate = (root / relative).lexically_normal();
        std::error_code error;
        if (fs::status(candidate, error).type() != type) continue;
        result.path = candidate;
        if (auto reason = foreignWritableReason(candidate, ::geteuid())) {
            result.outcome = ProgramFile::Outcome::refused;
            result.refusal = std::move(*reason);
        } else {
            result.outcome = ProgramFile::Outcome::found;
        }
        return result;
    }
    return result;
}

ProgramFile locateProgramFile(const fs::path& relative, fs::file_type type) {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    ProgramFile found = locateProgramFile(error ? fs::path() : executable, fs::path(LEDRA_BUILD_DIRECTORY), relative, type);
    if (found.outcome == ProgramFile::Outcome::refused) {
        writeSystemLog(LogLevel::error,
                       "ledra: not using " + quoted(found.path) + ", which another account may have changed: "
                           + found.refusal);
    }
    return found;
}

} // namespace ledra
