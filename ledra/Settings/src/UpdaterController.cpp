/*
 * Stands in as the Linux updater: automatic checks always report off, and the setter and the check
 * request do nothing. The fixed text says updates come through the system package manager.
 */
#include "Settings/UpdaterController.h"

namespace ledra::app {

UpdaterController::UpdaterController(QObject* parent) : QObject(parent) {}

bool UpdaterController::automaticallyChecksForUpdates() const { return false; }

void UpdaterController::setAutomaticallyChecksForUpdates(bool) {}

void UpdaterController::checkForUpdates() {}

QString UpdaterController::updatesUnavailableText() {
    return QStringLiteral("Ledra wird unter Linux über die Paketverwaltung des Systems aktualisiert.");
}

void UpdaterController::publishCanCheckForUpdates(bool canCheck) {
    // The signal is emitted only on a real change, so repeated equal values stay silent.
    if (canCheck == canCheckForUpdates_) return;
    canCheckForUpdates_ = canCheck;
    emit canCheckForUpdatesChanged();
}

} // namespace ledra::app
