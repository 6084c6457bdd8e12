/*
 * Runs a command-line chat program as a child process and turns its output into a reply.
 * ClaudeCodeChat builds the argument list and hands it to a CommandRunner, with the prompt as
 * standard input. ProcessCommandRunner resolves the program through ClaudeCodeLocator and gives it
 * a fixed search path and a private working folder. It maps launch failures, time-outs and
 * non-zero exits to SummarizationError. The working folder's subpath is process-wide state under a
 * mutex, so setWorkspaceSubpath affects every later run.
 */
#include "SarvoAI/ClaudeCode.h"

#include "Platform/Files.h"
#include "Platform/Process.h"
#include "Platform/Text.h"
#include "SarvoAI/SummarizationError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace ledra {

namespace {

// Process-wide setting shared by every ClaudeCodeChat and ProcessCommandRunner; value is only read
// or written while mutex is held.
struct WorkspaceSubpath {
    std::mutex mutex;
    std::string value = "SarvoAI/claude-workspace";
};

// A function-local static is built once on first use, and the language makes that initialisation
// thread-safe, so the mutex exists before any caller locks it.
WorkspaceSubpath& workspaceSubpathState() {
    static WorkspaceSubpath state;
    return state;
}

} // namespace

// Returns a copy taken under the lock, so a caller never sees a string that setWorkspaceSubpath is
// in the middle of replacing.
std::string ClaudeCodeChat::workspaceSubpath() {
    auto& state = workspaceSubpathState();
    std::lock_guard lock(state.mutex);
    return state.value;
}

// Takes effect for working folders resolved after it returns; folders already made are left as
// they are.
void ClaudeCodeChat::setWorkspaceSubpath(std::string subpath) {
    auto& state = workspaceSubpathState();
    std::lock_guard lock(state.mutex);
    state.value = std::move(subpath);
}

ClaudeCodeChat::ClaudeCodeChat(std::string executable, std::string model, std::shared_ptr<const CommandRunner> runner)
    : executable_(std::move(executable)), model_(std::move(model)), runner_(std::move(runner)) {}

// Builds the child's flags: the configured model, and the system prompt with a length hint
// appended only when maxTokens is 4095 or less. Example: maxTokens 1000 gives 1000*3/4 = 750, so
// the prompt asks for approximately 750 words; maxTokens 4096 adds nothing.
std::vector<std::string> ClaudeCodeChat::arguments(const std::string& system, int maxTokens) const {
    std::string cap;
    if (maxTokens <= 4095) {
        cap = "\n\nKeep your answer under approximately " + std::to_string(maxTokens * 3 / 4) + " words.";
    }
    return {"--print", "--strict-mcp-config", "--tools", "", "--model", model_, "--system-prompt", system + cap};
}

// The prompt goes to the child on standard input; the runner's output is trimmed of surrounding
// whitespace and newlines before it is returned.
std::string ClaudeCodeChat::completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                                           const CancellationToken& cancel) {
    return trimmingWhitespaceAndNewlines(runner_->run(executable_, arguments(system, maxTokens), prompt, cancel));
}

