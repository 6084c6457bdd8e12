// Where the program finds its own files: only in the fixed places of the installed
// prefix and of the build tree, and never a file that another account may have put
// there or changed.
#include "Platform/Files.h"
#include "Platform/ProgramFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace ledra;
namespace fs = std::filesystem;

namespace {

using Outcome = ProgramFile::Outcome;

const fs::path modulePath = "lib/ledra/modules/ledra-webengine.so";
const fs::path bundlePath = "share/ledra-app/ledra_Rendering.bundle";

void plantFile(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "planted";
}

void setMode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

TEST(ProgramFiles, OnlyTheFixedPlacesCountAndNothingAnotherAccountCouldHaveChanged) {
    struct Case {
        const char* name;
        // Sets up the tree under root; returns nothing.
        std::function<void(const fs::path& root)> setUp;
        const char* executable; // relative to root
        const char* build;      // the build folder, relative to root
        fs::path relative;
        fs::file_type type;
        Outcome outcome;
        const char* path; // found, refused or expected, relative to root
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"installed prefix", [](const fs::path& r) { plantFile(r / "prefix" / modulePath); }, "prefix/bin/ledra",
         "build", modulePath, fs::file_type::regular, Outcome::found, "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"installed bundle",
         [](const fs::path& r) { fs::create_directories(r / "prefix" / bundlePath); }, "prefix/bin/ledra", "build",
         bundlePath, fs::file_type::directory, Outcome::found, "prefix/share/ledra-app/ledra_Rendering.bundle"},
        {"the build tree's program", [](const fs::path& r) { plantFile(r / "build" / modulePath); },
         "build/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::found,
         "build/lib/ledra/modules/ledra-webengine.so"},
        {"a test deep in the build tree", [](const fs::path& r) { plantFile(r / "build" / modulePath); },
         "build/tests/ledra/App/LedraAppTests", "build", modulePath, fs::file_type::regular, Outcome::found,
         "build/lib/ledra/modules/ledra-webengine.so"},
        {"planted in a parent folder of the prefix", [](const fs::path& r) { plantFile(r / modulePath); },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::missing,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"bundle planted in a parent folder", [](const fs::path& r) { fs::create_directories(r / bundlePath); },
         "prefix/bin/ledra", "build", bundlePath, fs::file_type::directory, Outcome::missing,
         "prefix/share/ledra-app/ledra_Rendering.bundle"},
        {"planted in the build folder for a program outside it",
         [](const fs::path& r) { plantFile(r / "build" / modulePath); }, "prefix/bin/ledra", "build", modulePath,
         fs::file_type::regular, Outcome::missing, "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"planted above a test of the build tree",
         [](const fs::path& r) { plantFile(r / "build/tests" / modulePath); }, "build/tests/ledra/App/LedraAppTests",
         "build", modulePath, fs::file_type::regular, Outcome::missing,
         "build/tests/ledra/lib/ledra/modules/ledra-webengine.so"},
        {"group-writable folder on the way",
         [](const fs::path& r) {
             plantFile(r / "prefix" / modulePath);
             setMode(r / "prefix/lib", 0775);
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"group-writable file",
         [](const fs::path& r) {
             plantFile(r / "prefix" / modulePath);
             setMode(r / "prefix" / modulePath, 0664);
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"world-writable parent, not sticky",
         [](const fs::path& r) {
             plantFile(r / "shared/prefix" / modulePath);
             setMode(r / "shared", 0777);
         },
         "shared/prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "shared/prefix/lib/ledra/modules/ledra-webengine.so"},
        {"world-writable sticky folder that is not /tmp",
         [](const fs::path& r) {
             fs::create_directories(r / "shared/prefix" / bundlePath);
             setMode(r / "shared", 01777);
         },
         "shared/prefix/bin/ledra", "build", bundlePath, fs::file_type::directory, Outcome::refused,
         "shared/prefix/share/ledra-app/ledra_Rendering.bundle"},
        {"file of another owner",
         [](const fs::path& r) {
             plantFile(r / "prefix" / modulePath);
             ASSERT_EQ(::chown((r / "prefix" / modulePath).c_str(), 65534, 65534), 0);
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so", true},
        {"folder of another owner on the way",
         [](const fs::path& r) {
             fs::create_directories(r / "prefix" / bundlePath);
             ASSERT_EQ(::chown((r / "prefix/share/ledra-app").c_str(), 65534, 65534), 0);
         },
         "prefix/bin/ledra", "build", bundlePath, fs::file_type::directory, Outcome::refused,
         "prefix/share/ledra-app/ledra_Rendering.bundle", true},
        {"link on the way into a world-writable folder",
         [](const fs::path& r) {
             plantFile(r / "open/lib/ledra/modules/ledra-webengine.so");
             setMode(r / "open", 0777);
             fs::create_directories(r / "prefix");
             fs::create_directory_symlink(r / "open/lib", r / "prefix/lib");
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"link on the way into a safe folder",
         [](const fs::path& r) {
             plantFile(r / "safe/lib/ledra/modules/ledra-webengine.so");
             fs::create_directories(r / "prefix");
             fs::create_directory_symlink(r / "safe/lib", r / "prefix/lib");
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::found,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"a folder of the module's name is no module",
         [](const fs::path& r) { fs::create_directories(r / "prefix" / modulePath); }, "prefix/bin/ledra", "build",
         modulePath, fs::file_type::regular, Outcome::missing, "prefix/lib/ledra/modules/ledra-webengine.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            ADD_FAILURE() << "needs root to give a file to another owner";
            continue;
        }
        const TemporaryDirectory temporary;
        const fs::path root = temporary.path();
        c.setUp(root);
        const ProgramFile found = locateProgramFile(root / c.executable, root / c.build, c.relative, c.type);
        EXPECT_EQ(found.outcome, c.outcome) << found.refusal;
        EXPECT_EQ(found.path, root / c.path);
        EXPECT_EQ(found.refusal.empty(), c.outcome != Outcome::refused) << found.refusal;
        // Open everything up again so the folder can be removed.
        std::error_code ignored;
        for (const char* folder : {"shared", "open", "prefix/lib"})
            fs::permissions(root / folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
    }
}

TEST(ProgramFiles, TheStickyTmpItselfIsTheOnlyWritableFolderAllowed) {
    struct stat tmp {};
    ASSERT_EQ(::stat("/tmp", &tmp), 0);
    ASSERT_NE(tmp.st_mode & S_ISVTX, 0u) << "/tmp is sticky on every system the program runs on";
    const TemporaryDirectory temporary; // 0700 below $TMPDIR or /tmp
    EXPECT_EQ(foreignWritableReason(temporary.path(), ::geteuid()), std::nullopt);
    const auto reason = foreignWritableReason(temporary.path() / "missing", ::geteuid());
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("cannot be examined"), std::string::npos) << *reason;
    EXPECT_TRUE(foreignWritableReason("relative/path", ::geteuid()).has_value());
    EXPECT_TRUE(programRoots(fs::path(), "/build").empty());
}

} // namespace
