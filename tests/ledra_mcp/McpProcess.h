/*
 * Starts the ledra-mcp program as a child process wired to three pipes, so that a test can write
 * newline-terminated lines to its standard input and read answer lines from its standard output.
 * The constructor forks and executes the child, and send, readLine and request exchange lines
 * while it runs. finish closes the input, collects everything left on both output pipes and reaps
 * the child. Output that readLine has read but not yet returned waits in buffered_, and finish
 * puts it at the front of the remaining stdout. If finish never ran, the destructor kills and
 * reaps the child.
 */
#pragma once

// Runs the ledra-mcp executable as a child process with pipes on stdin, stdout
// and stderr, and a given environment.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledra::testing {

class McpProcess {
public:
    // `launcher`: a program (full path) and its arguments that start ledra-mcp, such
    // as setpriv to run it as another user; empty to start ledra-mcp directly.
    explicit McpProcess(const std::map<std::string, std::string>& environment,
                        const std::vector<std::string>& launcher = {}) {
        int in[2], out[2], err[2];
        // O_CLOEXEC keeps the original pipe descriptors from surviving execve in the child, while
        // the copies dup2 makes on 0, 1 and 2 do not have the flag and stay open.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // The child gets exactly these variables and nothing inherited. They come in key order
        // because the source is a std::map, and envp points into envStrings, so envStrings must
        // outlive the execve call.
        std::vector<std::string> envStrings;
        for (const auto& [key, value] : environment) {
            envStrings.push_back(key + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& entry : envStrings) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        // Launcher arguments come first, so argv[0] is the launcher program and the ledra-mcp path
        // becomes its last argument. With an empty launcher, argv[0] is ledra-mcp itself.
        std::vector<std::string> arguments = launcher;
        arguments.push_back(LEDRA_MCP_PROGRAM);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // execve does no PATH search, so argv[0] must be a path to the program.
            execve(argv[0], argv.data(), envp.data());
            // _exit skips the parent's atexit handlers and stream flushing in the forked copy, and
            // finish then reports 127.
            _exit(127);
        }
        // Closing the child's ends here matters: the child sees end of input once stdin_ is
        // closed, and reads of stdout_ and stderr_ reach end of file once the child exits.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }

    ~McpProcess() {
        closeInput();
        // status_ is set only by finish, which has already reaped the child.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdout_, stderr_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    McpProcess(const McpProcess&) = delete;
    McpProcess& operator=(const McpProcess&) = delete;

    void send(const std::string& line) {
        std::string data = line + "\n";
        const char* p = data.data();
        std::size_t left = data.size();
        // write may accept fewer bytes than asked, so the loop resumes after the part already
        // written.
        while (left > 0) {
            ssize_t n = write(stdin_, p, left);
            if (n <= 0) {
                throw std::runtime_error("write to ledra-mcp failed");
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    // The next line of standard output, or nullopt at end of output or after the timeout
    // (generous: a debug build on a busy machine takes a while over a 16 MiB message).
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        // The deadline is fixed once, so several polls together never wait longer than the
        // timeout.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Lines already buffered from an earlier chunk are returned without polling, because
            // one read can bring several lines.
            auto newline = buffered_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffered_.substr(0, newline);
                buffered_.erase(0, newline + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd fd{stdout_, POLLIN, 0};
            // On a poll timeout or error the loop goes round again and ends through the deadline
            // check.
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[65536];
            ssize_t n = read(stdout_, chunk, sizeof chunk);
            // A zero read means every writer has closed the pipe. Any partial line without a
            // newline stays in buffered_ for finish.
            if (n <= 0) {
                return std::nullopt;
            }
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Expects exactly one output line per request line.
    std::string request(const std::string& line) {
        send(line);
        auto answer = readLine();
        if (!answer) {
            throw std::runtime_error("no answer to " + line);
        }
        return *answer;
    }

    void closeInput() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }

    // Closes stdin, reads the remaining stdout and all of stderr, waits for the exit status.
    int finish() {
        // Closing the input first lets the child see end of input and exit, so that both drains
        // can reach end of file.
        closeInput();
        remainingStdout_ = buffered_ + drain(stdout_);
        buffered_.clear();
        stderrText_ = drain(stderr_);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        // A child killed by a signal gives 128 plus the signal number, for example SIGKILL (9)
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid() const { return pid_; }

    const std::string& remainingStdout() const { return remainingStdout_; }
    const std::string& stderrText() const { return stderrText_; }

private:
    // Blocks until end of file, that is until every writer of the pipe has closed it, and retries
    // reads that a signal interrupted.
    static std::string drain(int fd) {
        std::string text;
        char chunk[65536];
        while (true) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return text;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string buffered_;
    std::string remainingStdout_;
    std::string stderrText_;
    std::optional<int> status_;
};

} // namespace ledra::testing
