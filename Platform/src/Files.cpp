/*
 * POSIX file helpers that report failures as FileError, carrying the path and the errno text.
 * writeFileAtomically writes a hidden temporary file in the target's folder, fsyncs it, renames it
 * over the target and fsyncs the folder. Readers therefore see either the old content or the new,
 * never a mix. readRegularFile and copyRegularTree open files through openRegularFile, which
 * refuses links and non-regular files. They read through readPieces, which enforces a byte limit
 * even when the file grows during the read. createPrivateDirectories creates missing folders with
 * mode 0700, and TemporaryDirectory makes a unique folder that its destructor removes.
 */
#include "Platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace ledra {

namespace fs = std::filesystem;

// Formats the operation, the quoted path and strerror text, for example: open "/a/b": No such file
// or directory.
FileError::FileError(const std::string& operation, const fs::path& path, int errorNumber)
    : std::runtime_error(operation + " \"" + path.string() + "\": " + std::strerror(errorNumber)), path_(path),
      errorNumber_(errorNumber) {}

// For failures without an errno; errorNumber_ keeps its default.
FileError::FileError(const std::string& message, const fs::path& path)
    : std::runtime_error(message + " \"" + path.string() + "\""), path_(path) {}

namespace {

// Closes a descriptor on scope exit unless released.
class Descriptor {
public:
    // Takes ownership of fd; a negative value means there is nothing to close.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports close's result (errno set on failure).
    int close() {
        // fd_ is cleared even when close fails, so the destructor never closes the number a second
        // time.
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// An unset variable and an empty one both give an empty string.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Makes a rename inside the folder durable. EINVAL is tolerated because some filesystems cannot
// fsync a directory.
void fsyncDirectory(const fs::path& directory) {
    Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw FileError("open folder", directory, errno);
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        throw FileError("fsync folder", directory, errno);
    }
}

// Adds owner read, write and search permission to root and to every real subfolder below it,
// ignoring all errors.
void makeOwnerAccessible(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are excluded separately; the folders they point to
        // keep their permissions.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
}

} // namespace

// Uses XDG_DATA_HOME when it is absolute, otherwise $HOME/.local/share; for example, HOME=/home/u
// gives /home/u/.local/share.
fs::path applicationSupportDirectory() {
    std::string dataHome = environment("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    if (!dataHome.empty() && dataHome.front() == '/') {
        return fs::path(dataHome);
    }
    std::string home = environment("HOME");
    if (home.empty()) {
        throw FileError("neither XDG_DATA_HOME nor HOME is set; no folder for application data", fs::path());
    }
    return fs::path(home) / ".local" / "share";
}

// Creates each missing component with exactly mode 0700 and leaves existing folders as they are. A
// non-folder in the path fails with ENOTDIR.
void createPrivateDirectories(const fs::path& path) {
    if (path.empty()) {
        throw FileError("cannot create a folder with an empty path", path);
    }
    fs::path current;
    // Normalizing turns "a/./b/" into "a/b/", and iterating that path ends with an empty element.
    for (const auto& part : path.lexically_normal()) {
        if (part.empty()) {
            continue; // trailing separator
        }
        current /= part;
        // The root, "." and a leading ".." are appended to current but are never created.
        if (part == current.root_path() || part == "." || part == "..") {
            continue;
        }
        if (::mkdir(current.c_str(), 0700) == 0) {
            // The umask may have taken bits away; set exactly 0700.
            if (::chmod(current.c_str(), 0700) != 0) {
                throw FileError("chmod", current, errno);
            }
            continue;
        }
        int error = errno;
        struct stat info {};
        // A component that already exists counts as done only if it is a folder; its mode is not
        // changed.
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                throw FileError("create folder", current, ENOTDIR);
            }
            continue;
        }
        throw FileError("create folder", current, error);
    }
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    // A path such as "dir/" names no file and is refused.
    if (path.filename().empty()) {
        throw FileError("no file name in path", path);
    }
    fs::path directory = path.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    // Built with append: g++ 12 warns falsely (-Wrestrict) on chained operator+ at -O2/-O3.
    std::string temporaryLeaf = ".";
    // For "conf.json" the pattern is ".conf.json.tmp-XXXXXX" in the same folder, so the final
    // rename stays on one filesystem.
    temporaryLeaf.append(path.filename().string()).append(".tmp-XXXXXX");
    std::string pattern = (directory / temporaryLeaf).string();
    std::vector<char> temporaryName(pattern.begin(), pattern.end());
    temporaryName.push_back('\0');
    // mkostemp replaces the X's in temporaryName in place and creates the file exclusively.
    Descriptor fd(::mkostemp(temporaryName.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw FileError("create temporary file for", path, errno);
    }
    fs::path temporary(temporaryName.data());
    // Removes the temporary file before throwing; the Descriptor destructor closes it during
    // unwinding.
    auto fail = [&](const char* operation, int error) {
        ::unlink(temporary.c_str());
        throw FileError(operation, path, error);
    };
    // The mode is set on the temporary file, so the target has its final permissions from the
    // moment it is renamed.
    if (::fchmod(fd.get(), mode) != 0) {
        fail("chmod temporary file for", errno);
    }
    size_t written = 0;
    // write may accept only part of the buffer, so the loop continues from where it stopped until
    // everything is written.
    while (written < bytes.size()) {
        ssize_t result = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write", errno);
        }
        written += static_cast<size_t>(result);
    }
    // Flushes the data before the rename, so a crash cannot leave the new name pointing at
    // incomplete content.
    if (::fsync(fd.get()) != 0) {
        fail("fsync", errno);
    }
    // close can report a deferred write error, so its result is checked before anything replaces
    // the target.
    if (fd.close() != 0) {
        fail("close", errno);
    }
    // rename replaces any existing target in one step, which is where the atomicity comes from.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        fail("rename temporary file to", errno);
    }
    // The new content is in place; a failing folder fsync is still reported.
    fsyncDirectory(directory);
}

