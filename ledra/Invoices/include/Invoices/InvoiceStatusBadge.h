#pragma once

#include "Storage/InvoiceRecords.h"
#include "Widgets/Painters.h"

#include <QWidget>

namespace ledra {

// The state of one invoice in a single word, chosen from its state text and whether it
// is a cancellation invoice; nothing else of the record counts.
enum class BadgeLook {
    draft,    // "Entwurf": state "draft" or any text that is no known state
    storno,   // "Storno": "final" or "sent" with stornoOfInvoiceID present (even empty)
    open,     // "offen": "final" or "sent" without stornoOfInvoiceID
    paid,     // "ledra" and a green dot
    canceled, // "storniert", struck through
};

BadgeLook badgeLook(const InvoiceRecord& invoice);

// The capsule of a look: word, font, colours, inset.
CapsuleLabel badgeLabel(BadgeLook look);

// The status badge: a capsule exactly the size of its inset label.
class InvoiceStatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit InvoiceStatusBadge(const InvoiceRecord& invoice, QWidget* parent = nullptr);

    void setInvoice(const InvoiceRecord& invoice);
    BadgeLook look() const { return look_; }
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BadgeLook look_;
};

} // namespace ledra
