/*
 * Constructs the export dialog, holding the model by reference (the model must outlive the dialog)
 * and the invoice by value.
 */
#include "Screens/ExportSheet.h"

#include <utility>

namespace ledra {

ExportSheet::ExportSheet(app::AppModel& model, InvoiceRecord invoice, QWidget* parent)
    : QDialog(parent), model_(model), invoice_(std::move(invoice)) {}

ExportSheet::~ExportSheet() = default;

} // namespace ledra
