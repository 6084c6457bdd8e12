/*
 * Lets the user pick, edit, copy, delete and set a default invoice template. A toolbar sits above
 * a content area that holds either an editor pane for the selected template or a placeholder. The
 * view owns a TemplatesViewModel. Its list and selection signals each trigger three refresh
 * passes: picker rows, then content, then toolbar state. Its other signals refresh only the
 * toolbar. The default template ID is kept in TemplateSettings, and the bundled standard ID stands
 * in when none is stored. The editor pane observes the view model, so it must be destroyed before
 * the view model.
 */
#include "TemplateEditor/TemplatesView.h"

#include "TemplateEditor/TemplateEditorTexts.h"

#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/Settings.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ledra::app {

namespace texts = templateeditortexts;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }
QString utf8(const char* text) { return QString::fromUtf8(text); }

// Builds the toolbar's common button style: the accessible name matches the label, the icon is
// tinted in secondary ink, the text sits beside the icon, the button stays flat until hovered, and
// it takes focus from both Tab and click. The delete button replaces the icon afterwards to use
// red.
QToolButton* makeToolButton(const QString& text, const QString& symbol, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    button->setToolTip(tooltip);
    button->setIcon(symbolIcon(symbol, Color::brandInkSecondary()));
    button->setIconSize(QSize(14, 14));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(textFont(12.5, QFont::Medium));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// The toolbar's ground: brand background with a line along its bottom edge.
class ToolbarRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The background is filled first and the one-pixel line is drawn second, at row height()-1; in
    // the other order the fill would cover the line.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Color::brandBackground());
        painter.fillRect(QRect(0, height() - 1, width(), 1), Color::brandLine());
    }
};

} // namespace

TemplatesView::TemplatesView(AppModel& model, TemplateSettings& templateSettings, QWidget* parent)
    : TemplatesView(model, templateSettings, TemplatesViewOptions{}, parent) {}

