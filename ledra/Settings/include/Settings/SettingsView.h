#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Widgets/UnsavedEdits.h"

#include <map>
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
// and "Webhooks", each made anew when it is chosen, except a screen that holds typing
// (UnsavedEdits): it stays, with its typing, until that is saved or discarded. It opens
// on "Allgemein". It can be shown on its own. GUI thread only.
class SettingsView : public QWidget, public UnsavedEdits {
    Q_OBJECT
public:
    SettingsView(AppModel& model, UpdaterController& updater, QWidget* parent = nullptr);

    SettingsTab tab() const { return tab_; }
    void setTab(SettingsTab tab);
    QTabWidget* tabWidget() const { return tabs_; }
    // The screen of the chosen tab.
    QWidget* currentContent() const { return content_; }

    // Whether a screen (shown or kept) holds settings that a save would change.
    bool hasUnsavedChanges() const override;
    // Saves each such screen; when one refuses (its own message says why), the first
    // refusing screen's tab is chosen and false returned.
    bool saveUnsavedChanges() override;
    // Drops the unsaved settings of every screen.
    void discardUnsavedChanges() override;
    // Chooses the first tab whose screen holds unsaved typing, if any.
    void showUnsavedTab();

private:
    void showTab(int index);

    AppModel& model_;
    UpdaterController& updater_;
    SettingsTab tab_ = SettingsTab::general;
    QTabWidget* tabs_;
    QPointer<QWidget> content_;
    // The screens that exist: the chosen one and those kept for their typing.
    std::map<SettingsTab, QPointer<QWidget>> screens_;
};

} // namespace ledra::app
