// Child processes and pipes for tests that need a second process on a database file.
#pragma once

#include "Platform/Files.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace ledra::testing {

// A one-way signal between processes: one byte through a pipe.
class Signal {
public:
    Signal() {
        if (::pipe(fds_) != 0) std::abort();
    }
    ~Signal() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void post() const {
        char byte = 1;
        if (::write(fds_[1], &byte, 1) != 1) std::abort();
    }
    // False when nothing arrives in time.
    bool wait(int timeoutMs = 20000) const {
        pollfd p{fds_[0], POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        char byte;
        return ::read(fds_[0], &byte, 1) == 1;
    }

private:
    int fds_[2]{};
};

// Runs body in a forked child; its result is the child's exit status. An escaping
// exception is printed and gives status 99. The child never returns into the test.
inline pid_t spawnChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "child failed\n");
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    return pid;
}

// The child's exit status, or -1 when it did not exit normally.
inline int waitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace ledra::testing