// The view model is built from options_.viewModel after options_ has been moved in, so options_
// must be declared before vm_ in the class for the member initialisers to run in that order.
TemplatesView::TemplatesView(AppModel& model, TemplateSettings& templateSettings, TemplatesViewOptions options,
                             QWidget* parent)
    : QWidget(parent), model_(model), templateSettings_(templateSettings), options_(std::move(options)),
      vm_(std::make_unique<TemplatesViewModel>(options_.viewModel)) {
    setObjectName(QStringLiteral("TemplatesView"));
    // Filling the window role and turning on autoFillBackground makes the brand background show in
    // every gap the child widgets leave uncovered.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Color::brandBackground());
    setPalette(palette);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new ToolbarRow(this);
    toolbar->setObjectName(QStringLiteral("templatesToolbar"));
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(12, 7, 12, 8);
    bar->setSpacing(6);

    picker_ = new QComboBox(toolbar);
    picker_->setObjectName(QStringLiteral("templatePicker"));
    picker_->setAccessibleName(utf8(texts::pickerLabel));
    picker_->setToolTip(utf8(texts::pickerLabel));
    picker_->setMinimumWidth(160);
    // Long names are cut in the closed picker and shown whole in its list and tooltip.
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(22);
    picker_->setFont(textFont(12.5));
    bar->addWidget(picker_);
    // activated fires only on a user choice, not when showPickerRows rebuilds the list. The item
    // data holds the template ID, and setSelectedID loads that template.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QString id = picker_->itemData(index).toString();
        vm_->setSelectedID(id.toStdString());
    });

    duplicateButton_ = makeToolButton(utf8(texts::duplicate), QStringLiteral("plus.square.on.square"),
                                      utf8(texts::duplicateTooltip), toolbar);
    duplicateButton_->setObjectName(QStringLiteral("duplicateButton"));
    bar->addWidget(duplicateButton_);
    connect(duplicateButton_, &QAbstractButton::clicked, this, [this] { vm_->duplicateSelected(); });

    defaultButton_ =
        makeToolButton(utf8(texts::makeDefault), QStringLiteral("star"), utf8(texts::makeDefaultTooltip), toolbar);
    defaultButton_->setObjectName(QStringLiteral("defaultButton"));
    bar->addWidget(defaultButton_);
    connect(defaultButton_, &QAbstractButton::clicked, this, [this] {
        // Does nothing when no template is selected; the settings signal that follows refreshes
        // the star mark in the picker and the button.
        if (const auto& id = vm_->selectedID()) templateSettings_.setDefaultTemplateID(qt(*id));
    });

    deleteButton_ =
        makeToolButton(utf8(texts::deleteTemplate), QStringLiteral("trash"), utf8(texts::deleteTooltip), toolbar);
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    deleteButton_->setIcon(symbolIcon(QStringLiteral("trash"), Color::brandRed()));
    bar->addWidget(deleteButton_);
    connect(deleteButton_, &QAbstractButton::clicked, this, &TemplatesView::confirmDelete);

    bar->addStretch(1);

    printToggle_ =
        makeToolButton(utf8(texts::printPreview), QStringLiteral("printer"), utf8(texts::printPreviewTooltip), toolbar);
    printToggle_->setObjectName(QStringLiteral("printPreviewToggle"));
    printToggle_->setCheckable(true);
    bar->addWidget(printToggle_);
    // The check keeps a value the view model already has from being sent back; every
    // setShowPrintPreview(true) starts a new PDF render.
    connect(printToggle_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != vm_->showPrintPreview()) vm_->setShowPrintPreview(on);
    });

    savingIndicator_ = new QProgressBar(toolbar);
    savingIndicator_->setObjectName(QStringLiteral("savingIndicator"));
    savingIndicator_->setAccessibleName(utf8(texts::saving));
    // A range of 0 to 0 turns the bar into a busy indicator with no progress value.
    savingIndicator_->setRange(0, 0);
    savingIndicator_->setTextVisible(false);
    savingIndicator_->setFixedSize(28, 6);
    bar->addWidget(savingIndicator_);
    savedMark_ = new QLabel(toolbar);
    savedMark_->setObjectName(QStringLiteral("savedMark"));
    savedMark_->setAccessibleName(utf8(texts::saved));
    savedMark_->setToolTip(utf8(texts::saved));
    savedMark_->setPixmap(
        symbolPixmap(QStringLiteral("checkmark.circle.fill"), QSize(16, 16), Color::brandGreen(), devicePixelRatioF()));
    savedMark_->setFixedSize(16, 16);
    bar->addWidget(savedMark_);
    column->addWidget(toolbar);

    contentLayout_ = new QVBoxLayout;
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    column->addLayout(contentLayout_, 1);

    // A new list or a new selection can change the picker rows, which pane is shown and every
    // button. The later signals affect only the toolbar.
    connect(vm_.get(), &TemplatesViewModel::entriesChanged, this, [this] {
        showPickerRows();
        showContent();
        showToolbarState();
    });
    connect(vm_.get(), &TemplatesViewModel::selectedIDChanged, this, [this] {
        showPickerRows();
        showContent();
        showToolbarState();
    });
    connect(vm_.get(), &TemplatesViewModel::isSavingChanged, this, &TemplatesView::showToolbarState);
    connect(vm_.get(), &TemplatesViewModel::lastSavedChanged, this, &TemplatesView::showToolbarState);
    connect(vm_.get(), &TemplatesViewModel::showPrintPreviewChanged, this, &TemplatesView::showToolbarState);
    connect(vm_.get(), &TemplatesViewModel::loadErrorChanged, this, &TemplatesView::showToolbarState);
    connect(&templateSettings_, &TemplateSettings::defaultTemplateIDChanged, this, [this] {
        showPickerRows();
        showToolbarState();
    });
    // The stored default goes only once its template is really gone.
    connect(vm_.get(), &TemplatesViewModel::templateDeleted, this, [this](const QString& id) {
        if (templateSettings_.defaultTemplateID() == id) templateSettings_.setDefaultTemplateID(std::nullopt);
    });

    // Runs the three passes once so the first state is on screen before the view model emits
    // anything.
    showPickerRows();
    showContent();
    showToolbarState();
}

