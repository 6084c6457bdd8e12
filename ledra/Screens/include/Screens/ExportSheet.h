#pragma once

#include "Storage/InvoiceRecords.h"

#include <QDialog>

namespace ledra {

namespace app {
class AppModel;
}

// Saves the e-invoice files of one finished invoice where the user chooses: the
// archived ZUGFeRD PDF and an XRechnung XML built from the stored rows. GUI thread only.
class ExportSheet : public QDialog {
    Q_OBJECT
public:
    ExportSheet(app::AppModel& model, InvoiceRecord invoice, QWidget* parent = nullptr);
    ~ExportSheet() override;

private:
    app::AppModel& model_;
    InvoiceRecord invoice_;
};

} // namespace ledra
