#pragma once

#include <QWidget>

namespace ledra::app {

class AppModel;
class UpdaterController;

// The settings window's content: the tabs "Allgemein", "Profil", "AI", "Speicherung"
// and "Webhooks", each made anew when it is chosen. It can be shown on its own.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppModel& model, UpdaterController& updater, QWidget* parent = nullptr);

private:
    AppModel& model_;
    UpdaterController& updater_;
};

} // namespace ledra::app
