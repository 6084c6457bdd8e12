/*
 * Puts a template's fonts and resources into a render folder and reports font files that cannot be
 * read. fontsSource prefers the template's own Fonts folder over the fallback. copyFonts copies
 * whichever it picks. linkFonts builds the render folder's Fonts from hard links into a shared
 * copy, copying a file whenever a link fails. unreadableFonts opens each file in a Fonts folder
 * and names those that yield no byte.
 */
#include "Rendering/TemplateFiles.h"

#include "Platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace ledra::templatefiles {

bool isRealFolder(const fs::path& path) {
    struct stat info {};
    // lstat is used, so a symbolic link to a folder does not count.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool copyResources(const fs::path& source, const fs::path& target) {
    // Copies only regular files, within maxResourceBytes.
    return copyRegularTree(source, target, maxResourceBytes);
}

std::optional<FontsSource> fontsSource(const std::optional<fs::path>& resourcesDir,
                                       const std::optional<fs::path>& fallback) {
    // The template's own Fonts must be a real folder and not a link. The fallback is tested with
    // is_directory, which follows links.
    if (resourcesDir && isRealFolder(*resourcesDir / "Fonts")) {
        return FontsSource{.folder = *resourcesDir / "Fonts", .isTemplatesOwn = true};
    }
    std::error_code error;
    if (fallback && fs::is_directory(*fallback, error)) return FontsSource{.folder = *fallback, .isTemplatesOwn = false};
    return std::nullopt;
}

bool copyFonts(const std::optional<fs::path>& resourcesDir, const std::optional<fs::path>& fallback,
               const fs::path& folder) {
    const fs::path target = folder / "Fonts";
    std::error_code error;
    try {
        const std::optional<FontsSource> source = fontsSource(resourcesDir, fallback);
        // The template's fonts go through the size-limited regular-file copy, while the fallback
        // is copied with plain recursive fs::copy.
        if (source && source->isTemplatesOwn) return copyResources(source->folder, target);
        if (source) {
            fs::copy(source->folder, target, fs::copy_options::recursive, error);
            if (!error) return true;
        }
    } catch (const FileError&) {
        // Falls through: the page renders with whatever fonts it finds.
    }
    // Any failure removes the partial target, so the page finds either a complete Fonts folder or
    // none.
    fs::remove_all(target, error);
    return false;
}

bool linkFonts(const fs::path& sharedFolder, const fs::path& folder) {
    const fs::path source = sharedFolder / "Fonts";
    if (!isRealFolder(source)) return false;
    std::error_code error;
    // create_directory returns false when the folder already exists, so a render folder that
    // already has Fonts is refused.
    if (!fs::create_directory(folder / "Fonts", error)) return false;
    for (auto entry = fs::recursive_directory_iterator(source, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        const fs::path target = folder / "Fonts" / entry->path().lexically_relative(source);
        if (entry->is_directory(error)) {
            fs::create_directory(target, error);
        } else if (::link(entry->path().c_str(), target.c_str()) != 0) {
            fs::copy_file(entry->path(), target, error);
        }
        // The first error stops the walk and leaves whatever was already linked in place.
        if (error) return false;
    }
    return !error;
}

// Only direct entries are checked. Each one must open, be a regular file, and give one byte, so an
// empty file or a subfolder is listed as unreadable. An iteration error ends the list early. Names
// come back sorted.
std::vector<std::string> unreadableFonts(const fs::path& fonts) {
    std::vector<std::string> unreadable;
    std::error_code error;
    for (auto entry = fs::directory_iterator(fonts, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        const int descriptor = ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        char byte = 0;
        const bool readable = descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)
                              && ::read(descriptor, &byte, 1) == 1;
        if (descriptor >= 0) ::close(descriptor);
        if (!readable) unreadable.push_back(entry->path().filename().string());
    }
    std::sort(unreadable.begin(), unreadable.end());
    return unreadable;
}

} // namespace ledra::templatefiles