// Reads to end of file with no size limit; links are followed.
std::string readFile(const fs::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw FileError("open", path, errno);
    }
    std::string result;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError("read", path, errno);
        }
        if (count == 0) {
            break;
        }
        result.append(buffer, static_cast<size_t>(count));
    }
    return result;
}

// The message is "not a regular file:" or, for example, "larger than 1024 bytes:", followed by the
// quoted path.
RefusedFileError::RefusedFileError(Reason reason, const fs::path& path, std::uintmax_t limit)
    : FileError(reason == Reason::notRegularFile ? "not a regular file:"
                                                 : "larger than " + std::to_string(limit) + " bytes:",
                path),
      reason_(reason), limit_(limit) {}

namespace {

// A descriptor for reading the regular file at `path`: a link as the last component
// is refused, and so is anything that is not a regular file, without ever waiting on
// a FIFO. Returns -1 with errno set, or throws RefusedFileError.
int openRegularFile(const fs::path& path, struct stat& info, std::uintmax_t limit) {
    // The lstat refuses links and special files before anything is opened.
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        throw RefusedFileError(RefusedFileError::Reason::notRegularFile, path, limit);
    }
    // O_NOFOLLOW fails with ELOOP if a link replaced the file after the lstat, and O_NONBLOCK
    // stops the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) {
            throw RefusedFileError(RefusedFileError::Reason::notRegularFile, path, limit);
        }
        return -1;
    }
    // The path may have been replaced since the lstat: what counts is what was opened.
    if (::fstat(fd, &info) != 0) {
        // Keeps open's failure code across the close, because callers read errno afterwards.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw RefusedFileError(RefusedFileError::Reason::notRegularFile, path, limit);
    }
    return fd;
}

// Reads everything of `fd` into `sink` in pieces; false with errno set on a read failure,
// and stops (returning true) once more than `limit` bytes were read.
template <typename Sink>
bool readPieces(int fd, std::uintmax_t limit, std::uintmax_t& total, Sink&& sink) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (count == 0) return true;
        total += static_cast<std::uintmax_t>(count);
        // The piece that crosses the limit is not passed to sink; the caller sees total > limit
        // and decides what to do.
        if (total > limit) return true;
        sink(buffer, static_cast<size_t>(count));
    }
}

