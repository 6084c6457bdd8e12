/*
 * A fixed-height stat card that paints a coloured dot with a caption, a large monospaced value and
 * a small sub-line on a rounded card; when the fields are marked earned, the card gets a pale
 * green gradient, a translucent green outline and a green value. sizeHint measures with the same
 * three fonts, insets and gaps that paintEvent lays out with, so the two must change together.
 * setFields swaps the fields, renews the accessible texts and asks for a new layout, because the
 * hint's width follows the texts.
 */
#include "Invoices/MiniStat.h"

#include "LedraModel/Brand.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

namespace ledra {
namespace {

// Pixel sizes shared by sizeHint and paintEvent: the card's padding, the dot's diameter and its
// gap to the caption, and the vertical gaps below the caption and the value.
constexpr qreal insetX = 17, insetY = 15, dot = 7, dotGap = 7, valueGap = 7, subGap = 2;

QFont captionFont() {
    QFont font = textFont(11, QFont::Medium);
    // One extra pixel after each character; horizontalAdvance in sizeHint measures with this same
    // font, so the spacing is counted in the width.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}
QFont valueFont() { return monoFont(21, QFont::Medium); }
QFont subFont() { return textFont(11.5); }

} // namespace

MiniStat::MiniStat(const Fields& fields, QWidget* parent) : QWidget(parent), fields_(fields) {
    // The height is always the hint's height, while the width follows the layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(fields_.label);
    setAccessibleDescription(fields_.value + QLatin1Char(' ') + fields_.sub);
}

void MiniStat::setFields(const Fields& fields) {
    fields_ = fields;
    setAccessibleName(fields_.label);
    setAccessibleDescription(fields_.value + QLatin1Char(' ') + fields_.sub);
    // The width of the hint depends on the value and sub texts, so the layout must be told to ask
    // again; update() alone would keep the old width.
    updateGeometry();
    update();
}

QColor MiniStat::valueColor() const { return fields_.earned ? app::Color::brandGreen() : app::Color::brandInk(); }

QSize MiniStat::sizeHint() const {
    // The widest of the three rows wins; the caption row also carries the dot and its gap.
    const qreal width = std::max({QFontMetricsF(captionFont()).horizontalAdvance(caption()) + dot + dotGap,
                                  QFontMetricsF(valueFont()).horizontalAdvance(fields_.value),
                                  QFontMetricsF(subFont()).horizontalAdvance(fields_.sub)});
    const qreal height = QFontMetricsF(captionFont()).height() + valueGap + QFontMetricsF(valueFont()).height() + subGap
                         + QFontMetricsF(subFont()).height();
    // Adding one pixel covers the fraction that toSize rounds away: rows 80.4 wide give 80.4 + 34
    // = 114.4, rounded to 114, plus 1 = 115.
    return QSizeF(width + 2 * insetX, height + 2 * insetY).toSize() + QSize(1, 1);
}

// A layout may squeeze the card down to 120 pixels, or to its hint if that is narrower, but never
// lower than its full height.
QSize MiniStat::minimumSizeHint() const { return {qMin(sizeHint().width(), 120), sizeHint().height()}; }

void MiniStat::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect());
    if (fields_.earned) {
        QLinearGradient gradient(card.topLeft(), card.bottomRight());
        gradient.setColorAt(0, app::Color::brandGreenPale());
        gradient.setColorAt(1, app::Color::brandSurface());
        QColor outline = app::Color::brandGreen();
        // The outline is brand green at 30 % opacity.
        outline.setAlphaF(0.3f);
        paintCard(painter, card, 14, QBrush(gradient), outline);
    } else {
        paintCard(painter, card, 14, QBrush(app::Color::brandSurface()), app::Color::brandLine());
    }

    const QRectF content = card.adjusted(insetX, insetY, -insetX, -insetY);
    qreal y = content.top();
    const qreal captionHeight = QFontMetricsF(captionFont()).height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fields_.dotColor);
    // The dot is centred on the caption line: a caption 15 high puts its top at y + 4.
    painter.drawEllipse(QRectF(content.left(), y + (captionHeight - dot) / 2, dot, dot));
    painter.setFont(captionFont());
    painter.setPen(app::Color::brandMuted());
    painter.drawText(QRectF(content.left() + dot + dotGap, y, content.width() - dot - dotGap, captionHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, caption());
    // The value row starts below the caption plus valueGap, the same sum sizeHint uses.
    y += captionHeight + valueGap;

    const qreal valueHeight = QFontMetricsF(valueFont()).height();
    painter.setFont(valueFont());
    painter.setPen(valueColor());
    painter.drawText(QRectF(content.left(), y, content.width(), valueHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     fields_.value);
    y += valueHeight + subGap;

    painter.setFont(subFont());
    painter.setPen(app::Color::brandFaint());
    painter.drawText(QRectF(content.left(), y, content.width(), QFontMetricsF(subFont()).height()),
                     Qt::AlignLeft | Qt::AlignVCenter, fields_.sub);
}

} // namespace ledra
