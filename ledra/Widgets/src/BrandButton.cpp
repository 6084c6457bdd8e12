/*
 * Draws and drives the primary button. The constructors set font, hover tracking and focus policy
 * from a Metrics set. sizeHint and paintEvent lay out the same row of an optional symbol followed
 * by the text, and the fill follows the pressed state. Focus events record whether focus came from
 * the keyboard, and only then does paintEvent draw the focus ring.
 */
#include "Widgets/BrandButton.h"

#include "LedraModel/Brand.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

namespace ledra {

BrandButton::Metrics BrandButton::standardMetrics() { return {}; }

BrandButton::BrandButton(const QString& text, QWidget* parent)
    : BrandButton(text, QString(), standardMetrics(), parent) {}

BrandButton::BrandButton(const QString& text, const QString& symbolName, const Metrics& metrics, QWidget* parent)
    : QAbstractButton(parent), symbolName_(symbolName), metrics_(metrics) {
    setText(text);
    setAccessibleName(text);
    setFont(textFont(metrics_.fontSize, metrics_.fontWeight));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Width is the text advance plus both insets, plus symbol size and spacing when a symbol is set;
// e.g. 50 px of text with standard metrics gives 74, then 75 after the extra pixel added to cover
// rounding by toSize.
QSize BrandButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal width = metrics.horizontalAdvance(text()) + 2 * metrics_.horizontalInset;
    if (!symbolName_.isEmpty()) width += metrics_.symbolSize + metrics_.symbolSpacing;
    const qreal height = std::max(metrics.height(), metrics_.symbolSize) + 2 * metrics_.verticalInset;
    return QSizeF(width, height).toSize() + QSize(1, 1);
}

QColor BrandButton::currentFill() const { return isDown() ? app::Color::brandGreenDark() : app::Color::brandGreen(); }

void BrandButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    // The 2 px inset leaves room for the focus ring, which is drawn just outside the shape.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // The outline shows only while hovered and not held, so a pressed button shows the dark fill
    // alone.
    const bool hovered = isEnabled() && underMouse() && !isDown();
    paintCard(painter, box, metrics_.cornerRadius, QBrush(currentFill()),
              hovered ? app::Color::brandGreenDark() : QColor(Qt::transparent));
    if (hasFocus() && keyboardFocus_) paintFocusRing(painter, box, metrics_.cornerRadius);

    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    const qreal contentWidth = textWidth + (symbolName_.isEmpty() ? 0 : metrics_.symbolSize + metrics_.symbolSpacing);
    // Symbol and text are centred together as one row, matching the width sizeHint measured.
    qreal x = box.center().x() - contentWidth / 2;
    if (!symbolName_.isEmpty()) {
        const QRectF symbol(x, box.center().y() - metrics_.symbolSize / 2, metrics_.symbolSize, metrics_.symbolSize);
        paintSymbol(painter, symbol, symbolName_, app::Color::brandInkStrong());
        x += metrics_.symbolSize + metrics_.symbolSpacing;
    }
    painter.setFont(font());
    painter.setPen(app::Color::brandInkStrong());
    // The rectangle gives the text one pixel of slack beyond its measured advance.
    painter.drawText(QRectF(x, box.top(), textWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void BrandButton::keyPressEvent(QKeyEvent* event) {
    // Return and Enter are taken even when the button is disabled, so they never reach the parent,
    // but only an enabled button clicks; Space falls through to QAbstractButton.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled()) animateClick();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void BrandButton::focusInEvent(QFocusEvent* event) {
    // Only Tab, Backtab and shortcut focus count; focus by click or any other reason leaves the
    // ring hidden.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                     || event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void BrandButton::focusOutEvent(QFocusEvent* event) {
    // Cleared on every focus loss, so a later click focus starts without a ring.
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace ledra
