#include "Rendering/TemplateFiles.h"

#include "Platform/Files.h"

#include <sys/stat.h>

#include <system_error>

namespace fs = std::filesystem;

namespace ledra::templatefiles {

bool isRealFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool copyResources(const fs::path& source, const fs::path& target) {
    return copyRegularTree(source, target, maxResourceBytes);
}

bool copyFonts(const std::optional<fs::path>& resourcesDir, const std::optional<fs::path>& fallback,
               const fs::path& folder) {
    const fs::path target = folder / "Fonts";
    std::error_code error;
    try {
        if (resourcesDir && isRealFolder(*resourcesDir / "Fonts")) {
            return copyResources(*resourcesDir / "Fonts", target);
        }
        if (fallback && fs::is_directory(*fallback, error)) {
            fs::copy(*fallback, target, fs::copy_options::recursive, error);
            if (!error) return true;
        }
    } catch (const FileError&) {
        // Falls through: the page renders with whatever fonts it finds.
    }
    fs::remove_all(target, error);
    return false;
}

} // namespace ledra::templatefiles
