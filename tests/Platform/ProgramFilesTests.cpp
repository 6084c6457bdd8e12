// Where the program finds its own files: only in the fixed places of the installed
// prefix and of the build tree, and never a file that another account may have put
// there or changed.
#include "Platform/Files.h"
#include "Platform/ProgramFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <future>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace ledra;
namespace fs = std::filesystem;

namespace {

using Outcome = ProgramFile::Outcome;

// Both paths are relative to a prefix; each case joins them onto the prefix or the build folder
// under its temporary root.
const fs::path modulePath = "lib/ledra/modules/ledra-webengine.so";
const fs::path bundlePath = "share/ledra-app/ledra_Rendering.bundle";

// Creates any missing parent folders and writes the word planted, which the reading test later
// expects back as the file's content.
void plantFile(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "planted";
}

// An ASSERT inside a void helper ends only this helper, not the case that called it.
void setMode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

TEST(ProgramFiles, OnlyTheFixedPlacesCountAndNothingAnotherAccountCouldHaveChanged) {
    // Each case is one arrangement under a fresh temporary root. setUp builds it,
    // locateProgramFile is called with the executable and build folder, and the outcome, path and
    // refusal text are compared.
    struct Case {
        const char* name;
        // Sets up the tree under root; returns nothing.
        std::function<void(const fs::path& root)> setUp;
        const char* executable; // relative to root
        const char* build;      // the build folder, relative to root
        fs::path relative;
        fs::file_type type;
        Outcome outcome;
        // In missing and refused cases this is still the place derived from the executable. For
        // example, prefix/bin/ledra gives prefix/lib/ledra/modules/ledra-webengine.so, so the
        // result names where the program looked.
        const char* path; // found, refused or expected, relative to root
        // Set for the cases that chown to another owner, which only root may do.
        bool needsRoot = false;
    };
    // A file counts only at the prefix above the executable's folder, or in the build folder when
    // the executable lies inside it. Copies planted higher up, or in a build folder the program is
    // not in, are missing. A correct place reached through a folder or file that another account
    // could write is refused. A folder where a regular file is asked for is missing.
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
             // 0775 lets the group write to prefix/lib, which lies on the way to the module, so
             // the otherwise correct file is refused.
             setMode(r / "prefix/lib", 0775);
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"group-writable file",
         [](const fs::path& r) {
             plantFile(r / "prefix" / modulePath);
             // 0664 makes the module file itself group-writable; its folders stay as created.
             setMode(r / "prefix" / modulePath, 0664);
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"world-writable parent, not sticky",
         [](const fs::path& r) {
             plantFile(r / "shared/prefix" / modulePath);
             // shared lies above the prefix. A world-writable folder anywhere on the way is enough
             // to refuse.
             setMode(r / "shared", 0777);
         },
         "shared/prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "shared/prefix/lib/ledra/modules/ledra-webengine.so"},
        {"world-writable sticky folder that is not /tmp",
         [](const fs::path& r) {
             fs::create_directories(r / "shared/prefix" / bundlePath);
             // 01777 adds the sticky bit, and the bundle is still refused from this folder.
             setMode(r / "shared", 01777);
         },
         "shared/prefix/bin/ledra", "build", bundlePath, fs::file_type::directory, Outcome::refused,
         "shared/prefix/share/ledra-app/ledra_Rendering.bundle"},
        {"file of another owner",
         [](const fs::path& r) {
             plantFile(r / "prefix" / modulePath);
             // 65534 is only an owner id different from the test's own account; chown to it needs
             // root.
             ASSERT_EQ(::chown((r / "prefix" / modulePath).c_str(), 65534, 65534), 0);
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so", true},
        {"folder of another owner on the way",
         [](const fs::path& r) {
             fs::create_directories(r / "prefix" / bundlePath);
             // Only the middle folder share/ledra-app changes owner, so the check has to examine
             // each folder on the way, not just the bundle at the end.
             ASSERT_EQ(::chown((r / "prefix/share/ledra-app").c_str(), 65534, 65534), 0);
         },
         "prefix/bin/ledra", "build", bundlePath, fs::file_type::directory, Outcome::refused,
         "prefix/share/ledra-app/ledra_Rendering.bundle", true},
        {"link on the way into a world-writable folder",
         [](const fs::path& r) {
             plantFile(r / "open/lib/ledra/modules/ledra-webengine.so");
             setMode(r / "open", 0777);
             fs::create_directories(r / "prefix");
             // prefix/lib is a link into open, a world-writable folder. The check must follow the
             // link and judge where it leads, not only the folder that holds the link.
             fs::create_directory_symlink(r / "open/lib", r / "prefix/lib");
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"link on the way into a safe folder",
         [](const fs::path& r) {
             plantFile(r / "safe/lib/ledra/modules/ledra-webengine.so");
             fs::create_directories(r / "prefix");
             // The same kind of link into a folder only the user can write is accepted. The
             // reported path is still the unresolved one under the prefix.
             fs::create_directory_symlink(r / "safe/lib", r / "prefix/lib");
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::found,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"link whose target climbs with \"..\" out of another account's folder",
         [](const fs::path& r) {
             // The kernel follows "d" first and goes up from where it leads, into the
             // other account's folder: the copy's own lib-real is not what is opened.
             plantFile(r / "other/lib-real/ledra/modules/ledra-webengine.so");
             fs::create_directories(r / "other/inner");
             // This copy under prefix would satisfy a purely textual resolution of d/../lib-real,
             // so the refusal shows that the check resolved .. after following d.
             plantFile(r / "prefix/lib-real/ledra/modules/ledra-webengine.so");
             fs::create_directory_symlink(r / "other/inner", r / "prefix/d");
             fs::create_directory_symlink("d/../lib-real", r / "prefix/lib");
             ASSERT_EQ(::chown((r / "other").c_str(), 65534, 65534), 0);
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::refused,
         "prefix/lib/ledra/modules/ledra-webengine.so", true},
        {"link whose target climbs with \"..\" out of a safe folder",
         [](const fs::path& r) {
             plantFile(r / "safe/lib-real/ledra/modules/ledra-webengine.so");
             fs::create_directories(r / "safe/inner");
             fs::create_directories(r / "prefix");
             fs::create_directory_symlink(r / "safe/inner", r / "prefix/d");
             // Here d leads to safe/inner and .. reaches safe, so the file is
             // safe/lib-real/ledra/modules/ledra-webengine.so. Nothing is planted under
             // prefix/lib-real, so the file is only found if the link is followed the way the
             // kernel follows it.
             fs::create_directory_symlink("d/../lib-real", r / "prefix/lib");
         },
         "prefix/bin/ledra", "build", modulePath, fs::file_type::regular, Outcome::found,
         "prefix/lib/ledra/modules/ledra-webengine.so"},
        {"a folder of the module's name is no module",
         [](const fs::path& r) { fs::create_directories(r / "prefix" / modulePath); }, "prefix/bin/ledra", "build",
         modulePath, fs::file_type::regular, Outcome::missing, "prefix/lib/ledra/modules/ledra-webengine.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root the chown cases cannot be built. They are reported as failures here, not
        // skipped.
        if (c.needsRoot && ::geteuid() != 0) {
            ADD_FAILURE() << "needs root to give a file to another owner";
            continue;
        }
        const TemporaryDirectory temporary;
        const fs::path root = temporary.path();
        c.setUp(root);
        const ProgramFile found = locateProgramFile(root / c.executable, root / c.build, c.relative, c.type);
        EXPECT_EQ(found.outcome, c.outcome) << found.refusal;
        // found.path is compared for every outcome, so a missing or refused result must still say
        // where it looked.
        EXPECT_EQ(found.path, root / c.path);
        // A refusal text is present exactly when the outcome is refused; found and missing leave
        // it empty.
        EXPECT_EQ(found.refusal.empty(), c.outcome != Outcome::refused) << found.refusal;
        // Open everything up again so the folder can be removed.
        std::error_code ignored;
        for (const char* folder : {"shared", "open", "prefix/lib"})
            fs::permissions(root / folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
    }
}

// Every arrangement of links resolves to the file the kernel opens (realpath is the
// kernel's answer): a link is followed where it stands, and ".." goes up from where the
// link before it led.
TEST(ProgramFiles, LinksAreFollowedAsTheKernelFollowsThem) {
    const TemporaryDirectory temporary;
    const fs::path t = temporary.path();
    plantFile(t / "real/file");
    plantFile(t / "x/real/file");
    fs::create_directories(t / "x/inner/deeper");
    // d is a relative link to x/inner. climb's target d/../real therefore means x/real, not
    // t/real, because .. is applied after d has been followed.
    fs::create_directory_symlink("x/inner", t / "d");
    fs::create_directory_symlink("d/../real", t / "climb");
    // absolute ends at x/real as well: from t/x/inner/deeper, the two .. climb to t/x.
    fs::create_directory_symlink(t / "x/inner/deeper/../../real", t / "absolute");
    fs::create_directory_symlink("climb", t / "chain");
    // up lies in x/inner/deeper and climbs two levels back into inner, so up is x/inner and
    // up/../real/file is x/real/file.
    fs::create_directory_symlink("../../inner", t / "x/inner/deeper/up");
    // top links to /, so top followed by t's path without its leading slash leads back into t and
    // on through climb.
    fs::create_directory_symlink("/", t / "top");
    // Both t/real/file and x/real/file exist, so a resolver that dropped .. textually would find a
    // real file at the wrong place, and the realpath comparison would catch it. Example: in
    // d/./deeper/../../real/file, d is x/inner, deeper adds a level, the two .. reach x, and the
    // file is x/real/file.
    const std::vector<fs::path> paths = {
        t / "real/file",
        t / "climb/file",
        t / "d/../real/file",
        t / "d/./deeper/../../real/file",
        t / "absolute/file",
        t / "chain/./file",
        t / "x/inner/deeper/up/../real/file",
        t / "top" / t.relative_path() / "climb/file",
        t / "d",
    };
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        char kernel[PATH_MAX];
        // realpath is the reference answer. The assertion also stops the case if a listed path
        // does not resolve at all.
        ASSERT_NE(::realpath(path.c_str(), kernel), nullptr);
        // Called with the test's own effective user id, which owns everything under t, so no path
        // here may be refused.
        const ResolvedPath resolved = resolveTrustedPath(path, ::geteuid());
        EXPECT_EQ(resolved.refusal, std::nullopt);
        EXPECT_EQ(resolved.path, fs::path(kernel));
    }
    // type holds the file-type bits of the final target after all links: d is itself a link, yet
    // its type is the folder it leads to.
    EXPECT_EQ(resolveTrustedPath(t / "climb/file", ::geteuid()).type, static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(resolveTrustedPath(t / "d", ::geteuid()).type, static_cast<mode_t>(S_IFDIR));

    // A loop ends at the kernel's limit of links.
    fs::create_symlink("loop-b", t / "loop-a");
    fs::create_symlink("loop-a", t / "loop-b");
    // loop-a and loop-b point at each other. Resolution stops with ELOOP and a refusal text
    // instead of following them forever.
    const ResolvedPath loop = resolveTrustedPath(t / "loop-a", ::geteuid());
    EXPECT_EQ(loop.error, ELOOP);
    ASSERT_TRUE(loop.refusal.has_value());
    EXPECT_NE(loop.refusal->find("too many links"), std::string::npos) << *loop.refusal;
    // A path through a folder that does not exist reports ENOENT in error.
    EXPECT_EQ(resolveTrustedPath(t / "nothing/file", ::geteuid()).error, ENOENT);
}

// What the program reads of its own files: nothing that another account could have put
// there or changed, on the way or at the end of a link, and never anything but a regular
// file, which is refused without waiting (a FIFO with no writer would block an open).
TEST(ProgramFiles, OnlyRegularFilesNoOtherAccountCouldChangeAreRead) {
    // Unlike the first test, this one skips without root, since several of its cases chown.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another owner";
    struct Case {
        const char* name;
        // Makes "bundle/file" (and whatever it needs) under root.
        std::function<void(const fs::path& root)> setUp;
        bool refused;
    };
    // An ASSERT_EQ in this lambda ends only the setUp call it runs in. The cases that use the
    // lambda capture it by reference.
    const auto ownedByAnother = [](const fs::path& path) { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); };
    const std::vector<Case> cases = {
        {"a file of the user", [](const fs::path& r) { plantFile(r / "bundle/file"); }, false},
        {"a link to a file of the user",
         [](const fs::path& r) {
             plantFile(r / "safe/file");
             // The link leads into safe, which belongs to the user, so following it is accepted
             // and the planted text is read.
             fs::create_symlink(r / "safe/file", r / "bundle/file");
         },
         false},
        {"a file writable by everyone",
         [](const fs::path& r) {
             plantFile(r / "bundle/file");
             // 0666 lets every account write the file, which is enough to refuse it.
             setMode(r / "bundle/file", 0666);
         },
         true},
        {"a file of another account",
         [&](const fs::path& r) {
             plantFile(r / "bundle/file");
             ownedByAnother(r / "bundle/file");
         },
         true},
        {"a link to a file of another account",
         [&](const fs::path& r) {
             plantFile(r / "other/file");
             ownedByAnother(r / "other/file");
             fs::create_symlink(r / "other/file", r / "bundle/file");
         },
         true},
        {"a link climbing out of another account's folder",
         [&](const fs::path& r) {
             plantFile(r / "other/file");
             fs::create_directories(r / "other/inner");
             fs::create_directory_symlink(r / "other/inner", r / "bundle/d");
             // file resolves through d to other/inner, then .. to other, so other/file is what
             // would be opened; other belongs to another account after the chown below.
             fs::create_symlink("d/../file", r / "bundle/file");
             ownedByAnother(r / "other");
         },
         true},
        {"a FIFO",
         [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "bundle/file").c_str(), 0600), 0); }, true},
        {"a link to a FIFO",
         [](const fs::path& r) {
             // A link to a FIFO must be refused by its type too, judged after the link is
             // followed.
             ASSERT_EQ(::mkfifo((r / "fifo").c_str(), 0600), 0);
             fs::create_symlink(r / "fifo", r / "bundle/file");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryDirectory temporary;
        const fs::path root = temporary.path();
        fs::create_directories(root / "bundle");
        c.setUp(root);
        const fs::path file = root / "bundle/file";
        // programFolderRefusal gives a reason when some entry is refused and nullopt when none is.
        // It is checked on the bundle and on its parent.
        EXPECT_EQ(programFolderRefusal(root / "bundle").has_value(), c.refused);
        EXPECT_EQ(programFolderRefusal(root).has_value(), c.refused) << "an entry of a subfolder counts too";
        // A blocked open would keep the reader waiting: a writer frees it, and the
        // case fails instead of hanging.
        auto reading = std::async(std::launch::async, [&]() -> std::optional<std::string> {
            try {
                // ProgramFileRefused becomes nullopt. Any other exception, such as FileError, is
                // kept in the future and rethrown by get(), which fails the case.
                return readProgramFile(file, 1024);
            } catch (const ProgramFileRefused& refused) {
                EXPECT_EQ(refused.path(), file);
                return std::nullopt;
            }
        });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "reading blocked";
            // O_WRONLY with O_NONBLOCK on a FIFO succeeds only while a reader has it open, and
            // doing so lets that reader's blocked open return. With no reader waiting the open
            // fails, and nothing needs closing.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        const std::optional<std::string> content = reading.get();
        // Refused cases must hand back no content, and accepted ones must read back exactly the
        // planted text.
        EXPECT_EQ(content.has_value(), !c.refused);
        if (content) {
            EXPECT_EQ(*content, "planted");
        }
    }
}

// A font package that is not installed leaves a dangling link in the bundle: the file
// is missing, not changed by another account, and its reader says it is missing. A link
// that dangles inside another account's folder is still refused.
TEST(ProgramFiles, ALinkToAFileNotInstalledIsMissingNotRefused) {
    const TemporaryDirectory temporary;
    const fs::path root = temporary.path();
    fs::create_directories(root / "bundle");
    fs::create_directories(root / "other");
    // The link's target folder not-installed does not exist, so the link dangles.
    fs::create_symlink(root / "not-installed/font.ttf", root / "bundle/font.ttf");
    // A dangling link whose target would lie in the user's own tree is not refused.
    EXPECT_EQ(programFolderRefusal(root / "bundle"), std::nullopt);
    try {
        readProgramFile(root / "bundle/font.ttf", 1024);
        ADD_FAILURE() << "a missing file was read";
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }

    // This link also dangles, but the folder its target would lie in, other, belongs to another
    // owner after the chown, so the folder check refuses it.
    fs::create_symlink(root / "other/font.ttf", root / "bundle/other.ttf");
    ASSERT_EQ(::chown((root / "other").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(programFolderRefusal(root / "bundle").has_value());
}

TEST(ProgramFiles, TheStickyTmpItselfIsTheOnlyWritableFolderAllowed) {
    struct stat tmp {};
    ASSERT_EQ(::stat("/tmp", &tmp), 0);
    ASSERT_NE(tmp.st_mode & S_ISVTX, 0u) << "/tmp is sticky on every system the program runs on";
    const TemporaryDirectory temporary; // 0700 below $TMPDIR or /tmp
    // The test's own private temporary folder is accepted for the test's user.
    EXPECT_EQ(foreignWritableReason(temporary.path(), ::geteuid()), std::nullopt);
    // A path that cannot be examined gets a reason instead of nullopt, so a missing path is never
    // taken as acceptable.
    const auto reason = foreignWritableReason(temporary.path() / "missing", ::geteuid());
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("cannot be examined"), std::string::npos) << *reason;
    // A relative path is refused outright.
    EXPECT_TRUE(foreignWritableReason("relative/path", ::geteuid()).has_value());
    // An empty executable path yields no roots at all.
    EXPECT_TRUE(programRoots(fs::path(), "/build").empty());
}

} // namespace
