/*
 * Provides a modal sheet that saves an invoice's archived PDF, or its XRechnung XML, to a chosen
 * file. At construction and on each non-spontaneous show, it rereads whether the archive entry is
 * a plain PDF without XML (and why), then the billing rule's format line, then calls updateState.
 * updateState derives every button's visibility, enablement and text, and each message label, from
 * a few flags and optional messages. Saving goes through the stored savePanel_ function and an
 * atomic write. When no archive entry exists, the sheet offers archiveNow, a coroutine that
 * renders and archives through the model and then saves.
 */
#include "Invoices/ExportSheet.h"

#include "SheetFrame.h"

#include "InvoiceXML/CIIWriter.h"
#include "Invoices/InvoicesTexts.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/ModelTexts.h"
#include "Platform/Files.h"
#include "Storage/ArchiveStore.h"
#include "Storage/BillingRuleStore.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <utility>

namespace ledra {

namespace {

const QString noArchiveText = QStringLiteral("Für diese Rechnung ist noch kein PDF archiviert.");
const QString archiveFailedText = QStringLiteral("Das PDF konnte nicht gerendert und archiviert werden.");
const QString busyTooltip = QStringLiteral("Ein Export läuft gerade.");

// Both roles are set so the colour applies to labels, which use WindowText, and to tool buttons,
// which use ButtonText.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

QToolButton* plainButton(const QString& text, const QString& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    QIcon icon = symbolIcon(symbol, app::Color::brandInkSecondary());
    if (icon.isNull()) {
        // A symbol the kit lacks keeps its place, so the titles stay aligned.
        QPixmap blank(14, 14);
        blank.fill(Qt::transparent);
        icon = QIcon(blank);
    }
    button->setIcon(icon);
    button->setIconSize(QSize(14, 14));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(textFont(13.5, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    setTextColor(*button, app::Color::brandInkSecondary());
    return button;
}

// A hidden, red, selectable, wrapping label; updateState shows it whenever its message is set.
QLabel* messageLine(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(textFont(12));
    setTextColor(*label, app::Color::brandRed());
    label->hide();
    return label;
}

// An empty path means the dialog was cancelled, and is reported as nullopt rather than as a path.
std::optional<QString> systemSavePanel(QWidget* parent, const QString& proposedName, const QString& filter) {
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Speichern unter"), proposedName, filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

} // namespace

ExportSheet::ExportSheet(app::AppModel& model, InvoiceRecord invoice, QWidget* parent)
    : QDialog(parent), model_(model), invoice_(std::move(invoice)), savePanel_(&systemSavePanel) {
    // Window modality blocks only the parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(400, 220);
    QVBoxLayout* frame = sheets::installSheetFrame(*this, QStringLiteral("Exportieren"));

    auto* content = new QVBoxLayout();
    content->setContentsMargins(20, 16, 20, 16);
    content->setSpacing(12);

    auto* formatRow = new QHBoxLayout();
    formatRow->setSpacing(6);
    auto* tag = new QLabel(this);
    tag->setPixmap(symbolPixmap(QStringLiteral("tag"), QSize(13, 13), app::Color::brandMuted(), devicePixelRatioF()));
    formatRow->addWidget(tag);
    formatLabel_ = new QLabel(this);
    formatLabel_->setObjectName(QStringLiteral("exportFormat"));
    formatLabel_->setFont(textFont(13));
    setTextColor(*formatLabel_, app::Color::brandMuted());
    formatRow->addWidget(formatLabel_);
    formatRow->addStretch(1);
    content->addLayout(formatRow);

    noEInvoiceLabel_ = new QLabel(this);
    noEInvoiceLabel_->setObjectName(QStringLiteral("noEInvoice"));
    noEInvoiceLabel_->setWordWrap(true);
    noEInvoiceLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noEInvoiceLabel_->setFont(textFont(12));
    setTextColor(*noEInvoiceLabel_, app::Color::brandInkSecondary());
    noEInvoiceLabel_->hide();
    content->addWidget(noEInvoiceLabel_);

    pdfButton_ = plainButton(QStringLiteral("ZUGFeRD-PDF speichern…"), QStringLiteral("doc.richtext"), this);
    pdfButton_->setObjectName(QStringLiteral("savePDF"));
    connect(pdfButton_, &QToolButton::clicked, this, &ExportSheet::savePDF);
    content->addWidget(pdfButton_, 0, Qt::AlignLeft);

    pdfMessageLabel_ = messageLine(this, "pdfMessage");
    content->addWidget(pdfMessageLabel_);
    archiveNowButton_ =
        plainButton(QStringLiteral("Jetzt rendern und archivieren…"), QStringLiteral("arrow.clockwise"), this);
    archiveNowButton_->setObjectName(QStringLiteral("archiveNow"));
    archiveNowButton_->setToolTip(QStringLiteral("Rendert die Rechnung, archiviert das PDF und speichert es dann."));
    archiveNowButton_->hide();
    connect(archiveNowButton_, &QToolButton::clicked, this, &ExportSheet::archiveNow);
    content->addWidget(archiveNowButton_, 0, Qt::AlignLeft);

    xrechnungButton_ = plainButton(QStringLiteral("XRechnung (.xml) speichern…"), QStringLiteral("doc.text"), this);
    xrechnungButton_->setObjectName(QStringLiteral("saveXRechnung"));
    connect(xrechnungButton_, &QToolButton::clicked, this, &ExportSheet::saveXRechnung);
    content->addWidget(xrechnungButton_, 0, Qt::AlignLeft);

    xrechnungErrorLabel_ = messageLine(this, "xrechnungError");
    content->addWidget(xrechnungErrorLabel_);
    content->addStretch(1);

    frame->addLayout(content, 1);
    // The order matters: the format line reads plainPdf_ from refreshArchiveKind, and updateState
    // reads both results.
    refreshArchiveKind();
    refreshFormatLine();
    updateState();
}

ExportSheet::~ExportSheet() = default;

QString ExportSheet::formatText() const { return formatLabel_->text(); }

QAbstractButton& ExportSheet::pdfButton() const { return *pdfButton_; }
QAbstractButton& ExportSheet::xrechnungButton() const { return *xrechnungButton_; }
QAbstractButton& ExportSheet::archiveNowButton() const { return *archiveNowButton_; }

void ExportSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a window, and do not reread
    // the store.
    if (!event->spontaneous()) {
        refreshArchiveKind();
        refreshFormatLine();
        updateState();
    }
}

void ExportSheet::refreshFormatLine() {
    BillingRuleRecord rule;
    try {
        rule = BillingRuleStore(model_.db()).rule(invoice_.orgURN);
    } catch (const std::exception&) {
        // The format line only informs: a failed read shows the default.
        rule = BillingRuleRecord::defaultRule(invoice_.orgURN);
    }
    // A plain PDF shows its own format text instead of the billing rule's export format.
    formatLabel_->setText(plainPdf_ ? InvoicesTexts::plainPdfFormat()
                                    : QStringLiteral("Format: ") + QString::fromStdString(rule.exportFormat));
}

void ExportSheet::refreshArchiveKind() {
    std::optional<FinalDocumentRecord> entry;
    try {
        // A read failure is treated like a missing entry, so plainPdf_ ends up false.
        entry = ArchiveStore(model_.db()).fetch(invoice_.id);
    } catch (const std::exception&) {
        // Unreadable: the PDF button says why when it is pressed.
        entry.reset();
    }
    // Only an existing entry without XML counts as plain; a missing entry does not.
    plainPdf_ = entry && !entry->xml;
    // Cleared first so an earlier reason does not linger when the entry is no longer plain.
    noEInvoiceText_.clear();
    if (!plainPdf_) return;
    // The writer's reason, asked again of the document as it was finalised (its
    // parties are the invoice's snapshots).
    try {
        const std::vector<InvoiceLineRecord> lines = model_.invoiceStore().fetchLines(invoice_.id);
        // Only whether this throws matters; the XML is discarded. If it succeeds, the generic
        // archived text is used; a refusal supplies the specific reason.
        static_cast<void>(CIIWriter::writeData(model_.makeDocument(invoice_, lines), InvoiceProfile::zugferdEN16931));
        noEInvoiceText_ = InvoicesTexts::noEInvoiceArchived();
    } catch (const std::exception& refusal) {
        noEInvoiceText_ = noEInvoiceMessage(refusal);
    }
}

void ExportSheet::updateState() {
    const bool busy = isExporting_ || isArchiving_;
    // The busy tooltip is set here only for these two buttons; the archive button gets its own
    // texts below.
    for (QToolButton* button : {pdfButton_, xrechnungButton_}) {
        button->setEnabled(!busy);
        button->setToolTip(busy ? busyTooltip : QString());
    }
    pdfMessageLabel_->setVisible(pdfMessage_.has_value());
    pdfMessageLabel_->setText(pdfMessage_.value_or(QString()));
    archiveNowButton_->setVisible(archiveOffered_);
    archiveNowButton_->setEnabled(!busy);
    archiveNowButton_->setText(isArchiving_ ? QStringLiteral("Archiviere…")
                                            : QStringLiteral("Jetzt rendern und archivieren…"));
    archiveNowButton_->setToolTip(
        isArchiving_ ? busyTooltip : QStringLiteral("Rendert die Rechnung, archiviert das PDF und speichert es dann."));
    // The accessible name is kept in step with the visible text.
    pdfButton_->setText(plainPdf_ ? InvoicesTexts::plainPdfButton() : QStringLiteral("ZUGFeRD-PDF speichern…"));
    pdfButton_->setAccessibleName(pdfButton_->text());
    // A plain PDF has no e-invoice, so the XRechnung button is hidden and the reason label shown
    // in its place.
    xrechnungButton_->setVisible(!plainPdf_);
    noEInvoiceLabel_->setVisible(plainPdf_);
    noEInvoiceLabel_->setText(noEInvoiceText_);
    xrechnungErrorLabel_->setVisible(xrechnungError_.has_value());
    xrechnungErrorLabel_->setText(xrechnungError_.value_or(QString()));
    growToFitContent();
}

void ExportSheet::growToFitContent() {
    QLayout* top = layout();
    if (!top) return;
    // Every nested layout forgets the heights it measured for the old texts.
    for (QLayout* nested : top->findChildren<QLayout*>())
        nested->invalidate();
    top->invalidate();
    // totalHeightForWidth accounts for word-wrapped labels at the current width.
    const int needed = top->hasHeightForWidth() ? top->totalHeightForWidth(width()) : top->totalSizeHint().height();
    // The sheet only grows to fit new messages; it never shrinks.
    if (needed > height()) resize(width(), needed);
}

QString ExportSheet::writeFailureMessage(const QString& path, int errorNumber) {
    // The reason text is derived from the error number carried by the write failure.
    return QStringLiteral("Die Datei „%1“ konnte nicht gespeichert werden: %2")
        .arg(path, QString::fromStdString(app::OutputTexts::fileFailureReason(errorNumber)));
}

QString ExportSheet::xrechnungFailureMessage(const std::exception& error) {
    // Known missing-field validation errors get specific guidance, other validation errors their
    // description, and any other exception its what() text.
    if (const auto* invalid = dynamic_cast<const CIIValidationError*>(&error)) {
        if (invalid->is<CIIValidationError::MissingBuyerReference>())
            return QStringLiteral("Leitweg-ID fehlt — bitte in den Kundeneinstellungen (Abrechnung) ergänzen.");
        if (invalid->is<CIIValidationError::MissingBuyerEmail>())
            return QStringLiteral("Rechnungs-E-Mail des Kunden fehlt — bitte in den Kundeneinstellungen ergänzen.");
        if (invalid->is<CIIValidationError::MissingSellerContactEmail>())
            return QStringLiteral("Kontakt-E-Mail des Verkäufers fehlt (BR-DE-2).");
        if (invalid->is<CIIValidationError::MissingIBAN>()) return QStringLiteral("IBAN fehlt (BR-DE-1).");
        return QString::fromStdString(invalid->description());
    }
    return QString::fromStdString(error.what());
}

QString ExportSheet::noEInvoiceMessage(const std::exception& refusal) {
    const auto* invalid = dynamic_cast<const CIIValidationError*>(&refusal);
    // Exceptions that are not validation errors are reported with their raw what() text.
    if (invalid == nullptr) return InvoicesTexts::noEInvoiceRefused(QString::fromStdString(refusal.what()));
    const QString vatId = QStringLiteral("die USt-IdNr.");
    if (invalid->is<CIIValidationError::MissingSellerVATID>())
        return InvoicesTexts::noEInvoiceMissingInProfile(vatId, QStringLiteral("BR-CO-26"),
                                                         QStringLiteral("die USt-IdNr. (z. B. DE123456789)"));
    if (invalid->is<CIIValidationError::ReverseChargeRequiresSellerVATID>())
        return InvoicesTexts::noEInvoiceMissingInProfile(vatId, QStringLiteral("Reverse Charge"), vatId);
    if (invalid->is<CIIValidationError::MissingIBAN>())
        return InvoicesTexts::noEInvoiceMissingInProfile(QStringLiteral("die IBAN"), QStringLiteral("BR-DE-1"),
                                                         QStringLiteral("die IBAN"));
    return InvoicesTexts::noEInvoiceRefused(QString::fromStdString(invalid->description()));
}

std::optional<QString> ExportSheet::saveBytes(const std::string& bytes, const QString& proposedName,
                                              const QString& filter) {
    // A cancelled panel returns nullopt, as a successful write does, so callers show no message in
    // either case.
    const std::optional<QString> path = savePanel_(this, proposedName, filter);
    if (!path) return std::nullopt;
    try {
        // Atomic: a failed write leaves neither a half-written file nor a damaged old one.
        writeFileAtomically(path->toStdString(), bytes, 0644);
    } catch (const FileError& error) {
        // File errors carry an error number; any other exception falls back to its what() text.
        return writeFailureMessage(*path, error.errorNumber());
    } catch (const std::exception& error) {
        return QStringLiteral("Die Datei „%1“ konnte nicht gespeichert werden: %2")
            .arg(*path, QString::fromStdString(error.what()));
    }
    return std::nullopt;
}

void ExportSheet::savePDF() {
    // Returns when the invoice has no number, because the proposed file name is built from it.
    // Also returns while an export or archive is running.
    if (!invoice_.number || isExporting_ || isArchiving_) return;
    // Each press clears the previous message and withdraws any earlier retry offer.
    pdfMessage_.reset();
    archiveOffered_ = false;
    std::optional<FinalDocumentRecord> entry;
    try {
        entry = ArchiveStore(model_.db()).fetch(invoice_.id);
    } catch (const std::exception& error) {
        pdfMessage_ =
            QStringLiteral("Das archivierte PDF konnte nicht gelesen werden: ") + QString::fromStdString(error.what());
        updateState();
        return;
    }
    if (!entry) {
        // An invoice whose render or archive failed at finalisation: offer the retry.
        pdfMessage_ = noArchiveText;
        archiveOffered_ = true;
        updateState();
        return;
    }
    // Hides the previous message before the save panel opens.
    updateState();
    // The proposed name is the invoice number with a .pdf suffix.
    pdfMessage_ = saveBytes(entry->pdf, QString::fromStdString(*invoice_.number) + QStringLiteral(".pdf"),
                            QStringLiteral("PDF (*.pdf)"));
    updateState();
}

void ExportSheet::archiveNow() {
    // Runs only while the retry is offered and nothing else is running.
    if (!archiveOffered_ || isArchiving_ || isExporting_) return;
    isArchiving_ = true;
    // Disables the buttons and shows "Archiviere…" before the render starts.
    updateState();
    // The sheet is passed as a parameter, not captured. A coroutine frame keeps copies of its
    // parameters, but not the lambda object, which ends when archiveNow returns.
    auto run = [](QPointer<ExportSheet> self) -> QCoro::Task<> {
        app::AppModel& model = self->model_;
        // Recorded before rendering so a new model error can be told apart from one that was
        // already there.
        const std::optional<QString> errorBefore = model.lastError();
        co_await model.renderAndArchive(self->invoice_);
        // The sheet may have been destroyed during the await; the QPointer is then null and the
        // coroutine stops.
        if (self.isNull()) co_return;
        self->isArchiving_ = false;
        std::optional<FinalDocumentRecord> entry;
        try {
            // Success is judged by whether an archive entry now exists.
            entry = ArchiveStore(model.db()).fetch(self->invoice_.id);
        } catch (const std::exception&) {
            entry.reset();
        }
        if (!entry) {
            // The offer stays for another try; the model's text says why.
            const std::optional<QString>& errorAfter = model.lastError();
            // The model's error is shown only if it changed during this run; otherwise the generic
            // failure text is used.
            self->pdfMessage_ = (errorAfter && errorAfter != errorBefore) ? *errorAfter : archiveFailedText;
            self->updateState();
            // archiveEnded is emitted on both the failure and the success path.
            emit self->archiveEnded();
            co_return;
        }
        self->archiveOffered_ = false;
        self->pdfMessage_.reset();
        // A new entry exists now, so the archive kind and format line are reread before saving.
        self->refreshArchiveKind();
        self->refreshFormatLine();
        self->updateState();
        self->pdfMessage_ =
            self->saveBytes(entry->pdf, QString::fromStdString(*self->invoice_.number) + QStringLiteral(".pdf"),
                            QStringLiteral("PDF (*.pdf)"));
        self->updateState();
        emit self->archiveEnded();
    };
    // The returned task is not awaited; the coroutine continues on its own after each resume.
    run(QPointer<ExportSheet>(this));
}

void ExportSheet::saveXRechnung() {
    if (!invoice_.number || isExporting_ || isArchiving_) return;
    // The flag and the cleared error are applied before the XML is built, so updateState disables
    // the buttons.
    isExporting_ = true;
    xrechnungError_.reset();
    updateState();
    std::string xml;
    std::optional<QString> failure;
    try {
        const std::vector<InvoiceLineRecord> lines = model_.invoiceStore().fetchLines(invoice_.id);
        const InvoiceDocument document = model_.makeDocument(invoice_, lines);
        // XRechnung 3.0 validation errors thrown here become the messages built by
        // xrechnungFailureMessage.
        xml = CIIWriter::writeData(document, InvoiceProfile::xrechnung30);
    } catch (const std::exception& error) {
        failure = xrechnungFailureMessage(error);
    }
    // Cleared before the save panel opens, so the buttons are enabled again while it is shown.
    isExporting_ = false;
    if (failure) {
        xrechnungError_ = failure;
        updateState();
        return;
    }
    updateState();
    // The proposed name is the invoice number followed by "-xrechnung.xml".
    xrechnungError_ = saveBytes(xml, QString::fromStdString(*invoice_.number) + QStringLiteral("-xrechnung.xml"),
                                QStringLiteral("XML (*.xml)"));
    updateState();
}

} // namespace ledra
