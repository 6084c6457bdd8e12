/*
 * Runs a child program with posix_spawn and collects its standard output and error through pipes,
 * feeding it optional input on standard input. A single poll loop drains both output pipes, writes
 * input as the child accepts it, and watches a wake pipe that the cancellation callback writes to.
 * The child gets its own process group, so cancellation or an expired time limit kills the whole
 * group before throwing. Fd closes descriptors on scope exit, and SigpipeGuard keeps a closed
 * input pipe from raising SIGPIPE in this process while the loop runs.
 */
#include "Platform/Process.h"

#include "Platform/Async.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace ledra::process {
namespace {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    // -1 means no descriptor; adopt closes any held one first.
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

void makePipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec keeps these ends out of the child; dup2 in the spawn actions gives the child
    // unflagged copies on 0, 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        throw LaunchError(error, std::strerror(error));
    }
    pipe.read.adopt(fds[0]);
    pipe.write.adopt(fds[1]);
}

// The input end is non-blocking, so a write takes only what the pipe has room for and the loop
// keeps draining output meanwhile.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Holds SIGPIPE off this thread while it writes to the child, and swallows one that a
// closed pipe raised, so that the write reports EPIPE instead of ending the program.
class SigpipeGuard {
public:
    // A SIGPIPE already pending belongs to someone else, so the destructor then leaves pending
    // signals alone.
    SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            const timespec zero{0, 0};
            // A zero timeout makes sigtimedwait take each pending SIGPIPE without waiting;
            // unblocking first would deliver them.
            while (sigtimedwait(&set, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t previous_{};
    bool wasPending_ = false;
};

// Exit code 3 gives 3; death by signal 9 gives 128 + 9 = 137; any other status gives 1.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 1;
}

int waitFor(pid_t pid) {
    int status = 0;
    // Retried on EINTR so the child is reaped even when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    // environ may be null, giving an empty list.
    for (char** entry = environ; entry && *entry; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

ProcessResult runProcess(const ProcessRequest& request, const CancellationToken& cancel) {
    if (cancel.isCancelled()) {
        throw OperationCancelled();
    }
    Pipe out;
    Pipe err;
    Pipe in;
    // A byte written here makes poll return at once when cancellation is requested.
    Pipe wake;
    makePipe(out);
    makePipe(err);
    makePipe(wake);
    if (request.input) {
        makePipe(in);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    if (request.input) {
        posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
    }
    if (!request.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The child starts with no blocked signals and default SIGPIPE whatever this thread has set;
    // process group 0 makes the child lead a new group with its own pid, which kill(-pid) targets
    // later.
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    // posix_spawn does no PATH search, so program is used as the path and also as argv[0].
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& argument : request.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : request.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw LaunchError(spawned, std::strerror(spawned));
    }
    // The parent's copies of the child's ends must close, or reads would never see end of file.
    out.write.reset();
    err.write.reset();
    in.read.reset();

    std::atomic<bool> cancelled{false};
    CancellationCallback onCancel(cancel, [&] {
        cancelled = true;
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(wake.write.get(), &byte, 1);
    });

    ProcessResult result;
    const std::string input = request.input.value_or(std::string());
    std::size_t inputSent = 0;
    if (request.input) {
        setNonBlocking(in.write.get());
        // Empty input is closed at once, so the child sees end of file on its first read.
        if (input.empty()) {
            in.write.reset();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + request.timeLimit;
    bool timedOut = false;
    {
        SigpipeGuard guard;
        char buffer[65536];
        // The loop ends only when both output pipes report end of file or fail; finishing the
        // input does not end it.
        while (out.read.get() >= 0 || err.read.get() >= 0) {
            pollfd fds[4];
            nfds_t count = 0;
            fds[count++] = {wake.read.get(), POLLIN, 0};
            // 99 marks a descriptor absent this round; fds holds at most four entries.
            const nfds_t outAt = out.read.get() >= 0 ? count : 99;
            if (out.read.get() >= 0) fds[count++] = {out.read.get(), POLLIN, 0};
            const nfds_t errAt = err.read.get() >= 0 ? count : 99;
            if (err.read.get() >= 0) fds[count++] = {err.read.get(), POLLIN, 0};
            const nfds_t inAt = in.write.get() >= 0 ? count : 99;
            if (in.write.get() >= 0) fds[count++] = {in.write.get(), POLLOUT, 0};

            int waitMs = -1;
            if (request.timeLimit.count() > 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    timedOut = true;
                    break;
                }
                // One millisecond is added because the cast rounds down, so poll does not wake
                // just short of the deadline: 1500.4 ms left waits 1501. The one-hour cap keeps
                // the value within int; the deadline is recomputed each round.
                waitMs = static_cast<int>(std::min<long long>(left.count() + 1, 1000 * 60 * 60));
            }
            const int ready = ::poll(fds, count, waitMs);
            // Any other poll error leaves the loop, and the child is then waited for as on normal
            // completion.
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (cancelled) {
                break;
            }
            // A timeout or an interrupted poll goes back to recheck the deadline.
            if (ready <= 0) {
                continue;
            }
            auto drain = [&](Fd& fd, std::string& sink, short revents) {
                // A hang-up or error is read as well, so end of file (a zero read) closes the
                // descriptor.
                if (!(revents & (POLLIN | POLLHUP | POLLERR))) {
                    return;
                }
                const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                if (n > 0) {
                    sink.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    fd.reset();
                }
            };
            if (outAt != 99) drain(out.read, result.output, fds[outAt].revents);
            if (errAt != 99) drain(err.read, result.errorOutput, fds[errAt].revents);
            if (inAt != 99 && (fds[inAt].revents & (POLLOUT | POLLERR | POLLHUP))) {
                // Sends as much of the remaining input as the pipe takes; inputSent counts what
                // has gone.
                const ssize_t n = ::write(in.write.get(), input.data() + inputSent, input.size() - inputSent);
                if (n > 0) {
                    inputSent += static_cast<std::size_t>(n);
                    if (inputSent == input.size()) {
                        in.write.reset();
                    }
                } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    // The child closed its input (EPIPE) or it failed: the rest is dropped.
                    in.write.reset();
                }
            }
        }
    }
    // Closes input that was not finished when the loop ended early.
    in.write.reset();
    if (cancelled || timedOut) {
        ::kill(-pid, SIGKILL);
        waitFor(pid);
        if (timedOut) {
            throw ProcessTimedOut();
        }
        throw OperationCancelled();
    }
    // Output has ended by now, but the child may still run; this waits for it with no time limit.
    result.exitStatus = exitStatusOf(waitFor(pid));
    return result;
}

} // namespace ledra::process
