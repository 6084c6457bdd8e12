#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ledra {

// A failed file operation; what() holds the operation, the path and the errno text.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& operation, const std::filesystem::path& path, int errorNumber);
    FileError(const std::string& message, const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // errno of the failed call, 0 when there was none.
    int errorNumber() const { return errorNumber_; }

private:
    std::filesystem::path path_;
    int errorNumber_ = 0;
};

// ${XDG_DATA_HOME}, else ${HOME}/.local/share; FileError if neither is set (or both empty).
std::filesystem::path applicationSupportDirectory();

// mkdir -p; every folder it creates gets mode 0700. Existing folders are left as they are.
void createPrivateDirectories(const std::filesystem::path& path);

// Writes a temporary file next to `path` (created with `mode`), writes everything,
// fsyncs it, renames it over `path` and fsyncs the folder. On any failure the old
// file is untouched and the temporary file removed.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// The whole file as bytes.
std::string readFile(const std::filesystem::path& path);

// A file that readRegularFile would not read: something other than a regular file
// (a link, folder, FIFO, device or socket), or a regular file larger than the limit.
class RefusedFileError : public FileError {
public:
    enum class Reason { notRegularFile, tooLarge };
    RefusedFileError(Reason reason, const std::filesystem::path& path, std::uintmax_t limit);
    Reason reason() const { return reason_; }
    std::uintmax_t limit() const { return limit_; }

private:
    Reason reason_;
    std::uintmax_t limit_;
};

// The whole regular file as bytes, at most maxBytes of them. The last path component
// is not followed when it is a link, and opening never blocks (a FIFO is refused, not
// waited on). Throws RefusedFileError for what it refuses, FileError for other failures.
std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// Copies the folder `source` to `target` (created 0700; it must not exist) with its
// subfolders and regular files up to maxFileBytes each; links, FIFOs, devices, sockets
// and larger files are left out, and a `source` that is itself a link copies nothing
// (and creates no `target`). Returns whether `target` was created. Throws FileError
// when a folder cannot be created or a file cannot be read or written.
bool copyRegularTree(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::uintmax_t maxFileBytes);

// A fresh folder (mode 0700) under $TMPDIR or /tmp, removed with its contents on destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace ledra
