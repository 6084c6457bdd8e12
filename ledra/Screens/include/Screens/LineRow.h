#pragma once

#include "Storage/InvoiceRecords.h"

#include <QWidget>

#include <functional>

namespace ledra {

// What a line row hands back; the lines section connects both to the model.
struct LineRowActions {
    // Called once per committed edit with the edited copy, before edit mode ends.
    std::function<void(InvoiceLineRecord edited)> onSave = {};
    // Called at once when the remove button is clicked.
    std::function<void()> onDelete = {};
};

// One line of an invoice in the detail sheet: display, in-place editing on drafts and
// the context menu that opens the covered time entries in Vamo. Reads and writes no
// stored data itself. GUI thread only.
class LineRow : public QWidget {
    Q_OBJECT
public:
    LineRow(InvoiceLineRecord line, bool isDraft, LineRowActions actions, QWidget* parent = nullptr);
    ~LineRow() override;

    const InvoiceLineRecord& line() const { return line_; }

private:
    InvoiceLineRecord line_;
    bool isDraft_;
    LineRowActions actions_;
};

} // namespace ledra
