#pragma once

#include "Storage/InvoiceRecords.h"
#include "Widgets/PdfPagesView.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QStackedWidget;

namespace ledra {

class PDFRenderer;
class TemporaryDirectory;

namespace app {
class AppModel;
}

// The sheet's PDF view; setData() shows the bytes as PdfPagesView does.
class PDFKitView : public PdfPagesView {
    Q_OBJECT
public:
    using PdfPagesView::PdfPagesView;

    void setData(const QByteArray& bytes) { setPdfData(bytes); }
};

// The PDF of one invoice exactly as the renderer makes it, rendered afresh each time
// the sheet is shown from the given rows and template (none: the global default);
// nothing is archived or exported. The bytes stay in memory; the renderer's working
// files go into a private folder (0700) that is removed when the sheet closes, also
// when the render is abandoned. GUI thread only.
class PDFPreviewSheet : public QDialog {
    Q_OBJECT
public:
    // What the content area shows, by the first rule that holds.
    enum class Display { empty, rendering, failed, shown };

    PDFPreviewSheet(app::AppModel& model, InvoiceRecord invoice, std::vector<InvoiceLineRecord> lines,
                    std::optional<QString> templateID, QWidget* parent = nullptr);
    ~PDFPreviewSheet() override;

    const std::optional<QByteArray>& pdfData() const { return pdfData_; }
    bool isRendering() const { return isRendering_; }
    const std::optional<QString>& renderError() const { return renderError_; }
    Display display() const;
    // The text of the content area ("Keine Vorschau verfügbar", "Rendern…",
    // "Fehler: …"); empty while the PDF is shown.
    QString statusText() const;
    PDFKitView& pdfView() const { return *pdfView_; }

    // The renderer's time limit for this sheet's renders (default: A4's 30 s).
    void setRenderTimeout(std::chrono::milliseconds timeout) { renderTimeout_ = timeout; }

signals:
    // A render of this sheet ended, with a PDF or with an error.
    void renderEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startRender();
    void abandonRender();
    void updateContent();

    app::AppModel& model_;
    InvoiceRecord invoice_;
    std::vector<InvoiceLineRecord> lines_;
    std::optional<QString> templateID_;

    std::optional<QByteArray> pdfData_;
    bool isRendering_ = false;
    std::optional<QString> renderError_;

    std::chrono::milliseconds renderTimeout_;
    // The running render: its renderer (deleted later, never inside its own call) and
    // working folder; both go when the sheet closes.
    PDFRenderer* renderer_ = nullptr;
    std::unique_ptr<TemporaryDirectory> workFolder_;
    // Counts renders, so a render that was abandoned never writes the sheet's state.
    quint64 renderGeneration_ = 0;

    QStackedWidget* stack_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    PDFKitView* pdfView_ = nullptr;
};

} // namespace ledra
