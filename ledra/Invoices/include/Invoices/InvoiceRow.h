#pragma once

#include "Invoices/InvoiceStatusBadge.h"
#include "Platform/Time.h"
#include "Storage/InvoiceRecords.h"

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QStyledItemDelegate>

#include <vector>

namespace ledra {

// A small capsule of the row's provenance line: a dot and a label.
struct ProvenanceChip {
    QColor dotColor;
    QString label;
    bool operator==(const ProvenanceChip&) const = default;
};

// Everything one invoice row shows, computed afresh from the record, its lines, the
// customer's name and the current time.
struct InvoiceRowContent {
    InvoiceRecord invoice = {};
    QString customer = {};
    QString numberLine = {}; // "Entwurf", or number and issue date joined by " · "
    QString amount = {};     // gross amount in the invoice's currency
    QString dueText = {};
    QColor dueColor = {};
    std::vector<ProvenanceChip> provenance = {}; // time from Vamo, then Brena recaps
};

// The row's texts. lines is the invoice's entry of the model's line map, or null when
// it has none. Dates are shown as "d. MMM" (de_DE) in the user's time zone.
InvoiceRowContent invoiceRowContent(const InvoiceRecord& invoice, const std::vector<InvoiceLineRecord>* lines,
                                    const QString& customer, TimePoint now);

// "5. März": a date as the invoice screens show it, in the user's time zone.
QString formatDayMonth(TimePoint time);

// Whole days from the due date to now in the user's calendar: a day counts once it is
// complete (30 hours overdue is 1 day, 2 hours is 0).
int overdueDays(TimePoint due, TimePoint now);

// Paints InvoiceRowContent (item role InvoiceRowDelegate::ContentRole) as the invoice
// row: customer and number line with the provenance chips at the left, amount, due text
// and status badge at the right; the hovered row on brandHover, the selected row on the
// green tint, the current row of a focused list with a focus ring.
class InvoiceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int ContentRole = Qt::UserRole + 1;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace ledra

Q_DECLARE_METATYPE(ledra::InvoiceRowContent)