namespace ClaudeCodeLocator {
namespace {

// Drops trailing slashes but keeps a lone "/" intact: "/home/u//" becomes "/home/u". An unset HOME
// yields an empty string, so the home-based folders become paths from the root such as
// "/.local/bin".
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    std::string text = home ? home : "";
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::string applicationPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

// Accepts only an existing regular file that this process may execute; stat follows symlinks, so a
// link to such a file also passes.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

// Fixed search order used before the caller's PATH; the home-based entries are recomputed from
// HOME on each call.
std::vector<std::string> knownDirectories() {
    const std::string home = homeFolder();
    return {home + "/.local/bin",
            "/opt/homebrew/bin",
            "/usr/local/bin",
            home + "/.claude/local",
            home + "/.npm-global/bin",
            home + "/bin",
            "/usr/bin",
            "/bin",
            "/usr/sbin",
            "/sbin"};
}

// A name starting with '/' is checked as is and never searched. Otherwise the known folders are
// tried first, then each PATH entry in order, and the first executable match wins.
std::optional<std::string> find(const std::string& name) {
    if (name.starts_with('/')) {
        return isExecutableFile(name) ? std::optional(name) : std::nullopt;
    }
    std::vector<std::string> folders = knownDirectories();
    const std::string path = applicationPath();
    std::size_t start = 0;
    // Splits PATH on ':' and skips empty entries. Example: "a::b" (size 4) takes "a" from 0..1,
    // skips the empty entry at 2, takes "b" from 3..4, then start becomes 5 and the loop ends; an
    // empty PATH adds nothing.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        if (end > start) {
            folders.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    for (const auto& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool isAvailable(const std::string& name) { return find(name).has_value(); }

// Joins the known folders with ':' and appends the caller's PATH when it is non-empty, so the
// child searches in the same order as find; repeated folders are kept.
std::string childSearchPath() {
    std::string joined;
    for (const auto& folder : knownDirectories()) {
        joined += joined.empty() ? folder : ":" + folder;
    }
    const std::string own = applicationPath();
    if (!own.empty()) {
        joined += ":" + own;
    }
    return joined;
}

} // namespace ClaudeCodeLocator

ProcessCommandRunner::ProcessCommandRunner(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

namespace {

// Creates the folder (missing parents 0700) and makes sure it is a real folder of this
// user with mode 0700; throws FileError otherwise.
std::filesystem::path privateFolder(const std::filesystem::path& folder) {
    createPrivateDirectories(folder);
    struct stat info {};
    // lstat does not follow links, so a symlink in place of the folder fails S_ISDIR and is
    // refused, as is a folder owned by another user.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        throw FileError("The working folder is not a private folder of this user", folder);
    }
    // Only the permission bits are compared; any other mode, such as 0755, is narrowed to 0700.
    if ((info.st_mode & 0777) != 0700) {
        ::chmod(folder.c_str(), 0700);
    }
    return folder;
}

} // namespace

// Each call recreates and rechecks the folder, so a folder removed or altered between runs is
// handled on the next run.
std::filesystem::path ProcessCommandRunner::workingFolder() {
    try {
        return privateFolder(applicationSupportDirectory() / ClaudeCodeChat::workspaceSubpath());
    } catch (const std::exception&) {
        // No per-user data folder (neither XDG_DATA_HOME nor HOME), or it cannot be
        // made: the temporary folder takes its place, inside a private folder of this
        // user, since the temporary folder is shared with every other user.
        const auto base = std::filesystem::temp_directory_path() / ("ledra-" + std::to_string(::geteuid()));
        // The per-user base is checked first, so a base folder that is not private to this user
        // stops the run before the subpath is made under it.
        privateFolder(base);
        return privateFolder(base / ClaudeCodeChat::workspaceSubpath());
    }
}

// Launches through /usr/bin/env with the program as its first argument, followed by the given
// flags. The child gets this process's environment with PATH replaced, runs in the private working
// folder, receives input when present, and is bounded by timeLimit_.
std::string ProcessCommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input, const CancellationToken& cancel) const {
    // Builds, but does not throw, an HTTP-shaped error with status 127; each failure to set up or
    // start the child is thrown through it.
    auto launchFailure = [&](std::string_view reason) {
        return SummarizationError(SummarizationError::Http{
            .status = 127,
            .body = "Could not launch '" + executable + "': " + std::string(reason)
                    + ". Is the `claude` CLI installed and on your PATH?",
        });
    };

    process::ProcessRequest request{
        .program = "/usr/bin/env",
        .arguments = {},
        .environment = {},
        .workingDirectory = {},
        .input = input,
        .timeLimit = timeLimit_,
    };
    // A bare name runs at the path the locator found, so the child is the file the
    // settings reported; a name it cannot find is left to the launcher to report.
    request.arguments.push_back(executable.find('/') == std::string::npos
                                    ? ClaudeCodeLocator::find(executable).value_or(executable)
                                    : executable);
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    // Every existing PATH entry is dropped so that exactly one PATH, the one pushed below, reaches
    // the child.
    for (auto& entry : process::currentEnvironment()) {
        if (!entry.starts_with("PATH=")) {
            request.environment.push_back(std::move(entry));
        }
    }
    request.environment.push_back("PATH=" + ClaudeCodeLocator::childSearchPath());
    try {
        // A working folder that cannot be made private, even under the temporary folder, surfaces
        // as a launch failure instead of escaping as a FileError.
        request.workingDirectory = workingFolder().string();
    } catch (const std::exception& error) {
        throw launchFailure(error.what());
    }

    process::ProcessResult result;
    try {
        result = process::runProcess(request, cancel);
    } catch (const process::LaunchError& error) {
        throw launchFailure(error.what());
    } catch (const process::ProcessTimedOut&) {
        throw SummarizationError(SummarizationError::TimedOut{});
    }
    // On exit status 0, standard output is returned untrimmed; trimming is left to the caller.
    std::string output = sanitizedUTF8(result.output);
    if (result.exitStatus == 0) {
        return output;
    }
    std::string errorText = trimmingWhitespaceAndNewlines(sanitizedUTF8(result.errorOutput));
    // A non-zero exit carries the exit status. The body is the trimmed error output, or standard
    // output when the error output is empty.
    throw SummarizationError(SummarizationError::Http{
        .status = result.exitStatus,
        .body = errorText.empty() ? std::move(output) : std::move(errorText),
    });
}

} // namespace ledra
