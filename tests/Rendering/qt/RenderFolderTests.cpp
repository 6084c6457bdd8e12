// The renderer's folders: owner records, abandoned folders and the fonts copy.
#include "RenderFolders.h"

#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace ledra {
namespace {

namespace fs = std::filesystem;

std::string recordWithPid(pid_t pid) {
    std::istringstream fields(renderfolders::ownerRecordOfThisProcess());
    std::string ownPid, startTime, pidSpace, boot;
    fields >> ownPid >> startTime >> pidSpace >> boot;
    return std::to_string(pid) + " " + startTime + " " + pidSpace + " " + boot;
}

TEST(RenderFolders, OnlyAProcessThatIsCertainlyGoneCounts) {
    const std::string own = renderfolders::ownerRecordOfThisProcess();
    EXPECT_FALSE(renderfolders::ownerIsGone(own));

    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::istringstream fields(own);
    std::string ownPid, startTime, pidSpace, boot;
    fields >> ownPid >> startTime >> pidSpace >> boot;
    EXPECT_TRUE(renderfolders::ownerIsGone(recordWithPid(child)));
    // This process's pid with another start time: the pid was taken over.
    EXPECT_TRUE(renderfolders::ownerIsGone(ownPid + " 1 " + pidSpace + " " + boot));
    // Records that cannot be checked here count as alive.
    for (const std::string& record : {std::to_string(child) + " " + startTime + " pid:[1] " + boot,
                                      std::to_string(child) + " " + startTime + " " + pidSpace + " another-boot",
                                      std::string(), std::string("garbage"), "-1 1 " + pidSpace + " " + boot}) {
        EXPECT_FALSE(renderfolders::ownerIsGone(record)) << record;
    }
}

TEST(RenderFolders, MadeFoldersAreRemovedOnlyOnceTheirOwnerIsGone) {
    TemporaryDirectory base;
    const fs::path mine = renderfolders::make(base.path());
    EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(renderfolders::removeAbandoned(base.path()), 0);
    EXPECT_TRUE(fs::exists(mine));

    writeFileAtomically(mine / renderfolders::ownerFileName, recordWithPid(999999999) + "\n", 0600);
    EXPECT_EQ(renderfolders::removeAbandoned(base.path()), 1);
    EXPECT_FALSE(fs::exists(mine));
}

TEST(RenderFolders, ATemplatesFontsAreCopiedWithoutLinks) {
    TemporaryDirectory outside;
    writeFileAtomically(outside.path() / "secret.txt", "geheim");
    TemporaryDirectory source;
    const fs::path fonts = source.path() / "Fonts";
    fs::create_directories(fonts / "sub");
    writeFileAtomically(fonts / "A.ttf", "a");
    writeFileAtomically(fonts / "sub" / "B.ttf", "b");
    fs::create_symlink(outside.path() / "secret.txt", fonts / "leak.txt");
    fs::create_directory_symlink(outside.path(), fonts / "tree");
    fs::create_directory_symlink("/", fonts / "root");

    TemporaryDirectory target;
    renderfolders::copyFonts(fonts, target.path(), true);
    EXPECT_EQ(readFile(target.path() / "Fonts" / "A.ttf"), "a");
    EXPECT_EQ(readFile(target.path() / "Fonts" / "sub" / "B.ttf"), "b");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.path() / "Fonts" / "leak.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.path() / "Fonts" / "tree")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.path() / "Fonts" / "root")));

    // A Fonts folder that is itself a link is not copied at all.
    TemporaryDirectory linkedSource;
    fs::create_directory_symlink(outside.path(), linkedSource.path() / "Fonts");
    TemporaryDirectory linkedTarget;
    renderfolders::copyFonts(linkedSource.path() / "Fonts", linkedTarget.path(), true);
    EXPECT_FALSE(fs::exists(linkedTarget.path() / "Fonts"));
}

} // namespace
} // namespace ledra
