/*
 * Turns an invoice record into one of five badge looks and each look into a capsule label, then
 * paints it as a fixed-size widget. The widget stores only the look; its text, size hint and
 * painting each rebuild the label from that look, so they always agree. setInvoice is the one way
 * to change the look after construction.
 */
#include "Screens/InvoiceStatusBadge.h"

#include "Widgets/Palette.h"
#include "Widgets/Theme.h"

#include <QPainter>

namespace ledra {

// States "final" and "sent" share one branch: when stornoOfInvoiceID tests true the badge reads
// storno, otherwise open. Any other state, including an empty one, falls to draft.
BadgeLook badgeLook(const InvoiceRecord& invoice)
{
    const std::string& state = invoice.state;
    if (state == "final" || state == "sent")
        return invoice.stornoOfInvoiceID ? BadgeLook::storno : BadgeLook::open;
    if (state == "paid")
        return BadgeLook::paid;
    if (state == "canceled")
        return BadgeLook::canceled;
    return BadgeLook::draft;
}

CapsuleLabel badgeLabel(BadgeLook look)
{
    // Every look starts from this font and padding; only the paid look replaces the font, with a
    // bold one.
    CapsuleLabel label{.font = textFont(11.5, QFont::DemiBold), .padding = QMarginsF(11, 4, 11, 4)};
    switch (look) {
    case BadgeLook::draft:
        label.text = QStringLiteral("Entwurf");
        label.textColor = Color::brandMuted();
        label.outline = Color::brandLineStrong();
        break;
    case BadgeLook::storno:
        label.text = QStringLiteral("Storno");
        label.textColor = Color::brandFaint();
        label.outline = Color::brandLineStrong();
        break;
    case BadgeLook::open: {
        label.text = QStringLiteral("offen");
        label.textColor = Color::brandAmber();
        label.fill = Color::brandAmberTint();
        // The outline is the amber text colour at 30 % opacity, so the border is fainter than the
        // text.
        QColor outline = Color::brandAmber();
        outline.setAlphaF(0.3f);
        label.outline = outline;
        break;
    }
    case BadgeLook::paid: {
        label.text = QStringLiteral("ledra");
        label.font = textFont(11.5, QFont::Bold);
        label.textColor = Color::brandGreen();
        label.fill = Color::brandGreenTint();
        QColor outline = Color::brandGreen();
        outline.setAlphaF(0.35f);
        label.outline = outline;
        // Only the paid look adds a trailing 5 px dot, 4 px after the text.
        label.trailingDot = Color::brandGreen();
        label.dotDiameter = 5;
        label.dotSpacing = 4;
        break;
    }
    case BadgeLook::canceled:
        label.text = QStringLiteral("storniert");
        label.textColor = Color::brandFaint();
        label.outline = Color::brandLine();
        // Only the canceled look strikes its text through.
        label.strikeOut = true;
        break;
    }
    return label;
}

InvoiceStatusBadge::InvoiceStatusBadge(const InvoiceRecord& invoice, QWidget* parent)
    : QWidget(parent)
    , look_(badgeLook(invoice))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

void InvoiceStatusBadge::setInvoice(const InvoiceRecord& invoice)
{
    // The accessible name and geometry are refreshed because the new look can change both the text
    // and the capsule width.
    look_ = badgeLook(invoice);
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString InvoiceStatusBadge::text() const
{
    return badgeLabel(look_).text;
}

QSize InvoiceStatusBadge::sizeHint() const
{
    // The size comes from the same label that paintEvent draws, so with the fixed size policy the
    // widget matches the painted capsule.
    return capsuleLabelSize(badgeLabel(look_)).toSize();
}

void InvoiceStatusBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintCapsuleLabel(painter, QPointF(0, 0), badgeLabel(look_));
}

} // namespace ledra
