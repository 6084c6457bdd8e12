/*
 * Constructs the AI suggestion review dialog by moving the lines, suggestions, optional error
 * message and callbacks into members; it adds no widgets and calls neither callback.
 */
#include "Screens/AISuggestionSheet.h"

#include <utility>

namespace ledra {

AISuggestionSheet::AISuggestionSheet(std::vector<InvoiceLineRecord> lines, std::vector<LineSuggestion> suggestions,
                                     std::optional<QString> errorMessage, AISuggestionActions actions,
                                     QWidget* parent)
    : QDialog(parent), lines_(std::move(lines)), suggestions_(std::move(suggestions)),
      errorMessage_(std::move(errorMessage)), actions_(std::move(actions)) {}

AISuggestionSheet::~AISuggestionSheet() = default;

} // namespace ledra