// Resetting vm_ here, rather than leaving it to member destruction, makes the order explicit: the
// pane goes first, then the view model, whose destructor writes any unsaved edits.
TemplatesView::~TemplatesView() {
    // The pane observes the view model: it goes first.
    delete pane_;
    pane_ = nullptr;
    vm_.reset();
}

// With no stored default the result is BundledTemplate::standardID, so one template always counts
// as the default.
std::string TemplatesView::defaultTemplateID() const {
    const auto stored = templateSettings_.defaultTemplateID();
    return stored ? stored->toStdString() : std::string(BundledTemplate::standardID);
}

// Spontaneous show events come from the window system, for example when a window is restored, and
// are skipped. Each other show sets a new document source and reloads the list. The QPointer makes
// the source use the sample document once the AppModel is gone.
void TemplatesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    QPointer<AppModel> model(&model_);
    vm_->setPreviewDocumentProvider(
        [model] { return model ? model->previewDocument() : InvoiceContextBuilder::sampleDocument(); });
    vm_->reload();
}

// The signal blocker keeps clear, addItem and setCurrentIndex from emitting picker signals while
// the list is rebuilt. Each row's text is the template name, plus the default mark for the default
// template; its data is the bare ID. If the selected ID is not listed, findData returns -1 and the
// picker shows no row.
void TemplatesView::showPickerRows() {
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    const std::string defaultID = defaultTemplateID();
    for (const auto& entry : vm_->entries()) {
        QString text = qt(entry.name);
        if (entry.id == defaultID) text += utf8(texts::defaultMark);
        picker_->addItem(text, qt(entry.id));
    }
    const auto& selected = vm_->selectedID();
    picker_->setCurrentIndex(selected ? picker_->findData(qt(*selected)) : -1);
    // The closed picker may cut a long name, so the tooltip repeats the full current text.
    picker_->setToolTip(picker_->currentIndex() >= 0 ? picker_->currentText() : utf8(texts::pickerLabel));
}

// Example: if the selected template is the default and loaded, the button reads isDefault, shows
// an amber filled star and is disabled. If a load error exists, the error replaces the normal
// tooltip on copy and print, and on the default button too unless that template is already the
// default.
void TemplatesView::showToolbarState() {
    const auto entry = vm_->selectedEntry();
    const bool isDefault = vm_->selectedID() && *vm_->selectedID() == defaultTemplateID();
    // A template that does not load can be deleted, but not copied, made the default or
    // printed; the disabled buttons say why.
    const QString& refusal = vm_->loadError();
    const bool loaded = entry.has_value() && refusal.isEmpty();
    duplicateButton_->setEnabled(loaded);
    duplicateButton_->setToolTip(refusal.isEmpty() ? utf8(texts::duplicateTooltip) : refusal);
    defaultButton_->setText(utf8(isDefault ? texts::isDefault : texts::makeDefault));
    defaultButton_->setAccessibleName(defaultButton_->text());
    defaultButton_->setToolTip(refusal.isEmpty() || isDefault
                                   ? utf8(isDefault ? texts::isDefaultTooltip : texts::makeDefaultTooltip)
                                   : refusal);
    defaultButton_->setIcon(symbolIcon(isDefault ? QStringLiteral("star.fill") : QStringLiteral("star"),
                                       isDefault ? Color::brandAmber() : Color::brandInkSecondary()));
    defaultButton_->setEnabled(loaded && !isDefault);
    // Delete depends only on a writable selection, so a template that fails to load can still be
    // removed.
    deleteButton_->setEnabled(entry.has_value() && !entry->isReadOnly);
    // Short-circuiting means entry is dereferenced only when loaded is true. Print preview is also
    // disabled while a writable template is being saved.
    printToggle_->setEnabled(loaded && !(vm_->isSaving() && !entry->isReadOnly));
    printToggle_->setToolTip(refusal.isEmpty() ? utf8(texts::printPreviewTooltip) : refusal);
    {
        // Blocked so that setting the check state does not emit toggled back into the view model.
        const QSignalBlocker blocker(printToggle_);
        printToggle_->setChecked(vm_->showPrintPreview());
    }
    savingIndicator_->setVisible(vm_->isSaving());
    // The check mark appears only after at least one save has completed and while no save is
    // running.
    savedMark_->setVisible(!vm_->isSaving() && vm_->lastSaved().has_value());
}

