#pragma once

#include "LedraModel/Settings.h"
#include "Widgets/UnsavedEdits.h"

#include <QString>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ledra::app {

class AppModel;

// The AI pane: the backend picker, the Anthropic API key (kept only in the system
// keyring, the Secret Service, never shown and never read into the pane), the Ollama
// address and model, and a privacy note that says where prompts go. A typed key that
// was not stored yet counts as unsaved; the Ollama fields are stored as they are typed.
// GUI thread only; the keyring calls are synchronous.
class AISettingsView : public QWidget, public UnsavedEdits {
    Q_OBJECT
public:
    explicit AISettingsView(AppModel& model, QWidget* parent = nullptr);

    // The picker text of a backend, with " — nicht verfügbar" / " — CLI fehlt" suffixes.
    static QString backendLabel(AIBackend backend);
    // Whether prompts for the current settings stay on this device.
    static bool keepsPromptsLocal(const AIBackendSettings& settings);
    // The privacy note for the current settings.
    static QString privacyNote(const AIBackendSettings& settings);

    // Whether the keyring holds a key; run each time the pane is shown.
    void refreshKeyStored();
    // Stores the typed key; a failed keyring write says so. Whether it was stored.
    bool saveKey();
    // Deletes the stored key.
    void removeKey();

    bool hasUnsavedChanges() const override;
    bool saveUnsavedChanges() override { return saveKey(); }
    void discardUnsavedChanges() override;

    bool keyStored() const { return keyStored_; }
    const std::optional<QString>& keyFeedback() const { return keyFeedback_; }
    QComboBox* backendPicker() const { return picker_; }
    QLineEdit* keyField() const { return keyField_; }
    QPushButton* saveKeyButton() const { return saveKeyButton_; }
    QPushButton* removeKeyButton() const { return removeKeyButton_; }
    QLineEdit* ollamaAddressField() const { return ollamaAddress_; }
    QLineEdit* ollamaModelField() const { return ollamaModel_; }
    QWidget* claudeAPIBlock() const { return apiBlock_; }
    QWidget* ollamaBlock() const { return ollamaBlock_; }
    // The warning line under the picker; empty while none is shown.
    QString warningText() const;
    QString privacyText() const;
    QString privacySymbol() const { return privacySymbol_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void updateKeyControls();

    AppModel& model_;
    bool keyStored_ = false;
    std::optional<QString> keyFeedback_;
    QString privacySymbol_;

    QComboBox* picker_;
    QLabel* warningIcon_;
    QLabel* warning_;
    QWidget* apiBlock_;
    QLineEdit* keyField_;
    QPushButton* saveKeyButton_;
    QPushButton* removeKeyButton_;
    QLabel* keyFeedbackLabel_;
    QWidget* ollamaBlock_;
    QLineEdit* ollamaAddress_;
    QLineEdit* ollamaModel_;
    QLabel* privacyIcon_;
    QLabel* privacy_;
};

} // namespace ledra::app
