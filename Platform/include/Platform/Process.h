#pragma once

// Runs a child process with its standard input, output and error on pipes of our own,
// all three served at once so that no amount of output or input can stall the exchange.

#include "Platform/Cancellation.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledra::process {

// What the child is and what it gets.
struct ProcessRequest {
    std::string program;                    // the file to execute (an absolute path)
    std::vector<std::string> arguments{};   // argv[1...]; argv[0] is the program
    std::vector<std::string> environment{}; // "NAME=value" entries, the child's whole environment
    std::string workingDirectory{};         // empty: the caller's current folder
    // The bytes for standard input; without them the child keeps the caller's standard input.
    std::optional<std::string> input{};
    // The longest the child may run; zero: no limit.
    std::chrono::milliseconds timeLimit{0};
};

// How the child ended and everything it wrote.
struct ProcessResult {
    int exitStatus = 0;      // the exit code, or 128 + the signal that ended it
    std::string output;      // standard output, whole
    std::string errorOutput; // standard error, whole
};

// The child could not be started (missing program, missing working folder, ...).
class LaunchError : public std::runtime_error {
public:
    LaunchError(int errorNumber, const std::string& description)
        : std::runtime_error(description), errorNumber_(errorNumber) {}
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

// The child ran longer than its time limit and was killed.
class ProcessTimedOut : public std::runtime_error {
public:
    ProcessTimedOut() : std::runtime_error("The child process took too long and was stopped.") {}
};

// Starts the child in a process group of its own and waits for it to end, feeding its
// input while draining both outputs. A cancel of `cancel` (OperationCancelled) or the
// time limit (ProcessTimedOut) kills the whole group and waits for it. A child that
// stops reading its input is no error of this call: SIGPIPE is held off, the rest of the
// input dropped, and the exit status tells. Blocks the calling thread; safe from many
// threads at once.
ProcessResult runProcess(const ProcessRequest& request, const CancellationToken& cancel = {});

// The caller's environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

} // namespace ledra::process
