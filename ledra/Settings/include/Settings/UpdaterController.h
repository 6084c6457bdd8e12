#pragma once

#include <QObject>

namespace ledra::app {

// The program's wrapper of an application update framework. Linux programs are updated
// by the system's package manager, so there is no updater: checks cannot be started,
// the automatic-check flag reads false and writes are dropped. GUI thread only.
class UpdaterController : public QObject {
    Q_OBJECT
public:
    explicit UpdaterController(QObject* parent = nullptr);

    // Whether an update check can be started now; always false on Linux.
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // Whether the updater checks by itself; false without an updater.
    bool automaticallyChecksForUpdates() const;
    // Dropped without an updater.
    void setAutomaticallyChecksForUpdates(bool on);
    // Starts a user-requested check; nothing without an updater.
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged();

private:
    bool canCheckForUpdates_ = false;
};

} // namespace ledra::app
