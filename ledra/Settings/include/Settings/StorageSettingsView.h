#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "Invoicing/InvoiceExportLayout.h"
#include "Widgets/UnsavedEdits.h"

class QHBoxLayout;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ledra::app {

class AppModel;
class StorageSettings;

namespace settingskit {
class ElidedLabel;
class ToggleSwitch;
} // namespace settingskit

// The chip text of a stored path token: "{Jahr}", "{Monat}", "{Kunde}", "{Projekt}",
// "{Nr}"; a fixed text ("lit:…") shows its text; anything else shows itself.
QString tokenLabel(const QString& stored);

// One line of the export preview tree.
struct ExportTreeLine {
    enum class Kind { root, dir, file };
    int depth = 0;
    QString text{};
    Kind kind = Kind::root;
    friend bool operator==(const ExportTreeLine&, const ExportTreeLine&) = default;
};

// The folder tree that the two sample invoices give under the base folder (the home
// folder at its start shown as "~") with the layout of the stored tokens.
std::vector<ExportTreeLine> exportPreviewLines(const QString& baseFolderPath, const QStringList& pathTokens);

struct PathPreset {
    QString label{};
    QStringList tokens{};
};
// "{Jahr}/{Kunde}/{Nr}", "{Jahr}/{Kunde}/{Projekt}/{Nr}", "{Kunde}/{Jahr}/{Nr}", "Flach".
const QList<PathPreset>& pathPresets();

// The chip bar of the layout: one chip per stored token with "/" between them. A chip
// can be dragged to another place, moved with Alt+Left / Alt+Right and removed with
// its close button or Delete.
class PathTokenBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* mimeType = "application/x-ledra-path-token-index";

    explicit PathTokenBar(QWidget* parent = nullptr);
    void setTokens(const QStringList& tokens);
    // The chips in order (tests and keyboard focus).
    const QList<QWidget*>& chips() const { return chips_; }
    // The position a dragged chip lands at when dropped at x (bar coordinates).
    int dropPosition(int from, qreal x) const;
    // The chip at this position takes the keyboard focus after the next setTokens().
    void setPendingFocus(int position) { pendingFocus_ = position; }

signals:
    void removeRequested(int position);
    void moveRequested(int from, int to);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
    QList<QWidget*> chips_;
    QLabel* emptyText_ = nullptr;
    std::optional<qreal> dropMarkerX_;
    std::optional<int> pendingFocus_;
};

// The storage pane's content over a StorageSettings object: two switches, the base
// folder, the layout editor and its live preview, and the export of all archived
// invoices. Every change goes to the settings object at once. GUI thread only.
class StorageSettingsContent : public QWidget {
    Q_OBJECT
public:
    StorageSettingsContent(StorageSettings& settings, AppModel& model, QWidget* parent = nullptr);

    void applyPreset(const PathPreset& preset);
    void addToken(InvoicePathToken token);
    // Appends the fixed text of the field ("lit:" + its text without spaces and tabs at
    // both ends) and empties the field; a blank field adds nothing.
    void addLiteral();
    void removeToken(int position);
    // Moves the entry at `from` to `to` (positions of the list after the move).
    void moveToken(int from, int to);
    // Opens the folder chooser; a chosen folder becomes the base folder.
    void chooseBaseFolder();
    std::vector<ExportTreeLine> previewLines() const;
    // Writes every archived invoice into the export tree and shows the counts.
    QCoro::Task<> exportAll();

    // The preset whose tokens equal the stored ones, if any.
    std::optional<int> activePreset() const;
    bool isExporting() const { return isExporting_; }
    const std::optional<QString>& exportFeedback() const { return exportFeedback_; }

    settingskit::ToggleSwitch* autosaveSwitch() const { return autosave_; }
    settingskit::ToggleSwitch* exportXMLSwitch() const { return exportXML_; }
    settingskit::ElidedLabel* folderLabel() const { return folderLabel_; }
    QAbstractButton* chooseFolderButton() const { return chooseFolder_; }
    const QList<QPushButton*>& presetButtons() const { return presetButtons_; }
    const QList<QPushButton*>& addButtons() const { return addButtons_; }
    PathTokenBar* tokenBar() const { return tokenBar_; }
    QLineEdit* literalField() const { return literalField_; }
    QPushButton* addLiteralButton() const { return addLiteralButton_; }
    QAbstractButton* exportButton() const { return exportButton_; }
    // The texts of the preview rows as shown ("2026/", "RE-2026-001.pdf", …).
    QStringList previewTexts() const;

private:
    void refresh();
    void rebuildPreview();

    StorageSettings& settings_;
    AppModel& model_;
    std::optional<QString> exportFeedback_;
    bool isExporting_ = false;

    settingskit::ToggleSwitch* autosave_;
    settingskit::ToggleSwitch* exportXML_;
    settingskit::ElidedLabel* folderLabel_;
    QAbstractButton* chooseFolder_;
    QList<QPushButton*> presetButtons_;
    QList<QPushButton*> addButtons_;
    PathTokenBar* tokenBar_;
    QLineEdit* literalField_;
    QPushButton* addLiteralButton_;
    QWidget* previewBox_;
    QVBoxLayout* previewRows_;
    QStringList previewTexts_;
    QAbstractButton* exportButton_;
    QLabel* exportFeedbackLabel_;
};

// The storage tab: StorageSettingsContent for the model's storage settings. Every
// setting is stored as it changes, so nothing is ever unsaved. A fixed text typed but
// not added with "+ Text" or Return is no setting: it stays in its field while the
// settings window is open (across tab changes), and quitting neither adds it nor asks.
class StorageSettingsView : public QWidget, public UnsavedEdits {
    Q_OBJECT
public:
    explicit StorageSettingsView(AppModel& model, QWidget* parent = nullptr);
    StorageSettingsContent* content() const { return content_; }

    bool hasUnsavedChanges() const override { return false; }
    bool saveUnsavedChanges() override { return true; }
    void discardUnsavedChanges() override {}
    bool holdsTyping() const override;

private:
    StorageSettingsContent* content_;
};

} // namespace ledra::app
