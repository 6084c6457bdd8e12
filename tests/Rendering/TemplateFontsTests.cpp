// The fonts a page gets: which of the program's fonts cannot be read, and the shared
// fonts given to a page as hard links.
#include "Platform/Files.h"
#include "Rendering/TemplateFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace ledra;
namespace fs = std::filesystem;

namespace {

// A font folder as the package installs it: links into the system's font packages,
// one of which may be missing.
TEST(TemplateFonts, UnreadableFontsNamesEveryFontThatCannotBeRead) {
    TemporaryDirectory system;
    writeFileAtomically(system.path() / "Present.ttf", "glyphs");
    writeFileAtomically(system.path() / "Empty.ttf", "");
    TemporaryDirectory fonts;
    fs::create_symlink(system.path() / "Present.ttf", fonts.path() / "Linked.ttf");
    fs::create_symlink(system.path() / "Missing.ttf", fonts.path() / "Dangling.ttf");
    fs::create_symlink(system.path() / "Empty.ttf", fonts.path() / "LinkedEmpty.ttf");
    writeFileAtomically(fonts.path() / "Own.ttf", "glyphs");
    fs::create_directory(fonts.path() / "Folder.ttf");
    EXPECT_EQ(templatefiles::unreadableFonts(fonts.path()),
              (std::vector<std::string>{"Dangling.ttf", "Folder.ttf", "LinkedEmpty.ttf"}));

    writeFileAtomically(system.path() / "Missing.ttf", "glyphs");
    fs::remove(fonts.path() / "Folder.ttf");
    writeFileAtomically(system.path() / "Empty.ttf", "glyphs");
    EXPECT_TRUE(templatefiles::unreadableFonts(fonts.path()).empty());
}

TEST(TemplateFonts, APageGetsTheSharedFontsAsHardLinks) {
    TemporaryDirectory shared;
    fs::create_directories(shared.path() / "Fonts" / "Family");
    writeFileAtomically(shared.path() / "Fonts" / "Big.ttf", std::string(100000, 'x'));
    writeFileAtomically(shared.path() / "Fonts" / "Family" / "Bold.ttf", "bold");
    TemporaryDirectory first;
    TemporaryDirectory second;
    ASSERT_TRUE(templatefiles::linkFonts(shared.path(), first.path()));
    ASSERT_TRUE(templatefiles::linkFonts(shared.path(), second.path()));
    for (const char* name : {"Big.ttf", "Family/Bold.ttf"}) {
        struct stat original {}, one {}, two {};
        ASSERT_EQ(::lstat((shared.path() / "Fonts" / name).c_str(), &original), 0);
        ASSERT_EQ(::lstat((first.path() / "Fonts" / name).c_str(), &one), 0);
        ASSERT_EQ(::lstat((second.path() / "Fonts" / name).c_str(), &two), 0);
        EXPECT_TRUE(S_ISREG(one.st_mode)) << name << ": a file of the page's own folder, not a link out of it";
        EXPECT_EQ(one.st_ino, original.st_ino) << name;
        EXPECT_EQ(two.st_ino, original.st_ino) << name;
        EXPECT_EQ(original.st_nlink, 3u) << name;
    }
    // The shared folder may go while a page still reads its fonts.
    fs::remove_all(shared.path() / "Fonts");
    EXPECT_EQ(readFile(first.path() / "Fonts" / "Family" / "Bold.ttf"), "bold");
}

} // namespace
