#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QPushButton;
class QTabWidget;

namespace ledra::app {

class AppModel;
class UpdaterController;

namespace settingskit {
class ToggleSwitch;
}

// The tabs of the settings window, in their order.
enum class SettingsTab { general, profile, ai, storage, webhooks };

// "general", "profile", "ai", "storage", "webhooks".
QString rawValue(SettingsTab tab);
// Exact match of a raw value; nothing for any other text.
std::optional<SettingsTab> settingsTabFromRawValue(const QString& text);
// "Allgemein", "Profil", "AI", "Speicherung", "Webhooks".
QString title(SettingsTab tab);
// "gearshape", "person.crop.circle", "sparkles", "externaldrive", "arrow.up.right.square".
QString systemImage(SettingsTab tab);
const QList<SettingsTab>& allSettingsTabs();

// The general tab: the update settings, bound to the updater wrapper; without an
// updater both controls are disabled and their tooltip says why.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsView(UpdaterController& updater, QWidget* parent = nullptr);

    settingskit::ToggleSwitch* automaticCheckSwitch() const { return automaticCheck_; }
    QAbstractButton* checkButton() const { return checkButton_; }

private:
    void refresh();

    UpdaterController& updater_;
    settingskit::ToggleSwitch* automaticCheck_;
    QAbstractButton* checkButton_;
};

// The settings window's content: the tabs "Allgemein", "Profil", "AI", "Speicherung"
// and "Webhooks", each made anew when it is chosen; it opens on "Allgemein". It can be
// shown on its own. GUI thread only.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppModel& model, UpdaterController& updater, QWidget* parent = nullptr);

    SettingsTab tab() const { return tab_; }
    void setTab(SettingsTab tab);
    QTabWidget* tabWidget() const { return tabs_; }
    // The screen of the chosen tab.
    QWidget* currentContent() const { return content_; }

private:
    void showTab(int index);

    AppModel& model_;
    UpdaterController& updater_;
    SettingsTab tab_ = SettingsTab::general;
    QTabWidget* tabs_;
    QPointer<QWidget> content_;
};

} // namespace ledra::app
