/*
 * Shows PDF bytes as a continuous run of pages fitted to the width, on the brand background.
 * setPdfData() detaches the previous document and schedules its deletion, then loads the new bytes
 * from an in-memory buffer owned by the document. documentShown() is emitted only once a document
 * with at least one page is in the view, either at once or when asynchronous loading reaches
 * Ready. Passing no bytes just clears the view.
 */
#include "Widgets/PdfPagesView.h"

#include "LedraModel/Brand.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

namespace ledra {

PdfPagesView::PdfPagesView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QPdfView(this);
    view_->setObjectName(QStringLiteral("pdfView"));
    view_->setPageMode(QPdfView::PageMode::MultiPage);
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view_->setFrameShape(QFrame::NoFrame);
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Window, app::Color::brandBackground());
    palette.setColor(QPalette::Base, app::Color::brandBackground());
    palette.setColor(QPalette::Dark, app::Color::brandBackground());
    view_->setPalette(palette);
    view_->viewport()->setPalette(palette);
    view_->viewport()->setAutoFillBackground(true);
    layout->addWidget(view_);
}

// Detaches the document first so the view never holds it while children are torn down.
PdfPagesView::~PdfPagesView() { view_->setDocument(nullptr); }

void PdfPagesView::setPdfData(const std::optional<QByteArray>& bytes) {
    QPdfDocument* previous = document_;
    view_->setDocument(nullptr);
    document_ = nullptr;
    // Deletion waits for the event loop, after the view has already let go of the document.
    if (previous != nullptr) previous->deleteLater();
    if (!bytes) return;

    auto* document = new QPdfDocument(this);
    // Parented to the document so the buffer lives exactly as long as the document that reads from
    // it.
    auto* buffer = new QBuffer(document);
    buffer->setData(*bytes);
    buffer->open(QIODevice::ReadOnly);
    document->load(buffer);
    if (document->status() == QPdfDocument::Status::Loading) {
        // Shown once the whole document is read; a failure leaves the view empty.
        document_ = document;
        connect(document, &QPdfDocument::statusChanged, this, [this, document](QPdfDocument::Status status) {
            // A later setPdfData call has replaced document_, so late status changes from this
            // document are ignored.
            if (document_ != document) return;
            // Ready with no pages matches neither branch, so the document stays as document_ but
            // is never shown.
            if (status == QPdfDocument::Status::Ready && document->pageCount() > 0) {
                view_->setDocument(document);
                emit documentShown();
            } else if (status == QPdfDocument::Status::Error) {
                view_->setDocument(nullptr);
                document_ = nullptr;
                document->deleteLater();
            }
        });
        return;
    }
    // A document that failed or has no pages was never attached, so it can be deleted at once.
    if (document->status() != QPdfDocument::Status::Ready || document->pageCount() < 1) {
        delete document;
        return;
    }
    document_ = document;
    view_->setDocument(document_);
    emit documentShown();
}

} // namespace ledra