// If the same template is still selected, the existing pane is kept and given the new entry data
// only when that data differs. If nothing is selected and the placeholder is already shown,
// nothing changes. In every other case both old widgets are removed and the matching new one is
// built.
void TemplatesView::showContent() {
    const auto entry = vm_->selectedEntry();
    if (entry && pane_ != nullptr && pane_->entry().id == entry->id) {
        if (!(pane_->entry() == *entry)) pane_->setEntry(*entry);
        return;
    }
    if (!entry && placeholder_ != nullptr) return;
    // The old content goes once the current event is done with it.
    if (pane_ != nullptr) {
        // The old pane no longer follows the view model, which now holds another template.
        disconnect(vm_.get(), nullptr, pane_, nullptr);
        pane_->hide();
        contentLayout_->removeWidget(pane_);
        pane_->deleteLater();
        pane_ = nullptr;
    }
    if (placeholder_ != nullptr) {
        placeholder_->hide();
        contentLayout_->removeWidget(placeholder_);
        placeholder_->deleteLater();
        placeholder_ = nullptr;
    }
    if (entry) {
        pane_ = new TemplateEditorView(*vm_, *entry, options_.pickers, options_.preview, this);
        contentLayout_->addWidget(pane_);
        pane_->show();
    } else {
        placeholder_ = new TemplatePickerPlaceholder(this);
        // Each time the placeholder is shown, the list is reloaded on the next event-loop turn.
        // Using the view model as the timer context drops that call if the view model is gone by
        // then.
        connect(placeholder_, &TemplatePickerPlaceholder::shown, this,
                [this] { QTimer::singleShot(0, vm_.get(), [vm = vm_.get()] { vm->reload(); }); });
        contentLayout_->addWidget(placeholder_);
        placeholder_->show();
    }
}

// Only one dialog can exist at a time: confirmation_ is cleared when the dialog is destroyed, and
// WA_DeleteOnClose destroys it on close. open() returns at once with the dialog window-modal.
// Cancel is both the default and the escape button, so pressing Enter does not delete. The name in
// the text is taken when the dialog opens.
void TemplatesView::confirmDelete() {
    if (confirmation_ != nullptr) return;
    const auto entry = vm_->selectedEntry();
    confirmation_ = new QMessageBox(this);
    confirmation_->setWindowModality(Qt::WindowModal);
    confirmation_->setIcon(QMessageBox::Warning);
    confirmation_->setWindowTitle(utf8(texts::deleteConfirmTitle));
    confirmation_->setText(utf8(texts::deleteConfirmTitle));
    confirmation_->setInformativeText(utf8(texts::deleteConfirmBefore) + (entry ? qt(entry->name) : QString())
                                      + utf8(texts::deleteConfirmAfter));
    QPushButton* remove = confirmation_->addButton(utf8(texts::deleteTemplate), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDelete"));
    QPushButton* cancel = confirmation_->addButton(utf8(texts::cancel), QMessageBox::RejectRole);
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    connect(remove, &QAbstractButton::clicked, this, &TemplatesView::deleteConfirmed);
    connect(confirmation_, &QObject::destroyed, this, [this] { confirmation_ = nullptr; });
    confirmation_->open();
}

// Deletes whatever is selected when the button is clicked; the view model ignores a missing or
// read-only selection.
void TemplatesView::deleteConfirmed() { vm_->deleteSelected(); }

} // namespace ledra::app
