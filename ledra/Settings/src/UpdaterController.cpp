#include "Settings/UpdaterController.h"

namespace ledra::app {

UpdaterController::UpdaterController(QObject* parent) : QObject(parent) {}

bool UpdaterController::automaticallyChecksForUpdates() const { return false; }

void UpdaterController::setAutomaticallyChecksForUpdates(bool) {}

void UpdaterController::checkForUpdates() {}

} // namespace ledra::app
