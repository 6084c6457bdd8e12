/*
 * Tests the file helpers against real temporary folders. It checks atomic writes that replace
 * content with a chosen mode and leave no temporary file behind, failures that keep the old file,
 * private folder creation, and temporary folders that remove themselves. It also checks the data
 * folder lookup from the environment, and reading or copying only regular files within a size
 * limit. Small helpers read permission bits with stat, count folder entries and set an environment
 * variable for one scope. When run as root, one test forks and drops privileges so that folder
 * permissions are enforced.
 */
#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using namespace ledra;
namespace fs = std::filesystem;

namespace {

// Keeps only the permission, setuid, setgid and sticky bits (mask 07777), so 0600 compares
// directly. A failed stat throws, so a missing file fails loudly rather than reading as mode 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("stat failed: " + path.string());
    }
    return info.st_mode & 07777;
}

// Counts direct entries without recursing; tests use it to prove that no temporary file was left
// beside the target.
size_t entryCount(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // The previous value is saved before the change so the destructor can put it back; a null
    // value unsets the variable for the scope.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back the saved value, or unsets the variable if it was not set when the object was
    // built.
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name string must outlive the object; every use here passes
    // a string literal.
    const char* name_;
    // Empty when the variable was not set at construction.
    std::optional<std::string> old_;
};

} // namespace

TEST(AtomicWrite, ReplacesContentWithPrivateModeAndNoLeftovers) {
    TemporaryDirectory folder;
    const fs::path file = folder.path() / "invoice.json";
    writeFileAtomically(file, "first");
    // The explicit length 15 keeps the embedded NUL, so the test proves content is written as
    // bytes and not as a C string.
    writeFileAtomically(file, std::string("second\0with nul", 15));
    EXPECT_EQ(readFile(file), std::string("second\0with nul", 15));
    // With no mode given, the file ends up owner read/write only.
    EXPECT_EQ(modeOf(file), 0600u);
    // One entry means the temporary file used for the replacement is gone after both writes.
    EXPECT_EQ(entryCount(folder.path()), 1u);

    const fs::path shared = folder.path() / "public.txt";
    // A mask of 0077 would strip the group and other bits from 0644; the old mask is restored
    // right after so later tests see the original.
    mode_t oldMask = ::umask(0077); // the requested mode wins over the umask
    writeFileAtomically(shared, "", 0644);
    ::umask(oldMask);
    EXPECT_EQ(modeOf(shared), 0644u);
    // Empty content still creates the file, and it reads back as empty.
    EXPECT_EQ(readFile(shared), "");
}

TEST(AtomicWrite, FailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
    TemporaryDirectory folder;
    // A non-empty folder in the way: the temporary file is written, the rename fails.
    const fs::path blocked = folder.path() / "blocked";
    fs::create_directory(blocked);
    writeFileAtomically(blocked / "old.txt", "old content");
    EXPECT_THROW(writeFileAtomically(blocked, "new content"), FileError);
    EXPECT_EQ(readFile(blocked / "old.txt"), "old content");
    // The only entry is "blocked" itself, so the temporary file created for the failed rename was
    // removed.
    EXPECT_EQ(entryCount(folder.path()), 1u);
}

namespace {

// Writes a file, makes its folder read-only and tries to replace the file.
// Returns what went wrong, or "" when the old file survived untouched and alone.
std::string unwritableFolderScenario() {
    // The outer try turns any unexpected exception into a returned message, so the forked child
    // can report through the pipe instead of dying.
    try {
        TemporaryDirectory folder;
        const fs::path file = folder.path() / "data.txt";
        writeFileAtomically(file, "old");
        // Read and search only: the existing file can still be found, but no new entry can be
        // created in the folder.
        fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
        bool failed = false;
        try {
            writeFileAtomically(file, "new");
        } catch (const FileError&) {
            failed = true;
        }
        // Write permission is restored before any return so that TemporaryDirectory can delete the
        // folder.
        fs::permissions(folder.path(), fs::perms::owner_all);
        if (!failed) {
            return "write into a read-only folder reported success";
        }
        if (readFile(file) != "old") {
            return "old content lost";
        }
        if (entryCount(folder.path()) != 1) {
            return "temporary file left behind";
        }
        return "";
    } catch (const std::exception& error) {
        return std::string("unexpected error: ") + error.what();
    }
}

} // namespace

