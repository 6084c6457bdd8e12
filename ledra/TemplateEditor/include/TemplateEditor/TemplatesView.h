#pragma once

// The templates screen: a toolbar with the template picker and the template actions
// (duplicate, make default, delete, real-page preview, save state) over the editor pane
// of the chosen template, or a placeholder while none is chosen. It owns the editor's
// view model, made anew with the screen, and is the one writer of the default template.

#include "TemplateEditor/PreviewViews.h"
#include "TemplateEditor/TemplateEditorView.h"
#include "TemplateEditor/TemplatesViewModel.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QVBoxLayout;

namespace ledra::app {

class AppModel;
class TemplateSettings;

// Replaceable parts of the screen, for tests.
struct TemplatesViewOptions {
    TemplatesViewModelOptions viewModel = {};
    VariablePickers pickers = VariablePickers::standard();
    WebPreviewOptions preview = {};
};

class TemplatesView : public QWidget {
    Q_OBJECT
public:
    TemplatesView(AppModel& model, TemplateSettings& templateSettings, QWidget* parent = nullptr);
    TemplatesView(AppModel& model, TemplateSettings& templateSettings, TemplatesViewOptions options,
                  QWidget* parent = nullptr);
    ~TemplatesView() override;

    TemplatesViewModel& viewModel() const { return *vm_; }
    // The id the screen treats as the default: the stored one, else the built-in template.
    std::string defaultTemplateID() const;

    QComboBox* picker() const { return picker_; }
    QAbstractButton* duplicateButton() const { return duplicateButton_; }
    QAbstractButton* defaultButton() const { return defaultButton_; }
    QAbstractButton* deleteButton() const { return deleteButton_; }
    QAbstractButton* printPreviewToggle() const { return printToggle_; }
    QProgressBar* savingIndicator() const { return savingIndicator_; }
    QLabel* savedMark() const { return savedMark_; }
    // The editor pane, or null while the placeholder shows.
    TemplateEditorView* editorPane() const { return pane_; }
    TemplatePickerPlaceholder* placeholder() const { return placeholder_; }
    // The open delete confirmation, or null.
    QMessageBox* deleteConfirmation() const { return confirmation_; }

    // Opens the delete confirmation ("Vorlage löschen?").
    void confirmDelete();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showToolbarState();
    void showPickerRows();
    void showContent();
    void deleteConfirmed();

    AppModel& model_;
    TemplateSettings& templateSettings_;
    TemplatesViewOptions options_;
    std::unique_ptr<TemplatesViewModel> vm_;

    QComboBox* picker_ = nullptr;
    QAbstractButton* duplicateButton_ = nullptr;
    QAbstractButton* defaultButton_ = nullptr;
    QAbstractButton* deleteButton_ = nullptr;
    QAbstractButton* printToggle_ = nullptr;
    QProgressBar* savingIndicator_ = nullptr;
    QLabel* savedMark_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    TemplateEditorView* pane_ = nullptr;
    TemplatePickerPlaceholder* placeholder_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};

} // namespace ledra::app
