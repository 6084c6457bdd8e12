#pragma once

#include <QObject>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace ledra {

// A single-shot timer on CLOCK_BOOTTIME, so the time a machine spends asleep
// counts towards the limit. Runs on the thread that owns it; expired() once.
class BootTimeWatchdog : public QObject {
    Q_OBJECT
public:
    explicit BootTimeWatchdog(QObject* parent = nullptr);
    ~BootTimeWatchdog() override;

    // (Re)arms the timer; a limit of zero or less expires on the next event-loop turn.
    void start(std::chrono::nanoseconds limit);
    void cancel();

signals:
    void expired();

private:
    void onReadable();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace ledra
