#pragma once

#include <QObject>
#include <QString>

namespace ledra::app {

// The program's wrapper of an application update framework. Linux programs are updated
// by the system's package manager, so there is no updater: checks cannot be started,
// the automatic-check flag reads false and writes are dropped, and the controls that
// would use them are disabled with updatesUnavailableText() as their tooltip.
// GUI thread only.
class UpdaterController : public QObject {
    Q_OBJECT
public:
    explicit UpdaterController(QObject* parent = nullptr);

    // Whether an updater exists at all; false on Linux.
    virtual bool hasUpdater() const { return false; }
    // Whether an update check can be started now; always false on Linux.
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // Whether the updater checks by itself; false without an updater.
    virtual bool automaticallyChecksForUpdates() const;
    // Dropped without an updater.
    virtual void setAutomaticallyChecksForUpdates(bool on);
    // Starts a user-requested check; nothing without an updater.
    virtual void checkForUpdates();

    // Why the update controls are disabled: updates come through the package manager.
    static QString updatesUnavailableText();

signals:
    void canCheckForUpdatesChanged();

protected:
    // Publishes the updater's can-check state (emits the change signal on a change).
    void publishCanCheckForUpdates(bool canCheck);

private:
    bool canCheckForUpdates_ = false;
};

} // namespace ledra::app
