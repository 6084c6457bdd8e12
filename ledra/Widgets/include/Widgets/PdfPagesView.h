#pragma once

#include <QByteArray>
#include <QWidget>

#include <optional>

class QPdfDocument;
class QPdfView;

namespace ledra {

// Shows PDF bytes with Qt PDF's document view: all pages in one scrolling column,
// scaled to the view's width, on the brand background. Every setPdfData() makes a new
// document, and the previous one goes once the view has let go of it; absent bytes,
// or bytes that are not a readable PDF, leave the view empty. GUI thread only.
class PdfPagesView : public QWidget {
    Q_OBJECT
public:
    explicit PdfPagesView(QWidget* parent = nullptr);
    ~PdfPagesView() override;

    void setPdfData(const std::optional<QByteArray>& bytes);
    // The document shown; null while none is.
    QPdfDocument* document() const { return document_; }
    QPdfView* pdfView() const { return view_; }

signals:
    // A document was put on screen.
    void documentShown();

private:
    QPdfView* view_;
    QPdfDocument* document_ = nullptr;
};

} // namespace ledra
