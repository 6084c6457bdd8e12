/*
 * A dialog that keeps a reference to the app model, so the model must outlive it. It owns moved-in
 * copies of the invoice, its lines and the optional template ID.
 */
#include "Screens/PDFPreviewSheet.h"

#include <utility>

namespace ledra {

PDFPreviewSheet::PDFPreviewSheet(app::AppModel& model, InvoiceRecord invoice, std::vector<InvoiceLineRecord> lines,
                                 std::optional<QString> templateID, QWidget* parent)
    : QDialog(parent), model_(model), invoice_(std::move(invoice)), lines_(std::move(lines)),
      templateID_(std::move(templateID)) {}

PDFPreviewSheet::~PDFPreviewSheet() = default;

} // namespace ledra
