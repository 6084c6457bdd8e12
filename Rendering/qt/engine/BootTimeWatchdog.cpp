/*
 * Runs a one-shot timer on a non-blocking timerfd, watched by a QSocketNotifier on the owning
 * thread. start arms the timer and cancel disarms it. When the descriptor becomes readable,
 * onReadable drains the expiration count and emits expired.
 */
#include "BootTimeWatchdog.h"

#include "Platform/Files.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ledra {

BootTimeWatchdog::BootTimeWatchdog(QObject* parent) : QObject(parent) {
    // TFD_NONBLOCK keeps the read in onReadable from blocking; TFD_CLOEXEC keeps child processes
    // from inheriting the descriptor.
    fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) {
        throw FileError("timerfd_create", "CLOCK_BOOTTIME", errno);
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &BootTimeWatchdog::onReadable);
}

BootTimeWatchdog::~BootTimeWatchdog() {
    // The notifier goes before the descriptor closes, so it never watches a closed fd.
    notifier_.reset();
    ::close(fd_);
}

void BootTimeWatchdog::start(std::chrono::nanoseconds limit) {
    // A zero it_value would disarm the timer; the smallest positive value fires at once.
    const auto ns = limit.count() > 0 ? limit.count() : 1;
    itimerspec timerValue{};
    // For 1.5 s, 1'500'000'000 ns gives tv_sec 1 and tv_nsec 500'000'000; it_interval stays zero,
    // so the timer fires once.
    timerValue.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timerValue.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    ::timerfd_settime(fd_, 0, &timerValue, nullptr);
}

void BootTimeWatchdog::cancel() {
    itimerspec disarmed{};
    ::timerfd_settime(fd_, 0, &disarmed, nullptr);
}

void BootTimeWatchdog::onReadable() {
    std::uint64_t expirations = 0;
    // The read resets the count; a short or failed read, such as EAGAIN after cancel, emits
    // nothing.
    if (::read(fd_, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations) && expirations > 0) {
        emit expired();
    }
}

} // namespace ledra
