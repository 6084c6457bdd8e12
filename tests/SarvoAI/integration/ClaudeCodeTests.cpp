// The claude command-line backend, its runner and locator, with fake `claude` scripts
// under a temporary HOME.
#include "Platform/Async.h"
#include "Platform/Files.h"
#include "Platform/Process.h"
#include "SarvoAI/ClaudeCode.h"
#include "SarvoAI/SummarizationError.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace ledra;
namespace fs = std::filesystem;

namespace {

// A private HOME (and XDG_DATA_HOME unset) and PATH for one test, restored afterwards.
class ClaudeCodeTest : public ::testing::Test {
protected:
    // mkdtemp makes a fresh folder per test. HOME points inside it, XDG_DATA_HOME is removed and
    // PATH is reduced to system folders, so the locator and workspace depend only on what each
    // test creates.
    void SetUp() override {
        char pattern[] = "/tmp/ledra-claude-XXXXXX";
        root_ = ::mkdtemp(pattern);
        home_ = root_ / "home";
        fs::create_directories(home_ / ".local/bin");
        // The order HOME, PATH, XDG_DATA_HOME is relied on by the indices in TearDown.
        saved_ = {get("HOME"), get("PATH"), get("XDG_DATA_HOME")};
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ClaudeCodeChat::setWorkspaceSubpath("ledra/claude-workspace");
    }
    // Unset variables are removed again rather than set to empty, and the temporary tree is
    // deleted.
    void TearDown() override {
        restore("HOME", saved_[0]);
        restore("PATH", saved_[1]);
        restore("XDG_DATA_HOME", saved_[2]);
        fs::remove_all(root_);
    }
    // Keeps an unset variable apart from an empty one, so restore can tell setenv from unsetenv.
    static std::optional<std::string> get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    // An executable shell script.
    fs::path script(const fs::path& path, const std::string& body, mode_t mode = 0755) {
        // The mode defaults to executable; 0644 is used to make a file the locator must refuse.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }

    // A claude that records its arguments (one per line), input, folder and PATH.
    fs::path recordingClaude(const std::string& answer) {
        const auto log = root_ / "log";
        // Each argument is followed by a line "---", so an empty argument shows up as a bare
        // "\n---\n". The answer is used as a printf format, so a "\n" in it becomes a newline.
        return script(home_ / ".local/bin/claude", "for a in \"$@\"; do printf '%s\\n---\\n' \"$a\"; done > '"
                                                       + log.string()
                                                       + "/args'\n"
                                                         "cat > '"
                                                       + log.string()
                                                       + "/stdin'\n"
                                                         "pwd > '"
                                                       + log.string()
                                                       + "/pwd'\n"
                                                         "printf '%s' \"$PATH\" > '"
                                                       + log.string()
                                                       + "/path'\n"
                                                         "printf '%s' \"$0\" > '"
                                                       + log.string()
                                                       + "/argv0'\n"
                                                         "printf '"
                                                       + answer + "'");
    }
    std::string logged(const std::string& name) { return readFile(root_ / "log" / name); }

    // Runs with input "x" by default and returns the Http case. Any other case, or success,
    // records a failure and returns an empty Http.
    SummarizationError::Http runError(const std::string& executable, std::optional<std::string> input = "x") {
        try {
            ProcessCommandRunner().run(executable, {}, input, {});
        } catch (const SummarizationError& error) {
            if (auto* http = std::get_if<SummarizationError::Http>(&error.value())) return *http;
        }
        ADD_FAILURE() << "expected an Http error";
        return {};
    }

    fs::path root_;
    fs::path home_;
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(ClaudeCodeTest, RunsTheLocatedToolWithItsArgumentsInputFolderAndPath) {
    fs::create_directories(root_ / "log");
    // The answer "  the answer " plus a newline is trimmed to "the answer" by the chat client.
    const auto claude = recordingClaude("  the answer \\n");
    auto chat = std::make_shared<ClaudeCodeChat>("claude", ClaudeCodeChat::defaultModel,
                                                 std::make_shared<ProcessCommandRunner>());
    EXPECT_EQ(chat->complete("Be brief.", "prompt text\nline 2", 1024), "the answer");
    // With 1024 tokens the system prompt gains a word cap of 1024 * 3 / 4 = 768. The empty value
    // after --tools appears as a bare separator.
    EXPECT_EQ(logged("args"), "--print\n---\n--strict-mcp-config\n---\n--tools\n---\n\n---\n--model\n---\n"
                              "claude-haiku-4-5\n---\n--system-prompt\n---\n"
                              "Be brief.\n\nKeep your answer under approximately 768 words.\n---\n");
    EXPECT_EQ(logged("stdin"), "prompt text\nline 2");
    // $0 is the absolute located path, not the bare name "claude".
    EXPECT_EQ(logged("argv0"), claude.string());
    const auto workspace = home_ / ".local/share/ledra/claude-workspace";
    // The child runs in the workspace below XDG's default data folder under HOME, and that folder
    // is created with mode 0700.
    EXPECT_EQ(logged("pwd"), workspace.string() + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(workspace.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The child's PATH lists the known install folders first and then appends the inherited PATH,
    // even where entries repeat. With PATH unset, only the known list remains.
    const std::string known = home_.string() + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:" + home_.string()
                              + "/.claude/local:" + home_.string() + "/.npm-global/bin:" + home_.string()
                              + "/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    EXPECT_EQ(logged("path"), known + ":/usr/bin:/bin");

    ::unsetenv("PATH");
    EXPECT_EQ(ClaudeCodeLocator::childSearchPath(), known);
}

TEST(ClaudeCodeChatArguments, WordCapFollowsTheTokenLimit) {
    ClaudeCodeChat chat("claude", "m", nullptr);
    // The cap is maxTokens * 3 / 4 in integer arithmetic: 4095 gives 3071 (3071.25 cut), 1 gives
    // 0, and 4096 adds no cap.
    const std::vector<std::pair<int, std::string>> cases = {
        {4095, "S\n\nKeep your answer under approximately 3071 words."},
        {1, "S\n\nKeep your answer under approximately 0 words."},
        {4096, "S"},
    };
    for (const auto& [maxTokens, expected] : cases) {
        // Index 7 is the value after --system-prompt; a null runner suffices because only
        // arguments are built.
        EXPECT_EQ(chat.arguments("S", maxTokens).at(7), expected);
    }
    // An empty system prompt stays an empty argument rather than being dropped.
    EXPECT_EQ(chat.arguments("", 4096), (std::vector<std::string>{"--print", "--strict-mcp-config", "--tools", "",
                                                                  "--model", "m", "--system-prompt", ""}));
}

TEST_F(ClaudeCodeTest, ExitStatusesAndOutputsMapToErrors) {
    const auto bin = root_ / "bin";
    struct Case {
        std::string body;
        int status;
        std::string errorBody;
    };
    const std::vector<Case> cases = {
        {"printf x; exit 2", 2, "x"},
        {"printf '  \\n message \\n\\n' >&2; printf out; exit 1", 1, "message"},
        {"exit 1", 1, ""},
        {"printf '\\377bad' >&2; exit 3", 3,
         "\xEF\xBF\xBD"
         "bad"},
    };
    for (const auto& c : cases) {
        const auto tool = script(bin / "tool", c.body);
        const auto error = runError(tool.string());
        EXPECT_EQ(error.status, c.status) << c.body;
        EXPECT_EQ(error.body, c.errorBody) << c.body;
    }
    script(bin / "ok", "printf '  leading and newline\\n'");
    // Successful output comes back untrimmed; trimming happens in the chat client, not the runner.
    EXPECT_EQ(ProcessCommandRunner().run((bin / "ok").string(), {}, std::nullopt, {}), "  leading and newline\n");

    // A name found nowhere is the launcher's failure.
    const auto missing = runError("no-such-claude-tool");
    // 127 is the status for a command that was never found, and the name is quoted in the body.
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.body.find("no-such-claude-tool"), std::string::npos);

    // A working folder that cannot be made anywhere is a launch failure.
    std::ofstream(root_ / "file") << "a file where the data folder belongs";
    ::setenv("XDG_DATA_HOME", (root_ / "file").c_str(), 1);
    const std::optional<std::string> tmpdir = get("TMPDIR");
    ::setenv("TMPDIR", (root_ / "file").c_str(), 1);
    const auto launch = runError((bin / "ok").string());
    // TMPDIR is restored before the checks, so later tests see the original value.
    restore("TMPDIR", tmpdir);
    EXPECT_EQ(launch.status, 127);
    EXPECT_TRUE(launch.body.starts_with("Could not launch '" + (bin / "ok").string() + "': ")) << launch.body;
    EXPECT_TRUE(launch.body.ends_with(". Is the `claude` CLI installed and on your PATH?"));
}

// Without HOME and XDG_DATA_HOME (or with a data folder that cannot be made) the
// child runs in a private folder of this user below the temporary folder.
TEST_F(ClaudeCodeTest, WithoutADataFolderTheTemporaryFolderTakesItsPlace) {
    const auto tool = script(root_ / "bin/where", "pwd");
    const std::optional<std::string> tmpdir = get("TMPDIR");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    fs::create_directories(root_ / "tmp");
    std::ofstream(root_ / "file") << "not a folder";
    struct Case {
        std::string name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"no HOME, no XDG_DATA_HOME", [] { ::unsetenv("HOME"); }},
        {"a data folder that cannot be made", [&] { ::setenv("XDG_DATA_HOME", (root_ / "file").c_str(), 1); }},
    };
    // With euid 501, for example, the folder is root_/tmp/ledra-501/ledra/claude-workspace.
    const fs::path expected = root_ / "tmp" / ("ledra-" + std::to_string(::geteuid())) / "ledra/claude-workspace";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes the environment; HOME is reset and XDG_DATA_HOME removed at the end of
        // the loop, so both cases start alike.
        c.prepare();
        std::string folder;
        try {
            folder = ProcessCommandRunner().run(tool.string(), {}, std::nullopt, {});
        } catch (const SummarizationError& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_EQ(folder, expected.string() + "\n");
        struct stat info {};
        // Both the per-user folder and the workspace must be mode 0700 and owned by this user.
        ASSERT_EQ(::stat(expected.parent_path().parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        ASSERT_EQ(::stat(expected.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    // A loosened folder of this user is tightened again.
    ::chmod(expected.parent_path().parent_path().c_str(), 0777);
    ::unsetenv("HOME");
    std::string folder;
    try {
        folder = ProcessCommandRunner().run(tool.string(), {}, std::nullopt, {});
    } catch (const SummarizationError&) {
    }
    ::setenv("HOME", home_.c_str(), 1);
    restore("TMPDIR", tmpdir);
    EXPECT_EQ(folder, expected.string() + "\n") << "a loosened folder of this user is tightened";
    struct stat info {};
    ASSERT_EQ(::stat(expected.parent_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ClaudeCodeTest, StandardInputIsAPipeOnlyWithInput) {
    const auto tool = script(root_ / "bin/stdin", "if [ -p /dev/stdin ]; then printf pipe; else printf other; fi; "
                                                  "cat | wc -c");
    // An empty string still gets a pipe, which reads as 0 bytes, giving the output "pipe0".
    const std::string withEmpty = ProcessCommandRunner().run(tool.string(), {}, std::string(), {});
    EXPECT_TRUE(withEmpty.starts_with("pipe0")) << withEmpty;
    // Without input the child keeps ours (the test's, not a pipe of the runner).
    const auto probe = script(root_ / "bin/probe", "printf '[%s]' \"$(readlink /proc/$$/fd/0)\"");
    const std::string own = ProcessCommandRunner().run(probe.string(), {}, std::nullopt, {});
    char ours[256] = {};
    // readlink returns -1 on failure; then the expected target is empty.
    const auto n = ::readlink("/proc/self/fd/0", ours, sizeof ours - 1);
    EXPECT_EQ(own, "[" + std::string(ours, n > 0 ? static_cast<std::size_t>(n) : 0) + "]");
}

TEST_F(ClaudeCodeTest, LargeOutputsAndInputDoNotStall) {
    // Stderr and stdout each receive 1 MiB at once before the script reads stdin, so the runner
    // must drain both while writing the input, or each side would block on the other.
    const auto tool = script(root_ / "bin/big",
                             "head -c 1048576 /dev/zero | tr '\\0' e >&2 & head -c 1048576 /dev/zero | tr '\\0' o; "
                             "wait; cat | wc -c >&2; exit 5");
    const std::string input(1 << 20, 'i');
    try {
        ProcessCommandRunner().run(tool.string(), {}, input, {});
        ADD_FAILURE();
    } catch (const SummarizationError& error) {
        const auto& http = std::get<SummarizationError::Http>(error.value());
        EXPECT_EQ(http.status, 5);
        // The body is the stderr text: 1048576 'e' bytes plus the 7 digits of the count printed by
        // wc once the whole input arrived.
        EXPECT_EQ(http.body.size(), (1u << 20) + 7);
        EXPECT_TRUE(http.body.ends_with("1048576")) << http.body.substr(http.body.size() - 20);
    }
}

TEST_F(ClaudeCodeTest, AChildThatClosesItsInputDoesNotEndTheProgram) {
    // As a program that never touched SIGPIPE has it.
    const auto previous = ::signal(SIGPIPE, SIG_DFL);
    const auto tool = script(root_ / "bin/closer", "exec 0<&-; printf done");
    const std::string input(4 << 20, 'i');
    // The output still arrives even though the input could not be delivered.
    EXPECT_EQ(ProcessCommandRunner().run(tool.string(), {}, input, {}), "done");
    ::signal(SIGPIPE, previous);
}

TEST_F(ClaudeCodeTest, CancelAndTimeLimitKillTheChild) {
    const auto tool = script(root_ / "bin/sleeper", "sleep 30");
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // A cancel through the token surfaces as OperationCancelled, which is not a
    // SummarizationError.
    EXPECT_THROW(ProcessCommandRunner().run(tool.string(), {}, std::nullopt, source.token()), OperationCancelled);
    canceller.join();
    try {
        // A 100 ms limit becomes the TimedOut case.
        ProcessCommandRunner(std::chrono::milliseconds(100)).run(tool.string(), {}, std::nullopt, {});
        ADD_FAILURE();
    } catch (const SummarizationError& error) {
        EXPECT_TRUE(error.is<SummarizationError::TimedOut>());
    }
    // The ten-second bound shows both 30-second sleepers were stopped rather than waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ClaudeCodeTest, LocatorSearchesKnownFoldersThenPath) {
    const auto a = root_ / "A";
    const auto b = root_ / "B";
    script(b / "claude", "true");
    ::setenv("PATH", (a.string() + "::" + b.string()).c_str(), 1);
    EXPECT_EQ(ClaudeCodeLocator::find("claude"), (b / "claude").string());
    script(a / "claude", "true");
    EXPECT_EQ(ClaudeCodeLocator::find("claude"), (a / "claude").string());
    script(home_ / "bin/claude", "true");
    // Known folders such as ~/bin are searched before PATH, and ~/.local/bin before ~/bin.
    EXPECT_EQ(ClaudeCodeLocator::find("claude"), (home_ / "bin/claude").string());
    script(home_ / ".local/bin/claude", "true");
    EXPECT_EQ(ClaudeCodeLocator::find("claude"), (home_ / ".local/bin/claude").string());
    EXPECT_TRUE(ClaudeCodeLocator::isAvailable("claude"));

    const auto plain = script(root_ / "plain", "true", 0644);
    // A path with a slash is taken as given but must be executable; mode 0644 gives nothing.
    EXPECT_EQ(ClaudeCodeLocator::find(plain.string()), std::nullopt);
    EXPECT_EQ(ClaudeCodeLocator::find((a / "claude").string()), (a / "claude").string());
    EXPECT_FALSE(ClaudeCodeLocator::isAvailable("no-such-tool-anywhere"));
    EXPECT_EQ(ClaudeCodeLocator::knownDirectories().front(), home_.string() + "/.local/bin");
}

TEST_F(ClaudeCodeTest, StreamCarriesTheWholeAnswerOrTheError) {
    script(home_ / ".local/bin/claude", "printf ''");
    auto chat = std::make_shared<ClaudeCodeChat>("claude", "m", std::make_shared<ProcessCommandRunner>());
    auto stream = chat->stream("s", {{.content = "q"}}, 100);
    // The whole answer arrives as one piece, even an empty one, then the stream ends.
    EXPECT_EQ(stream.next(), std::optional<std::string>(""));
    EXPECT_EQ(stream.next(), std::nullopt);

    script(home_ / ".local/bin/claude", "exit 1");
    auto failing = chat->stream("s", {{.content = "q"}}, 100);
    // A failing run surfaces on the first next(), not when the stream is created.
    EXPECT_THROW(failing.next(), SummarizationError);
}

} // namespace
