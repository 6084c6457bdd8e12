// SIGTERM (a logout, systemctl, kill) as a Qt signal on the GUI thread. The handler
// only writes one byte into a pipe; a socket notifier reads it and emits received().
// One instance per process; while it lives, SIGTERM no longer ends the process by itself.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ledra::app {

class TerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(QObject* parent = nullptr);
    // Restores SIGTERM's default action.
    ~TerminationSignal() override;
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // Whether the handler is in place (the pipe and the handler could be set up).
    bool isInstalled() const { return notifier_ != nullptr; }

signals:
    void received();

private:
    void drain();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ledra::app