// Refused and oversized sources are skipped without creating target. A new target is created
// exclusively with mode 0600, and the call fails if something already has that name.
void copyRegularFile(const fs::path& source, const fs::path& target, std::uintmax_t limit) {
    struct stat info {};
    int sourceFd = -1;
    try {
        sourceFd = openRegularFile(source, info, limit);
    } catch (const RefusedFileError&) {
        return;
    }
    if (sourceFd < 0) {
        throw FileError("open", source, errno);
    }
    Descriptor in(sourceFd);
    // Checks the size recorded at open before the target file exists, so no empty copy is left
    // behind.
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        return;
    }
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) {
        throw FileError("create", target, errno);
    }
    std::uintmax_t total = 0;
    int writeError = 0;
    const bool read = readPieces(in.get(), limit, total, [&](const char* bytes, size_t size) {
        // After a write error, later pieces are still read but not written; the stored errno is
        // reported afterwards.
        while (size > 0 && writeError == 0) {
            const ssize_t written = ::write(out.get(), bytes, size);
            if (written < 0) {
                if (errno != EINTR) writeError = errno;
                continue;
            }
            bytes += written;
            size -= static_cast<size_t>(written);
        }
    });
    if (!read) {
        const int error = errno;
        ::unlink(target.c_str());
        throw FileError("read", source, error);
    }
    // A write error takes precedence; otherwise close's failure is reported through errno.
    if (writeError != 0 || out.close() != 0) {
        const int error = writeError != 0 ? writeError : errno;
        ::unlink(target.c_str());
        throw FileError("write", target, error);
    }
    // The partial copy is removed and no error is raised, matching the skip of an oversized
    // source.
    if (total > limit) {
        // It grew past the limit while being copied.
        ::unlink(target.c_str());
    }
}

// target must not exist. Subfolders are copied recursively, and the lstat means links to folders
// are not followed.
void copyRegularFolder(const fs::path& source, const fs::path& target, std::uintmax_t limit) {
    if (::mkdir(target.c_str(), 0700) != 0) {
        throw FileError("create folder", target, errno);
    }
    std::error_code error;
    fs::directory_iterator entries(source, error);
    if (error) {
        throw FileError("list", source, error.value());
    }
    // An error while advancing ends the loop and is thrown after it.
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) break;
        const fs::path from = entries->path();
        const fs::path to = target / from.filename();
        struct stat info {};
        // An entry that disappeared between listing and lstat is skipped.
        if (::lstat(from.c_str(), &info) != 0) continue; // gone meanwhile
        if (S_ISDIR(info.st_mode)) {
            copyRegularFolder(from, to, limit);
        } else if (S_ISREG(info.st_mode)) {
            copyRegularFile(from, to, limit);
        }
        // Links, FIFOs, devices and sockets are left out.
    }
    if (error) {
        throw FileError("list", source, error.value());
    }
}

} // namespace

// With maxBytes 100, a file recorded at 150 bytes is refused before reading. A file that grows
// from 80 to 150 bytes during the read is refused once the total passes 100.
std::string readRegularFile(const fs::path& path, std::uintmax_t maxBytes) {
    struct stat info {};
    const int fd = openRegularFile(path, info, maxBytes);
    if (fd < 0) {
        throw FileError("open", path, errno);
    }
    Descriptor file(fd);
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        throw RefusedFileError(RefusedFileError::Reason::tooLarge, path, maxBytes);
    }
    std::string result;
    // st_size is at most maxBytes here, so the reservation is bounded.
    result.reserve(static_cast<size_t>(info.st_size));
    std::uintmax_t total = 0;
    if (!readPieces(file.get(), maxBytes, total,
                    [&](const char* bytes, size_t size) { result.append(bytes, size); })) {
        throw FileError("read", path, errno);
    }
    if (total > maxBytes) {
        throw RefusedFileError(RefusedFileError::Reason::tooLarge, path, maxBytes);
    }
    return result;
}

// Returns false when source is missing or is not a real folder; a link to a folder counts as not a
// folder. Other failures throw, and a partial copy may remain.
bool copyRegularTree(const fs::path& source, const fs::path& target, std::uintmax_t maxFileBytes) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    copyRegularFolder(source, target, maxFileBytes);
    return true;
}

// Uses TMPDIR or /tmp; mkdtemp makes a uniquely named folder with mode 0700.
TemporaryDirectory::TemporaryDirectory() {
    std::string base = environment("TMPDIR");
    if (base.empty()) {
        base = "/tmp";
    }
    std::string pattern = (fs::path(base) / "ledra-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw FileError("create temporary folder in", fs::path(base), errno);
    }
    path_ = fs::path(name.data());
}

// Ignores removal errors, so destruction does not throw even when the folder stays behind.
TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) {
        // Folders without write or search permission block removal; open them up and retry.
        makeOwnerAccessible(path_);
        fs::remove_all(path_, ec);
    }
}

} // namespace ledra
