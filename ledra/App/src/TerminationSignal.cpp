/*
 * Turns SIGTERM into a Qt signal: the handler writes one byte into a non-blocking pipe, a
 * QSocketNotifier on the read end wakes the event loop, and drain() empties the pipe and emits
 * received(). The handler reaches the pipe only through the file-scope writeEnd, set after pipe2
 * succeeds and reset to -1 on failure or destruction.
 */
#include "App/TerminationSignal.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

namespace ledra::app {

namespace {

// The pipe's writing end, for the handler; -1 while no instance lives.
volatile sig_atomic_t writeEnd = -1;

extern "C" void onTerminate(int) {
    // write may change errno, so it is put back for the code the signal interrupted.
    const int savedErrno = errno;
    const int fd = writeEnd;
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a request: the byte may be dropped.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::syslog(LOG_WARNING, "SIGTERM handler not installed: pipe2 failed (errno %d)", errno);
        return;
    }
    // Set before sigaction so that a signal arriving at once already finds the pipe.
    writeEnd = pipe_[1];
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0) {
        ::syslog(LOG_WARNING, "SIGTERM handler not installed: sigaction failed (errno %d)", errno);
        writeEnd = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignal::drain);
}

TerminationSignal::~TerminationSignal() {
    // notifier_ exists only when both pipe2 and sigaction succeeded, so the default action is
    // restored only after this instance installed its handler.
    if (notifier_) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    writeEnd = -1;
    for (int& fd : pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void TerminationSignal::drain() {
    char buffer[64];
    bool any = false;
    // The read end is non-blocking, so the loop ends once the pipe is empty; three queued bytes
    // still give one received().
    while (::read(pipe_[0], buffer, sizeof buffer) > 0)
        any = true;
    if (any) emit received();
}

} // namespace ledra::app
