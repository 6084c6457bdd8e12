#pragma once

#include "Storage/InvoiceRecords.h"

#include <QDialog>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QToolButton;

namespace ledra {

namespace app {
class AppModel;
}

// Saves the e-invoice files of one finished invoice where the user chooses: the
// archived ZUGFeRD PDF and an XRechnung XML built from the stored rows; an archived
// PDF without e-invoice is offered as the plain PDF it is, with the reason. A missing
// archive entry is offered to be rendered and archived now; a failed read, build or
// write is said in German in the sheet. GUI thread only.
class ExportSheet : public QDialog {
    Q_OBJECT
public:
    // Asks where to save: the proposed file name and the one allowed file type
    // (a file-dialog filter); returns the chosen path, nothing when cancelled.
    using SavePanel =
        std::function<std::optional<QString>(QWidget* parent, const QString& proposedName, const QString& filter)>;

    ExportSheet(app::AppModel& model, InvoiceRecord invoice, QWidget* parent = nullptr);
    ~ExportSheet() override;

    // Replaces the system save dialog (tests).
    void setSavePanel(SavePanel panel) { savePanel_ = std::move(panel); }

    // "ZUGFeRD-PDF speichern…": saves the archived PDF unchanged; offers to archive
    // when there is no entry yet.
    void savePDF();
    // "XRechnung (.xml) speichern…": builds the XRechnung XML from the stored rows and saves it.
    void saveXRechnung();
    // The offer's action: renders and archives the invoice through the model, then
    // saves the new PDF as savePDF() does. Emits archiveEnded() when done.
    void archiveNow();

    // "Format: " and the customer's stored export format key.
    QString formatText() const;
    const std::optional<QString>& xrechnungError() const { return xrechnungError_; }
    // The message of the PDF export (no archived PDF yet, a failed read, write or
    // archive); nothing otherwise.
    const std::optional<QString>& pdfMessage() const { return pdfMessage_; }
    // True while the offer to render and archive the missing PDF is shown.
    bool isArchiveOffered() const { return archiveOffered_; }
    bool isExporting() const { return isExporting_; }
    bool isArchiving() const { return isArchiving_; }

    QAbstractButton& pdfButton() const;
    QAbstractButton& xrechnungButton() const;
    QAbstractButton& archiveNowButton() const;

    // The German text of a failed file write (errno of the failure) for this path.
    static QString writeFailureMessage(const QString& path, int errorNumber);
    // The sheet's text of an XRechnung build failure.
    static QString xrechnungFailureMessage(const std::exception& error);
    // The sheet's one sentence on an archived PDF without e-invoice: why (the XML
    // writer's refusal) and what to enter in the profile.
    static QString noEInvoiceMessage(const std::exception& refusal);

    // True when the archived PDF carries no e-invoice: the sheet offers it as a plain
    // PDF, says why (noEInvoiceText) and offers no XRechnung.
    bool isPlainPdf() const { return plainPdf_; }
    const QString& noEInvoiceText() const { return noEInvoiceText_; }

signals:
    // A render-and-archive started by archiveNow() ended (archived or not).
    void archiveEnded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Asks for a location and writes the bytes there; returns the failure text.
    std::optional<QString> saveBytes(const std::string& bytes, const QString& proposedName, const QString& filter);
    void refreshFormatLine();
    // Reads whether the archive entry holds an XML; without one, the writer's reason.
    void refreshArchiveKind();
    void updateState();
    // Makes the sheet taller where its messages need more lines than it has room for,
    // so every message shows whole.
    void growToFitContent();

    app::AppModel& model_;
    InvoiceRecord invoice_;
    SavePanel savePanel_;

    std::optional<QString> xrechnungError_;
    bool isExporting_ = false;
    std::optional<QString> pdfMessage_;
    bool archiveOffered_ = false;
    bool isArchiving_ = false;
    bool plainPdf_ = false;
    QString noEInvoiceText_;

    QLabel* formatLabel_ = nullptr;
    QToolButton* pdfButton_ = nullptr;
    QLabel* pdfMessageLabel_ = nullptr;
    QToolButton* archiveNowButton_ = nullptr;
    QToolButton* xrechnungButton_ = nullptr;
    QLabel* xrechnungErrorLabel_ = nullptr;
    QLabel* noEInvoiceLabel_ = nullptr;
};

} // namespace ledra
