#include "Platform/ProgramFiles.h"

#include "Platform/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::optional<std::string> checkChain(const fs::path& path, uid_t user, int& links) {
    if (!path.is_absolute()) return quoted(path) + " is not an absolute path";
    fs::path current = path.root_path();
    bool isLink = false;
    const auto checkEntry = [&](const fs::path& entry) -> std::optional<std::string> {
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0) {
            return quoted(entry) + " cannot be examined: " + std::strerror(errno);
        }
        if (auto owner = ownerReason(entry, info, user)) return owner;
        isLink = S_ISLNK(info.st_mode);
        if (isLink) return std::nullopt;
        const bool stickyTmp = entry == "/tmp" && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !stickyTmp) {
            return quoted(entry) + " is writable by its group or by others";
        }
        return std::nullopt;
    };
    if (auto reason = checkEntry(current)) return reason;
    for (const fs::path& component : path.lexically_normal().relative_path()) {
        if (component.empty()) continue;
        current /= component;
        if (auto reason = checkEntry(current)) return reason;
        if (!isLink) continue;
        // A link in a folder that only trusted accounts may change: its target is checked
        // from "/" down, and the walk goes on from there.
        if (++links > linkLimit) return quoted(path) + " has too many links on its way";
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error) return quoted(current) + " cannot be read: " + error.message();
        const fs::path resolved = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
        if (auto reason = checkChain(resolved, user, links)) return reason;
        current = resolved;
    }
    return std::nullopt;
}

bool lexicallyInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::optional<std::string> foreignWritableReason(const fs::path& path, uid_t user) {
    int links = 0;
    return checkChain(path, user, links);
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
