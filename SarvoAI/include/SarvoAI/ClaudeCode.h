#pragma once

// The chat backend that answers through the locally installed `claude` command-line
// tool, the runner that starts it, and the locator that finds it.

#include "SarvoAI/LLMChat.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ledra {

// Model identifiers of the Claude family.
namespace ClaudeModel {
inline constexpr const char* haiku = "claude-haiku-4-5";
inline constexpr const char* sonnet = "claude-sonnet-4-6";
} // namespace ClaudeModel

// Starts a program once and returns its standard output; throws what went wrong.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Without `input` the child gets no input pipe; with it, the child reads it to its end.
    virtual std::string run(const std::string& executable, const std::vector<std::string>& arguments,
                            const std::optional<std::string>& input, const CancellationToken& cancel) const = 0;
};

// An LLMChat whose every completion runs `claude --print` once, the prompt on standard input.
class ClaudeCodeChat : public LLMChat {
public:
    static constexpr const char* defaultModel = ClaudeModel::haiku;

    // The working folder of the tool, relative to the per-user data folder; default
    // "SarvoAI/claude-workspace" (the desktop program sets "ledra/claude-workspace").
    // Both are safe while requests on other threads read it.
    static std::string workspaceSubpath();
    static void setWorkspaceSubpath(std::string subpath);

    ClaudeCodeChat(std::string executable, std::string model, std::shared_ptr<const CommandRunner> runner);

    const std::string& executable() const { return executable_; }
    const std::string& model() const { return model_; }

    // The eight arguments of one request: the tool's options and the system text with the
    // word cap that a maxTokens below 4096 adds.
    std::vector<std::string> arguments(const std::string& system, int maxTokens) const;

protected:
    // The runner's output trimmed of white space and line breaks; its errors unchanged.
    std::string completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                               const CancellationToken& cancel) override;

private:
    std::string executable_;
    std::string model_;
    std::shared_ptr<const CommandRunner> runner_;
};

// Finds an executable by name in the folders where `claude` is usually installed, then
// along the application's PATH.
namespace ClaudeCodeLocator {

// The ten folders searched first, built from the home folder on every call.
std::vector<std::string> knownDirectories();

// An absolute `name` when it is an executable file; for another name the first
// executable file of that name in knownDirectories() and then the PATH entries (empty
// entries skipped); nothing when there is none.
std::optional<std::string> find(const std::string& name);

// Whether find() returns a path.
bool isAvailable(const std::string& name);

// The child's PATH: the ten folders, then the application's own PATH when it is set.
std::string childSearchPath();

} // namespace ClaudeCodeLocator

// The CommandRunner that starts the program through /usr/bin/env in the private
// working folder (${XDG_DATA_HOME:-$HOME/.local/share}/<workspaceSubpath>, 0700, see
// workingFolder()),
// with the locator's folders in front of PATH. A bare name is run at the absolute path
// the locator finds. A failed launch throws SummarizationError::Http 127, a non-zero
// exit the exit status with the trimmed standard error (or the standard output when
// that is blank) as body. A cancel (OperationCancelled) or the time limit
// (SummarizationError::TimedOut) kills the child.
class ProcessCommandRunner : public CommandRunner {
public:
    // zero: no time limit.
    explicit ProcessCommandRunner(std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0));

    std::string run(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::optional<std::string>& input, const CancellationToken& cancel) const override;

    // The working folder of every child, created 0700 when missing: below the per-user
    // data folder, or, when there is none or it cannot be made, below the private
    // folder "ledra-<uid>" (0700) of the temporary folder; throws when neither works.
    static std::filesystem::path workingFolder();

private:
    std::chrono::milliseconds timeLimit_;
};

} // namespace ledra
