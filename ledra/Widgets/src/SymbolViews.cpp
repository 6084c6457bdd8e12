/*
 * Small painted widgets built on the icon and drawing helpers: a symbol on an optional rounded
 * plate, a filled colour dot, and a flat button with an optional symbol, text and busy state.
 * paintSymbolOrMark sends one special symbol name to a hand-drawn mark and every other name to the
 * icon renderer, so plates and buttons can show either. PlainButton spins its symbol with a
 * looping animation while busy and swaps in the busy text. It draws a focus ring only when focus
 * came from the keyboard.
 */
#include "Widgets/SymbolViews.h"

#include "LedraModel/Brand.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace ledra {

void paintVamoMark(QPainter& painter, const QRectF& rect, const QColor& color) {
    // A clock face open at the top whose hands form a "V": the tracker's time, checked.
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // The stroke is 12% of the square's side, at least 1 px; e.g. a 20 px side gives 2.4 px.
    const qreal stroke = std::max(1.0, side * 0.12);
    // Inset by half the stroke so the round-capped line stays inside the square.
    const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // starts at 125° and sweeps 290°, leaving a 70° gap centred on the top.
    painter.drawArc(ring, (90 + 35) * 16, (360 - 70) * 16);
    QPainterPath hands;
    const QPointF c = box.center();
    const qreal r = ring.width() / 2;
    // Two hands from upper left and upper right meet below the centre.
    hands.moveTo(c.x() - r * 0.42, c.y() - r * 0.5);
    hands.lineTo(c.x(), c.y() + r * 0.32);
    hands.lineTo(c.x() + r * 0.42, c.y() - r * 0.5);
    painter.drawPath(hands);
    painter.restore();
}

void paintSymbolOrMark(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color) {
    if (symbol == QLatin1String(vamoSymbol))
        paintVamoMark(painter, rect, color);
    else
        paintSymbol(painter, rect, symbol, color);
}

SymbolPlate::SymbolPlate(const Look& look, QWidget* parent) : QWidget(parent), look_(look) {
    setFixedSize(look_.frame);
}

void SymbolPlate::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect());
    // A fully transparent plate is skipped; the symbol is still drawn.
    if (look_.plateFill.alpha() > 0)
        paintCard(painter, frame, look_.plateRadius, QBrush(look_.plateFill), Qt::transparent);
    const qreal s = look_.symbolSize;
    paintSymbolOrMark(painter, QRectF(frame.center().x() - s / 2, frame.center().y() - s / 2, s, s), look_.symbol,
                      look_.tint);
}

ColorDotView::ColorDotView(qreal diameter, const QColor& color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(color) {
    // The fixed size is the diameter rounded up; e.g. 7.5 gives 8x8.
    setFixedSize(sizeHint());
}

void ColorDotView::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize ColorDotView::sizeHint() const {
    const int side = static_cast<int>(std::ceil(diameter_));
    return {side, side};
}

void ColorDotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    const QRectF frame = QRectF(rect());
    painter.drawEllipse(
        QRectF(frame.center().x() - diameter_ / 2, frame.center().y() - diameter_ / 2, diameter_, diameter_));
}

PlainButton::PlainButton(const QString& text, const Look& look, QWidget* parent)
    : QAbstractButton(parent), look_(look) {
    setText(text);
    if (!text.isEmpty()) setAccessibleName(text);
    setFont(look_.font);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Turns 0 to 360 degrees every 900 ms and loops until stopped; each frame stores the angle and
    // repaints.
    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(900);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        update();
    });
}

void PlainButton::setLook(const Look& look) {
    look_ = look;
    setFont(look_.font);
    updateGeometry();
    update();
}

void PlainButton::setBusy(bool busy, const QString& busyText) {
    busy_ = busy;
    busyText_ = busy ? busyText : QString();
    // Busy buttons are disabled, but painting keeps them at full opacity and dims only the content
    // colour.
    setEnabled(!busy);
    // Without a symbol there is nothing to spin, so only the text changes.
    if (busy && !look_.symbol.isEmpty()) {
        spin_->start();
    } else {
        spin_->stop();
        // Resetting the angle draws the symbol upright again after a stop mid-turn.
        angle_ = 0;
    }
    // Busy text can differ in width, so the layout is asked to re-measure.
    updateGeometry();
    update();
}

QString PlainButton::shownText() const { return busy_ && !busyText_.isEmpty() ? busyText_ : text(); }

QSize PlainButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QString shown = shownText();
    qreal width = shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown);
    qreal height = shown.isEmpty() ? 0 : metrics.height();
    if (!look_.symbol.isEmpty()) {
        width += look_.symbolSize + (shown.isEmpty() ? 0 : look_.symbolSpacing);
        height = std::max(height, look_.symbolSize);
    }
    width += look_.insets.left() + look_.insets.right();
    height += look_.insets.top() + look_.insets.bottom();
    // One pixel extra covers the fraction lost when converting to int; e.g. text 40.3, symbol 16,
    // spacing 6, insets 10+10 gives 82.3, so 83.
    return QSizeF(width, height).toSize() + QSize(1, 1);
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!isEnabled() && !busy_) painter.setOpacity(0.5);
    const bool hovered = isEnabled() && underMouse();
    QColor fill = Qt::transparent;
    if (isDown())
        fill = app::Color::brandSunken();
    else if (hovered)
        fill = app::Color::brandHover();
    paintCard(painter, box, look_.cornerRadius, QBrush(fill), look_.outline);
    // The shrunk rect puts the ring's path on box itself, so most of the line stays within the
    // widget.
    if (hasFocus() && keyboardFocus_) paintFocusRing(painter, box.adjusted(1, 1, -1, -1), look_.cornerRadius);

    const QRectF content = box.marginsRemoved(look_.insets);
    const QFontMetricsF metrics(font());
    const QString shown = shownText();
    const qreal textWidth = shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown);
    const qreal symbolWidth =
        look_.symbol.isEmpty() ? 0 : look_.symbolSize + (shown.isEmpty() ? 0 : look_.symbolSpacing);
    // The symbol and text are centred together as one block.
    qreal x = content.center().x() - (textWidth + symbolWidth) / 2;
    QColor color = look_.color;
    if (busy_) color.setAlphaF(color.alphaF() * 0.7f);
    if (!look_.symbol.isEmpty()) {
        const qreal s = look_.symbolSize;
        const QRectF symbol(x, content.center().y() - s / 2, s, s);
        painter.save();
        // Rotates about the symbol's centre so it spins in place.
        if (angle_ != 0) {
            painter.translate(symbol.center());
            painter.rotate(angle_);
            painter.translate(-symbol.center());
        }
        paintSymbolOrMark(painter, symbol, look_.symbol, color);
        painter.restore();
        x += symbolWidth;
    }
    if (!shown.isEmpty()) {
        painter.setFont(font());
        painter.setPen(color);
        painter.drawText(QRectF(x, content.top(), textWidth + 1, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         shown);
    }
}

void PlainButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // animateClick shows the pressed state briefly before clicking; a disabled button still
        // consumes the key.
        if (isEnabled()) animateClick();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PlainButton::focusInEvent(QFocusEvent* event) {
    // Mouse clicks give other reasons and so show no ring.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                     || event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void PlainButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace ledra