TEST(AtomicWrite, UnwritableFolderKeepsTheOldFile) {
    // A non-root user is already bound by folder permissions, so the scenario runs in this
    // process.
    if (::geteuid() != 0) {
        EXPECT_EQ(unwritableFolderScenario(), "");
        return;
    }
    // Root ignores folder permissions: run the scenario in a child as an unprivileged user.
    int pipeEnds[2];
    // The pipe carries the child's result string back to the parent.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, so it skips the exit handlers and static destructors it inherited
    // from the parent.
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string result;
        // The group is dropped before the user id, because after setuid to an unprivileged id the
        // process could no longer change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            result = "cannot drop privileges";
        } else {
            ::setenv("TMPDIR", "/tmp", 1);
            result = unwritableFolderScenario();
        }
        // An empty result writes nothing, so the parent reads "" as success.
        ssize_t ignored = ::write(pipeEnds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string result;
    char buffer[256];
    ssize_t count;
    // Reads until end of file. That end comes only because the parent closed its own write end
    // first; with that end open, read would wait forever after the child exits.
    while ((count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        result.append(buffer, size_t(count));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have exited normally with status 0, not been killed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result, "");
}

TEST(AtomicWrite, MissingFolderIsAnError) {
    TemporaryDirectory folder;
    const fs::path file = folder.path() / "absent" / "x.txt";
    try {
        writeFileAtomically(file, "x");
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        // errorNumber carries the system error code, ENOENT because the parent folder is absent;
        // the message must also name the path.
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
    }
    // Reading the file that was never created throws as well.
    EXPECT_THROW(readFile(file), FileError);
}

TEST(PrivateDirectories, NewFoldersAre0700AndExistingOnesAreKept) {
    TemporaryDirectory folder;
    // TemporaryDirectory itself creates its folder as 0700.
    EXPECT_EQ(modeOf(folder.path()), 0700u);
    const fs::path existing = folder.path() / "existing";
    fs::create_directory(existing);
    fs::permissions(existing, fs::perms(0755));

    // With a umask of 0, a result of 0700 can only come from the function itself, not from the
    // mask.
    mode_t oldMask = ::umask(0);
    // The trailing slash after "b" must still create b, and with the same mode.
    createPrivateDirectories(existing / "a" / "b/");
    ::umask(oldMask);
    // A folder that already existed keeps its 0755 mode; only new folders get 0700.
    EXPECT_EQ(modeOf(existing), 0755u);
    EXPECT_EQ(modeOf(existing / "a"), 0700u);
    EXPECT_EQ(modeOf(existing / "a" / "b"), 0700u);
    // Calling again on folders that already exist succeeds without error.
    EXPECT_NO_THROW(createPrivateDirectories(existing / "a" / "b"));

    writeFileAtomically(folder.path() / "file", "x");
    // A regular file in the middle of the path makes creation fail with FileError.
    EXPECT_THROW(createPrivateDirectories(folder.path() / "file" / "sub"), FileError);
}

TEST(TemporaryDirectories, AreRemovedWithTheirContents) {
    fs::path remembered;
    {
        TemporaryDirectory folder;
        remembered = folder.path();
        createPrivateDirectories(folder.path() / "x" / "y");
        writeFileAtomically(folder.path() / "x" / "y" / "z", "data");
        // Without search permission on x, its contents cannot be listed as is, yet the destructor
        // must still remove the whole tree.
        fs::permissions(folder.path() / "x", fs::perms::owner_read); // no search permission
    }
    EXPECT_FALSE(fs::exists(remembered));

    TemporaryDirectory base;
    // Declared after base and before inner, so inner is destroyed first and TMPDIR is restored
    // before base is removed.
    ScopedEnvironment tmpdir("TMPDIR", base.path().c_str());
    TemporaryDirectory inner;
    EXPECT_EQ(inner.path().parent_path(), base.path());
}

TEST(ApplicationSupport, FollowsXDGThenHome) {
    {
        // An absolute XDG_DATA_HOME is used as it stands, ahead of HOME.
        ScopedEnvironment xdg("XDG_DATA_HOME", "/data/xdg");
        ScopedEnvironment home("HOME", "/home/anna");
        EXPECT_EQ(applicationSupportDirectory(), fs::path("/data/xdg"));
    }
    {
        // A relative XDG_DATA_HOME is ignored, and the result falls back to HOME with .local/share
        // appended.
        ScopedEnvironment xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnvironment home("HOME", "/home/anna");
        EXPECT_EQ(applicationSupportDirectory(), fs::path("/home/anna/.local/share"));
    }
    {
        // With neither variable set there is no folder to return, so the call throws FileError.
        ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        ScopedEnvironment home("HOME", nullptr);
        EXPECT_THROW(applicationSupportDirectory(), FileError);
    }
}

namespace {

// What readRegularFile makes of one kind of path: its bytes, or why it refused.
std::string readOutcome(const fs::path& path, std::uintmax_t limit) {
    // RefusedFileError is caught first and reported by reason; other FileErrors become "error:"
    // plus their error number.
    try {
        return "bytes:" + readRegularFile(path, limit);
    } catch (const RefusedFileError& refused) {
        return refused.reason() == RefusedFileError::Reason::tooLarge ? "tooLarge" : "notRegularFile";
    } catch (const FileError& error) {
        return "error:" + std::to_string(error.errorNumber());
    }
}

} // namespace

TEST(RegularFiles, OnlyRegularFilesWithinTheLimitAreRead) {
    TemporaryDirectory folder;
    const fs::path dir = folder.path();
    writeFileAtomically(dir / "plain.txt", "Hallo");
    // 11 bytes against the limit of 10 gives tooLarge; the check after the loop shows a limit of
    // 11 reads the same file, so the limit is inclusive.
    writeFileAtomically(dir / "big.txt", std::string(11, 'x'));
    // A link is refused even when it points at a readable regular file within the limit.
    fs::create_symlink(dir / "plain.txt", dir / "link.txt");
    fs::create_directory_symlink(dir, dir / "linked-folder");
    fs::create_directory(dir / "folder");
    fs::create_symlink("/dev/zero", dir / "zero");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "plain.txt", "bytes:Hallo"},
        {dir / "big.txt", "tooLarge"},
        {dir / "link.txt", "notRegularFile"},
        {dir / "linked-folder", "notRegularFile"},
        {dir / "folder", "notRegularFile"},
        {dir / "zero", "notRegularFile"},
        {"/dev/null", "notRegularFile"},
        // Nobody writes into the FIFO: a reader that opened it would wait for ever.
        {dir / "fifo", "notRegularFile"},
        {dir / "missing", "error:" + std::to_string(ENOENT)},
    };
    // Every case uses a limit of 10 bytes, so only plain.txt and big.txt differ by size.
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(readOutcome(path, 10), expected) << path;
    }
    EXPECT_EQ(readOutcome(dir / "big.txt", 11), "bytes:" + std::string(11, 'x'));
}

