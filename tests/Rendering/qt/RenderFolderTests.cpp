// The private page folders: owner records and abandoned folders of every kind.
#include "Rendering/RenderFolders.h"

#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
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

TEST(RenderFolders, AFolderLeftWithoutOwnerRecordIsRemovedOnceAMinuteOld) {
    // A render killed between making its folder and writing its record leaves only
    // the record's temporary file behind.
    TemporaryDirectory base;
    const fs::path killed = base.path() / "ledra-render-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    fs::create_directory(killed);
    writeFileAtomically(killed / ".owner.tmp-Xy12Ab", "");
    const fs::path empty = base.path() / "ledra-render-1A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    fs::create_directory(empty);
    const fs::path other = base.path() / "ledra-render-not-a-uuid";
    fs::create_directory(other);
    const auto now = std::chrono::system_clock::now();

    // Young: a render may be writing its record right now.
    EXPECT_EQ(renderfolders::removeAbandoned(base.path(), now), 0);
    EXPECT_EQ(renderfolders::removeAbandoned(base.path(), now + std::chrono::seconds(30)), 0);
    EXPECT_TRUE(fs::exists(killed));

    EXPECT_EQ(renderfolders::removeAbandoned(base.path(), now + std::chrono::seconds(61)), 2);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(other));

    // A folder with its record is judged by the record alone, however old.
    const fs::path live = renderfolders::make(base.path());
    EXPECT_EQ(renderfolders::removeAbandoned(base.path(), now + std::chrono::hours(24)), 0);
    EXPECT_TRUE(fs::exists(live));
}

// A run that was killed leaves every kind of folder; the next start removes those of
// this user whose owner is gone, and nothing else: not a live process's, not another
// account's, not a link named like one (nor what it points to).
TEST(RenderFolders, EveryKindOfFolderOfADeadOwnerIsRemovedAndNothingElse) {
    TemporaryDirectory base;
    const std::string dead = recordWithPid(999999999) + "\n";
    for (const std::string_view prefix : {renderfolders::renderPrefix, renderfolders::renderFontsPrefix,
                                          renderfolders::previewPrefix, renderfolders::previewFontsPrefix}) {
        SCOPED_TRACE(std::string(prefix));
        const fs::path left = renderfolders::make(base.path(), prefix);
        EXPECT_EQ(left.filename().string().substr(0, prefix.size()), prefix);
        fs::create_directories(left / "Fonts");
        writeFileAtomically(left / "Fonts" / "Big.ttf", std::string(4096, 'x'));
        writeFileAtomically(left / renderfolders::ownerFileName, dead, 0600);
        const fs::path live = renderfolders::make(base.path(), prefix);

        // Named like a folder of a dead owner, but a link: neither it nor its target goes.
        TemporaryDirectory elsewhere;
        const fs::path target = elsewhere.path() / "target";
        fs::create_directory(target);
        writeFileAtomically(target / renderfolders::ownerFileName, dead, 0600);
        const fs::path link = base.path() / (std::string(prefix) + "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
        fs::create_directory_symlink(target, link);

        std::optional<fs::path> foreign;
        if (::geteuid() == 0) {
            foreign = renderfolders::make(base.path(), prefix);
            writeFileAtomically(*foreign / renderfolders::ownerFileName, dead, 0600);
            ASSERT_EQ(::chown(foreign->c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown((*foreign / renderfolders::ownerFileName).c_str(), 65534, 65534), 0);
        }

        EXPECT_EQ(renderfolders::removeAbandoned(base.path(), std::chrono::system_clock::now() + std::chrono::hours(1)), 1);
        EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
        EXPECT_TRUE(fs::exists(live / renderfolders::ownerFileName));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::exists(target / renderfolders::ownerFileName));
        if (foreign) {
            EXPECT_TRUE(fs::exists(*foreign / renderfolders::ownerFileName));
        }
        fs::remove(link);
        fs::remove_all(live);
        if (foreign) fs::remove_all(*foreign);
    }
}

} // namespace
} // namespace ledra
