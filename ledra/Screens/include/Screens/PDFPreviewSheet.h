#pragma once

#include "Storage/InvoiceRecords.h"

#include <QDialog>

#include <optional>
#include <vector>

namespace ledra {

namespace app {
class AppModel;
}

// The PDF of one invoice exactly as the renderer makes it, rendered afresh each time
// the sheet is shown from the given rows and template (none: the global default);
// nothing is archived or exported. GUI thread only.
class PDFPreviewSheet : public QDialog {
    Q_OBJECT
public:
    PDFPreviewSheet(app::AppModel& model, InvoiceRecord invoice, std::vector<InvoiceLineRecord> lines,
                    std::optional<QString> templateID, QWidget* parent = nullptr);
    ~PDFPreviewSheet() override;

private:
    app::AppModel& model_;
    InvoiceRecord invoice_;
    std::vector<InvoiceLineRecord> lines_;
    std::optional<QString> templateID_;
};

} // namespace ledra
