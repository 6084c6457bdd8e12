/*
 * A window-modal dialog that renders one invoice to PDF each time it is opened and shows the
 * result in a stack of three pages: a muted message with a busy bar (empty or rendering),
 * selectable red error text, or the PDF view. The state is the rendering flag, the error and the
 * PDF bytes; display() derives one case from them, and updateContent() turns that case into the
 * page, so every change of state is followed by updateContent(). Renders run as coroutines tagged
 * with a generation number; abandonRender() raises it and drops the renderer and working folder,
 * so a late result of an older render is thrown away.
 */
#include "Invoices/PDFPreviewSheet.h"

#include "SheetFrame.h"

#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "Platform/Files.h"
#include "Rendering/PDFRenderer.h"
#include "Rendering/PageConfig.h"
#include "Rendering/TemplateLibrary.h"
#include "Widgets/Theme.h"

#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

namespace ledra {

namespace {

// QLabel paints its text in the WindowText role, so setting it in the widget's own palette
// recolours only that label.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

// An absent text stays absent, and an empty one stays a present empty string.
std::optional<std::string> toStd(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return text->toStdString();
}

} // namespace

// ---- PDFKitView


// ---- PDFPreviewSheet

PDFPreviewSheet::PDFPreviewSheet(app::AppModel& model, InvoiceRecord invoice, std::vector<InvoiceLineRecord> lines,
                                 std::optional<QString> templateID, QWidget* parent)
    : QDialog(parent), model_(model), invoice_(std::move(invoice)), lines_(std::move(lines)),
      templateID_(std::move(templateID)), renderTimeout_(PageConfig::a4.timeout) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(620, 760);
    QVBoxLayout* column = sheets::installSheetFrame(*this, QStringLiteral("PDF-Vorschau"));

    stack_ = new QStackedWidget(this);

    // Empty and rendering: a muted message, with the progress indicator while rendering.
    auto* messagePage = new QWidget(stack_);
    auto* messageLayout = new QVBoxLayout(messagePage);
    messageLayout->addStretch(1);
    progress_ = new QProgressBar(messagePage);
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(160);
    progress_->setFixedHeight(6);
    messageLayout->addWidget(progress_, 0, Qt::AlignHCenter);
    messageLabel_ = new QLabel(messagePage);
    messageLabel_->setObjectName(QStringLiteral("previewMessage"));
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setFont(textFont(13));
    setTextColor(*messageLabel_, app::Color::brandMuted());
    messageLayout->addWidget(messageLabel_);
    messageLayout->addStretch(1);
    // updateContent relies on this order: the message page at index 0, the error page at 1.
    stack_->addWidget(messagePage);

    // Failed: the error text in red, vertically centred.
    auto* errorPage = new QWidget(stack_);
    auto* errorLayout = new QVBoxLayout(errorPage);
    errorLayout->setContentsMargins(16, 16, 16, 16);
    errorLayout->addStretch(1);
    errorLabel_ = new QLabel(errorPage);
    errorLabel_->setObjectName(QStringLiteral("previewError"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->setFont(textFont(13));
    setTextColor(*errorLabel_, app::Color::brandRed());
    errorLayout->addWidget(errorLabel_);
    errorLayout->addStretch(1);
    stack_->addWidget(errorPage);

    pdfView_ = new PDFKitView(stack_);
    stack_->addWidget(pdfView_);

    column->addWidget(stack_, 1);
    // Shows the page for the state before the first show starts a render.
    updateContent();
}

// Raising the generation makes a render still under way drop its result, and the working folder is
// removed with the sheet.
PDFPreviewSheet::~PDFPreviewSheet() { abandonRender(); }

// Rendering is checked first, so a PDF still held from an earlier render is not shown while a new
// one runs.
PDFPreviewSheet::Display PDFPreviewSheet::display() const {
    if (isRendering_) return Display::rendering;
    if (renderError_) return Display::failed;
    if (pdfData_) return Display::shown;
    return Display::empty;
}

QString PDFPreviewSheet::statusText() const {
    switch (display()) {
    case Display::rendering: return QStringLiteral("Rendern…");
    // renderError_ holds a value whenever display() answers failed.
    case Display::failed: return QStringLiteral("Fehler: ") + *renderError_;
    case Display::shown: return {};
    case Display::empty: break;
    }
    return QStringLiteral("Keine Vorschau verfügbar");
}

void PDFPreviewSheet::updateContent() {
    switch (display()) {
    case Display::rendering:
    case Display::empty:
        messageLabel_->setText(statusText());
        // The empty state shows only its message, with the busy bar hidden.
        progress_->setVisible(isRendering_);
        stack_->setCurrentIndex(0);
        break;
    case Display::failed:
        errorLabel_->setText(statusText());
        stack_->setCurrentIndex(1);
        break;
    case Display::shown: stack_->setCurrentWidget(pdfView_); break;
    }
}

void PDFPreviewSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each appearance renders once; a minimised window coming back is no new appearance.
    if (!event->spontaneous() && !isRendering_) startRender();
}

void PDFPreviewSheet::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide, such as minimising, keeps the result for when the window returns.
    if (event->spontaneous()) return;
    // Closing ends the render; nothing of this appearance outlives it.
    abandonRender();
    pdfData_.reset();
    renderError_.reset();
    isRendering_ = false;
    // The view is emptied so a sheet opened again does not show the old PDF before its new render
    // ends.
    pdfView_->setData({});
    updateContent();
}

