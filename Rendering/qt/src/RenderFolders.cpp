/*
 * Manages the renderer's private folders under a base directory. make creates a 0700 folder named
 * by the prefix plus an uppercase UUID and writes this process's owner record into it.
 * removeAbandoned later deletes this user's folders whose recorded owner is gone, or that have
 * stayed without a record for too long. The record combines pid, start time, pid namespace and
 * boot id, so a reused pid or a process from another boot is not taken for the owner.
 */
#include "Rendering/RenderFolders.h"

#include "Platform/Crypto.h"
#include "Platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace ledra::renderfolders {

namespace {

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/<pid>/stat (the start time), or empty when there is no such
// process or it has ended and only waits to be reaped.
std::string startTimeOf(const std::string& pid) {
    const std::string stat = firstLine("/proc/" + pid + "/stat");
    // The last ')' closes the command name, which may itself hold spaces or parentheses; field 3
    // (the state) follows it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        // A zombie or dead process counts as no process.
        if (index == 3 && (field == "Z" || field == "X")) return {};
        if (index == 22) return field;
    }
    return {};
}

std::string pidNamespace() {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/self/ns/pid", error);
    // Empty when the namespace link cannot be read; ownerIsGone then treats every record as alive.
    return error ? std::string() : target.string();
}

std::string bootID() { return firstLine("/proc/sys/kernel/random/boot_id"); }

bool isUUID(std::string_view uuid) {
    if (uuid.size() != 36) return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Only uppercase hex matches, which is why make uppercases the UUID before naming the
        // folder.
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool isFolderName(std::string_view name) {
    for (const std::string_view prefix : {renderPrefix, renderFontsPrefix, previewPrefix, previewFontsPrefix}) {
        if (name.starts_with(prefix) && isUUID(name.substr(prefix.size()))) return true;
    }
    return false;
}

} // namespace

std::string ownerRecordOfThisProcess() {
    const std::string pid = std::to_string(::getpid());
    return pid + " " + startTimeOf(pid) + " " + pidNamespace() + " " + bootID();
}

bool ownerIsGone(const std::string& record) {
    std::istringstream fields(record);
    std::string pid, startTime, pidSpace, boot;
    // A record with fewer than four fields counts as alive.
    if (!(fields >> pid >> startTime >> pidSpace >> boot)) return false;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    // A process of another boot or another pid namespace cannot be looked up here.
    if (boot != bootID() || pidSpace != pidNamespace() || pidSpace.empty()) return false;
    const std::string current = startTimeOf(pid);
    // A record "123 4567 …" counts as gone when pid 123 now reports another start time, e.g. 8910,
    // or reports none because no such process exists.
    return current != startTime; // no such process, or the pid now belongs to another one
}

fs::path make(const fs::path& base, std::string_view prefix) {
    createPrivateDirectories(base);
    std::string uuid = randomUUID();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    const fs::path folder = base / (std::string(prefix) + uuid);
    // mkdir fails on an existing folder of that name rather than reusing it.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw FileError("create a private folder", folder, errno);
    }
    try {
        writeFileAtomically(folder / ownerFileName, ownerRecordOfThisProcess() + "\n", 0600);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
    return folder;
}

int removeAbandoned(const fs::path& base, std::chrono::system_clock::time_point now) {
    int removed = 0;
    std::error_code error;
    fs::directory_iterator entries(base, error);
    // A missing or unreadable base removes nothing.
    if (error) return 0;
    const uid_t me = ::geteuid();
    for (const fs::directory_entry& entry : entries) {
        const fs::path folder = entry.path();
        if (!isFolderName(folder.filename().string())) continue;
        struct stat info {};
        // lstat keeps links out: a link to a folder is not a directory here.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != me) continue;
        const fs::path owner = folder / ownerFileName;
        struct stat ownerInfo {};
        if (::lstat(owner.c_str(), &ownerInfo) != 0) {
            // The record is written right after the folder is made: without one, its
            // maker was killed in between, unless the folder is that young.
            const auto changed = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            // Any error other than ENOENT keeps the folder. A missing record also keeps it while
            // the folder was changed less than unrecordedFolderAge before now.
            if (errno != ENOENT || now - changed < unrecordedFolderAge) continue;
        } else if (!S_ISREG(ownerInfo.st_mode) || ownerInfo.st_uid != me || !ownerIsGone(firstLine(owner))) {
            continue;
        }
        std::error_code ignored;
        // Counted only when something was removed and no error came back.
        if (fs::remove_all(folder, ignored) > 0 && !ignored) ++removed;
    }
    return removed;
}

} // namespace ledra::renderfolders
