#pragma once

#include "SarvoWebhooks/WebhookModels.h"
#include "Widgets/UnsavedEdits.h"
#include "Widgets/RangeStepper.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QAbstractButton;
class QLabel;
class QLineEdit;

class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ledra::app {

class AppModel;

namespace settingskit {
class ElidedLabel;
class ToggleSwitch;
} // namespace settingskit

// The sheet that adds or edits one webhook configuration. The URL must pass the
// webhook layer's public-HTTPS check before anything is written. A stored secret is
// never shown: editing keeps it unless a new one is typed or it is removed.
class WebhookEditorSheet : public QDialog {
    Q_OBJECT
public:
    WebhookEditorSheet(AppModel& model, std::optional<WebhookConfig> existing, std::function<void()> onSave,
                       QWidget* parent = nullptr);

    bool canSave() const;
    // Checks the URL, writes the configuration and closes the sheet after onSave; on a
    // refused URL or a failed write the sheet stays open with the message.
    QCoro::Task<> save();
    // The same, written on this thread (quitting cannot wait); whether it was written.
    // Incomplete input is refused with the message what is missing.
    bool saveNow();
    // Whether the user changed a field since the sheet opened.
    bool hasUnsavedChanges() const { return edited_; }
    // The configuration a save would write now (id and times as the save sets them).
    WebhookConfig configToSave() const;
    // Removes the stored secret with the next save.
    void removeSecret();

    QLineEdit* nameField() const { return name_; }
    QLineEdit* urlField() const { return url_; }
    QLineEdit* secretField() const { return secret_; }
    QPushButton* removeSecretButton() const { return removeSecretButton_; }
    QCheckBox* activeBox() const { return active_; }
    const QList<QCheckBox*>& eventBoxes() const { return eventBoxes_; }
    RangeStepper* retryBox() const { return retry_; }
    QLineEdit* timeoutField() const { return timeout_; }
    QAbstractButton* primaryButton() const { return primary_; }
    QPushButton* cancelButton() const { return cancel_; }
    QString validationError() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateCanSave();
    void setValidationError(const QString& text);
    void fitHeight();
    // The stored configuration was written: onSave, then the sheet closes.
    void finishSave();

    AppModel& model_;
    std::optional<WebhookConfig> existing_;
    std::function<void()> onSave_;
    int64_t retryAttempts_ = 3;
    int64_t timeoutMs_ = 30000;
    bool secretRemoved_ = false;
    bool edited_ = false;

    QLineEdit* name_;
    QLineEdit* url_;
    QLineEdit* secret_;
    QPushButton* removeSecretButton_;
    QCheckBox* active_;
    QList<QCheckBox*> eventBoxes_;
    RangeStepper* retry_;
    QLineEdit* timeout_;
    QLabel* validation_;
    QWidget* header_;
    QWidget* form_;
    QWidget* footer_;
    QAbstractButton* primary_;
    QPushButton* cancel_;
};

// One delivery of the log: status symbol, event token, HTTP code, attempts, status.
class DeliveryRow : public QWidget {
    Q_OBJECT
public:
    explicit DeliveryRow(const WebhookDelivery& delivery, QWidget* parent = nullptr);
    // "Zugestellt", "Retry geplant", "Fehlgeschlagen", "Ausstehend" (any other text).
    static QString statusLabel(const std::string& status);
    // "checkmark.circle.fill", "arrow.clockwise.circle", "xmark.circle.fill", "clock.circle".
    static QString statusSymbol(const std::string& status);
    // The texts of the row, top to bottom, left to right.
    QStringList texts() const;

private:
    QList<QLabel*> labels_;
};

// One configuration in the list: state dot, name, URL, events, the test delivery and
// the buttons; a click on the row opens or closes its ten newest deliveries.
class WebhookRow : public QWidget {
    Q_OBJECT
public:
    enum class TestState { idle, running, success, failure };

    WebhookRow(const WebhookConfig& webhook, AppModel& model, QWidget* parent = nullptr);

    const WebhookConfig& webhook() const { return webhook_; }
    void setWebhook(const WebhookConfig& webhook);
    // "Entwurf erstellt, Rechnung bezahlt" … in the fixed token order.
    QString eventLabels() const;

    // One unsigned POST of a test envelope to the URL, through the model's webhook
    // transport; the status shows for 5 seconds. Stores nothing.
    QCoro::Task<> sendTest();
    void toggleDeliveries();
    QCoro::Task<> loadDeliveries();

    TestState testState() const { return testState_; }
    // The status text beside the buttons ("204", "HTTP 500", the error) or empty.
    QString testStatusText() const;
    bool showsDeliveries() const { return showDeliveries_; }
    const std::vector<WebhookDelivery>& recentDeliveries() const { return recentDeliveries_; }
    QList<DeliveryRow*> deliveryRows() const;
    QPushButton* testButton() const { return testButton_; }
    QPushButton* editButton() const { return editButton_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QColor dotColor() const;

signals:
    void editRequested(const WebhookConfig& webhook);
    void deleteRequested(const WebhookConfig& webhook);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showTestStatus(TestState state, const QString& text);
    void showConfig();
    void rebuildLog();

    WebhookConfig webhook_;
    AppModel& model_;
    TestState testState_ = TestState::idle;
    bool showDeliveries_ = false;
    std::vector<WebhookDelivery> recentDeliveries_;
    int testRun_ = 0;

    QLabel* name_;
    settingskit::ElidedLabel* url_;
    QLabel* events_;
    QProgressBar* busy_;
    QLabel* statusIcon_;
    QLabel* status_;
    QPushButton* testButton_;
    QPushButton* editButton_;
    QPushButton* deleteButton_;
    QWidget* log_;
    QVBoxLayout* logRows_;
};

// The webhook tab: the stored configurations (newest first), the editor sheet, the
// delete confirmation, test deliveries and delivery logs. Loads each time it is shown.
// An open editor sheet with changed fields counts as unsaved typing.
class WebhookSettingsView : public QWidget, public UnsavedEdits {
    Q_OBJECT
public:
    explicit WebhookSettingsView(AppModel& model, QWidget* parent = nullptr);

    QCoro::Task<> reload();
    QCoro::Task<> deleteConfig(WebhookConfig webhook);
    // Opens the editor sheet to add (nothing) or edit a configuration.
    void openEditor(const std::optional<WebhookConfig>& existing);
    // Opens the delete confirmation for a configuration.
    void confirmDelete(const WebhookConfig& webhook);

    const std::vector<WebhookConfig>& webhooks() const { return webhooks_; }
    QList<WebhookRow*> rows() const;
    WebhookEditorSheet* editor() const { return editor_; }
    QMessageBox* deleteDialog() const { return deleteDialog_; }
    QAbstractButton* addButton() const { return addButton_; }
    QString errorMessage() const;
    bool showsEmptyState() const;

    bool hasUnsavedChanges() const override;
    bool saveUnsavedChanges() override;
    void discardUnsavedChanges() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();

    AppModel& model_;
    std::vector<WebhookConfig> webhooks_;
    QMap<QString, WebhookRow*> rowsById_;
    QPointer<WebhookEditorSheet> editor_;
    QPointer<QMessageBox> deleteDialog_;

    QAbstractButton* addButton_;
    QLabel* error_;
    QStackedWidget* stack_;
    QVBoxLayout* rowsColumn_;
};

} // namespace ledra::app