void PDFPreviewSheet::abandonRender() {
    // Every render captured an earlier generation, so after this its current() check fails and its
    // result is dropped.
    ++renderGeneration_;
    if (renderer_ != nullptr) {
        // Never deleted inside one of its own calls: a render may be resuming us.
        renderer_->deleteLater();
        renderer_ = nullptr;
    }
    // Removes the working files of a render that will never finish.
    workFolder_.reset();
}

void PDFPreviewSheet::startRender() {
    // Any render still under way is abandoned first; the new one takes the generation that
    // follows.
    abandonRender();
    const quint64 thisRender = renderGeneration_;
    isRendering_ = true;
    renderError_.reset();
    updateContent();

    // The lambda captures nothing; the sheet and the generation are parameters, which live in the
    // coroutine frame after startRender returns.
    auto run = [](QPointer<PDFPreviewSheet> self, quint64 generation) -> QCoro::Task<> {
        // True only while the sheet exists and no later start, hide or finish has raised the
        // generation.
        const auto current = [&]() { return !self.isNull() && self->renderGeneration_ == generation; };
        std::optional<QString> failure;
        std::optional<QByteArray> bytes;
        try {
            InvoiceDocument document = self->model_.makeDocument(self->invoice_, self->lines_);
            self->workFolder_ = std::make_unique<TemporaryDirectory>();
            PDFRendererOptions options;
            options.temporaryDirectory = self->workFolder_->path();
            // A child of the sheet: an abandoned renderer goes at the latest with the sheet,
            // before the application, even when no event loop runs after it.
            self->renderer_ = new PDFRenderer(PageConfig::a4, std::move(options), self.data());
            const TemplateLibrary library;
            InvoiceTemplate invoiceTemplate =
                library.resolve(toStd(self->templateID_), toStd(self->model_.templateSettings().defaultTemplateID()));
            PageConfig pageConfig = PageConfig::a4;
            // A copy of the A4 configuration, carrying the sheet's own time-out.
            pageConfig.timeout = self->renderTimeout_;
            QCoro::Task<QByteArray> rendering =
                self->renderer_->render(std::move(document), std::move(invoiceTemplate), pageConfig);
            bytes = co_await std::move(rendering);
        } catch (const std::exception& error) {
            failure = QString::fromStdString(error.what());
        } catch (...) {
            failure = QStringLiteral("Unbekannter Fehler.");
        }
        // A result for a closed sheet or a replaced render is dropped without touching the sheet.
        if (!current()) co_return;
        if (failure) {
            self->renderError_ = failure;
        } else {
            self->pdfData_ = bytes;
            self->pdfView_->setData(*bytes);
        }
        self->isRendering_ = false;
        // A finished render also ends its renderer and working folder; the PDF bytes are already
        // in pdfData_.
        self->abandonRender();
        self->updateContent();
        // Emitted once for each render that is still current, whether it succeeded or failed.
        emit self->renderEnded();
    };
    // startRender returns without waiting; the outcome arrives through updateContent and
    // renderEnded.
    run(QPointer<PDFPreviewSheet>(this), thisRender);
}

} // namespace ledra
