/*
 * Maps an invoice's state to one of five badge looks and builds the capsule label for each look.
 * The row delegate paints that label directly. InvoiceStatusBadge keeps only the look and derives
 * its accessible name, size and painting from the same label each time.
 */
#include "Invoices/InvoiceStatusBadge.h"

#include "LedraModel/Brand.h"
#include "Widgets/Theme.h"

#include <QPainter>

namespace ledra {

BadgeLook badgeLook(const InvoiceRecord& invoice) {
    const std::string& state = invoice.state;
    // A final or sent invoice with stornoOfInvoiceID shows as storno, otherwise as open; a state
    // not listed here falls through to draft.
    if (state == "final" || state == "sent") return invoice.stornoOfInvoiceID ? BadgeLook::storno : BadgeLook::open;
    if (state == "paid") return BadgeLook::paid;
    if (state == "canceled") return BadgeLook::canceled;
    return BadgeLook::draft;
}

CapsuleLabel badgeLabel(BadgeLook look) {
    // Fields a case leaves alone keep these defaults; draft, storno and canceled set no fill.
    CapsuleLabel label{.font = textFont(11.5, QFont::DemiBold), .padding = QMarginsF(11, 4, 11, 4)};
    switch (look) {
    case BadgeLook::draft:
        label.text = QStringLiteral("Entwurf");
        label.textColor = app::Color::brandMuted();
        label.outline = app::Color::brandLineStrong();
        break;
    case BadgeLook::storno:
        label.text = QStringLiteral("Storno");
        label.textColor = app::Color::brandFaint();
        label.outline = app::Color::brandLineStrong();
        break;
    case BadgeLook::open: {
        label.text = QStringLiteral("offen");
        label.textColor = app::Color::brandAmber();
        label.fill = app::Color::brandAmberTint();
        QColor outline = app::Color::brandAmber();
        outline.setAlphaF(0.3f);
        label.outline = outline;
        break;
    }
    case BadgeLook::paid: {
        label.text = QStringLiteral("ledra");
        label.font = textFont(11.5, QFont::Bold);
        label.textColor = app::Color::brandGreen();
        label.fill = app::Color::brandGreenTint();
        QColor outline = app::Color::brandGreen();
        outline.setAlphaF(0.35f);
        label.outline = outline;
        label.trailingDot = app::Color::brandGreen();
        label.dotDiameter = 5;
        label.dotSpacing = 4;
        break;
    }
    case BadgeLook::canceled:
        label.text = QStringLiteral("storniert");
        label.textColor = app::Color::brandFaint();
        label.outline = app::Color::brandLine();
        label.strikeOut = true;
        break;
    }
    return label;
}

InvoiceStatusBadge::InvoiceStatusBadge(const InvoiceRecord& invoice, QWidget* parent)
    : QWidget(parent), look_(badgeLook(invoice)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

// updateGeometry is needed because the new look's text and font can change sizeHint; update then
// repaints.
void InvoiceStatusBadge::setInvoice(const InvoiceRecord& invoice) {
    look_ = badgeLook(invoice);
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString InvoiceStatusBadge::text() const { return badgeLabel(look_).text; }

// The exact capsule size; together with the fixed size policy, layouts give the badge exactly this
// size.
QSize InvoiceStatusBadge::sizeHint() const { return capsuleLabelSize(badgeLabel(look_)).toSize(); }

void InvoiceStatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCapsuleLabel(painter, QPointF(0, 0), badgeLabel(look_));
}

} // namespace ledra
