#include "Settings/SettingsView.h"

namespace ledra::app {

SettingsView::SettingsView(AppModel& model, UpdaterController& updater, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater) {
    setObjectName(QStringLiteral("SettingsView"));
    setMinimumSize(620, 480);
}

} // namespace ledra::app