TEST(RegularFiles, ACopiedTreeHoldsOnlyFoldersAndRegularFiles) {
    TemporaryDirectory outside;
    // The secret file lies outside the copied tree; the link leak.txt to it must not bring it into
    // the copy.
    writeFileAtomically(outside.path() / "secret.txt", "geheim");
    TemporaryDirectory source;
    const fs::path from = source.path() / "assets";
    fs::create_directories(from / "sub" / "deeper");
    writeFileAtomically(from / "logo.png", "png");
    writeFileAtomically(from / "sub" / "deeper" / "a.ttf", "font");
    // At 100 bytes, above the limit of 64 passed below, this file is left out of the copy without
    // failing the call.
    writeFileAtomically(from / "huge.bin", std::string(100, 'h'));
    fs::create_symlink(outside.path() / "secret.txt", from / "leak.txt");
    fs::create_symlink("/etc/hostname", from / "sub" / "hostname");
    fs::create_directory_symlink(outside.path(), from / "tree");
    fs::create_symlink("/dev/zero", from / "zero");
    ASSERT_EQ(::mkfifo((from / "fifo").c_str(), 0600), 0);

    TemporaryDirectory target;
    // Returns true when the source folder was copied.
    ASSERT_TRUE(copyRegularTree(from, target.path() / "copy", 64));
    std::vector<std::string> copied;
    // Each entry must be a real file or folder; a copied symlink would fail here.
    for (const auto& entry : fs::recursive_directory_iterator(target.path() / "copy")) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        copied.push_back(entry.path().lexically_relative(target.path() / "copy").string());
    }
    // Sorted because directory iteration order is unspecified.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"logo.png", "sub", "sub/deeper", "sub/deeper/a.ttf"}));
    EXPECT_EQ(readFile(target.path() / "copy" / "sub" / "deeper" / "a.ttf"), "font");
    // The newly created target root is private, 0700.
    EXPECT_EQ(modeOf(target.path() / "copy"), 0700u);

    // A source that is itself a link copies nothing.
    fs::create_directory_symlink(outside.path(), source.path() / "Fonts");
    // The call returns false, and symlink_status confirms that nothing was created at the target,
    // not even a link.
    EXPECT_FALSE(copyRegularTree(source.path() / "Fonts", target.path() / "Fonts", 64));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.path() / "Fonts")));
    // An existing target is an error, not a merge.
    EXPECT_THROW(copyRegularTree(from, target.path() / "copy", 64), FileError);
}
