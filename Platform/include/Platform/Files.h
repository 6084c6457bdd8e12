#pragma once

#include <sys/types.h>

#include <filesystem>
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
