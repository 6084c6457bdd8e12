#pragma once

// The frame the invoice sheets share: the palette background, a header row with the
// title and a flat "xmark" close button, and a divider, above the sheet's content.

#include <QString>

class QDialog;
class QVBoxLayout;
class QWidget;

namespace ledra::sheets {

// Gives the sheet the palette background and a zero-margin column holding the header
// row (title, close button that rejects the sheet) and the divider; returns the column,
// to which the sheet adds its content.
QVBoxLayout* installSheetFrame(QDialog& sheet, const QString& title);

} // namespace ledra::sheets
