/*
 * Keeps one copy of each fonts folder per base directory for renders to link to. A copy is reused
 * while its signature, a listing of each entry's type, size, times and inode, stays unchanged. A
 * mutex guards the map, so renders on any thread may ask. Copies are made as font render folders
 * through renderfolders::make, their regular files are made read-only, and they are removed when
 * the static map is destroyed at program exit.
 */
#include "SharedRenderFonts.h"

#include "Rendering/RenderFolders.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace ledra::renderfonts {

namespace {

// What a copy of `source` depends on: every entry's path, type, size, time of change
// and inode, links followed only in the program's fonts (a template's links are never
// copied).
std::string signatureOf(const templatefiles::FontsSource& source) {
    std::string signature;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(source.folder, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        struct stat info {};
        // lstat for a template's own fonts, so a link is described as the link itself; stat for
        // the program's fonts, which follows links.
        const int status = source.isTemplatesOwn ? ::lstat(entry->path().c_str(), &info)
                                                 : ::stat(entry->path().c_str(), &info);
        signature += entry->path().lexically_relative(source.folder).string();
        // An entry whose status cannot be read adds just its path.
        if (status == 0) {
            signature += '|' + std::to_string(info.st_mode) + '|' + std::to_string(info.st_size) + '|'
                         + std::to_string(info.st_ctim.tv_sec) + '.' + std::to_string(info.st_ctim.tv_nsec) + '|'
                         + std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + '|'
                         + std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino);
        }
        signature += '\n';
    }
    // A walk that fails part-way marks the signature, so it differs from the signature of a
    // complete walk.
    if (error) signature += "unreadable\n";
    return signature;
}

void removeQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

class Copies {
public:
    ~Copies() {
        for (const auto& [key, copy] : copies_)
            removeQuietly(copy.folder);
    }

    std::optional<fs::path> get(const fs::path& base, const templatefiles::FontsSource& source) {
        const std::lock_guard lock(mutex_);
        const Key key{base, source.folder};
        std::string signature = signatureOf(source);
        if (const auto found = copies_.find(key); found != copies_.end()) {
            std::error_code error;
            // Reused only with an equal signature and a Fonts folder still present; otherwise the
            // old copy is deleted and a new one is made.
            if (found->second.signature == signature && fs::is_directory(found->second.folder / "Fonts", error)) {
                return found->second.folder;
            }
            // Renders that linked the old files keep them; the folder can go.
            removeQuietly(found->second.folder);
            copies_.erase(found);
        }
        const fs::path folder = renderfolders::make(base, renderfolders::renderFontsPrefix);
        // copyFonts takes a template's fonts through their resources folder (the parent of
        // source.folder), and the program's fonts as the fallback folder.
        const std::optional<fs::path> resourcesDir =
            source.isTemplatesOwn ? std::optional<fs::path>(source.folder.parent_path()) : std::nullopt;
        const std::optional<fs::path> fallback =
            source.isTemplatesOwn ? std::nullopt : std::optional<fs::path>(source.folder);
        if (!templatefiles::copyFonts(resourcesDir, fallback, folder)) {
            removeQuietly(folder);
            // A failed copy is removed and not recorded, so the next call tries again.
            return std::nullopt;
        }
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(folder / "Fonts", error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            // Only regular files become read-only (0400); a chmod failure is ignored.
            if (entry->is_regular_file(error)) ::chmod(entry->path().c_str(), 0400);
        }
        copies_.emplace(key, Copy{folder, std::move(signature)});
        return folder;
    }

private:
    using Key = std::pair<fs::path, fs::path>;
    struct Copy {
        fs::path folder;
        std::string signature;
    };
    std::mutex mutex_;
    std::map<Key, Copy> copies_;
};

Copies& copies() {
    static Copies instance;
    return instance;
}

} // namespace

std::optional<fs::path> sharedCopy(const fs::path& base, const templatefiles::FontsSource& source) {
    return copies().get(base, source);
}

} // namespace ledra::renderfonts
