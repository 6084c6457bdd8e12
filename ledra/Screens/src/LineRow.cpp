/*
 * A widget row that owns its invoice line, draft flag and action callbacks, all moved in at
 * construction.
 */
#include "Screens/LineRow.h"

#include <utility>

namespace ledra {

LineRow::LineRow(InvoiceLineRecord line, bool isDraft, LineRowActions actions, QWidget* parent)
    : QWidget(parent), line_(std::move(line)), isDraft_(isDraft), actions_(std::move(actions)) {}

LineRow::~LineRow() = default;

} // namespace ledra
