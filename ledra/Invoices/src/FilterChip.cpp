/*
 * A capsule-shaped toggle-looking button that draws itself. The on state picks a green tint fill,
 * a green outline and green text. When off, the chip is filled only while hovered and uses muted
 * colors. Focus events record whether focus came from the keyboard, and paintEvent reads that to
 * decide whether to draw a focus ring. setOn only stores the flag and asks for a repaint.
 */
#include "Invoices/FilterChip.h"

#include "LedraModel/Brand.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace ledra {

FilterChip::FilterChip(const QString& label, bool isOn, QWidget* parent) : QAbstractButton(parent), isOn_(isOn) {
    setText(label);
    setAccessibleName(label);
    setFont(textFont(12));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FilterChip::setOn(bool on) {
    // Returning on an unchanged value skips a needless repaint.
    if (on == isOn_) return;
    isOn_ = on;
    update();
}

QColor FilterChip::textColor() const { return isOn_ ? app::Color::brandGreen() : app::Color::brandMuted(); }

QColor FilterChip::fillColor() const {
    if (isOn_) return app::Color::brandGreenTint();
    return underMouse() ? app::Color::brandHover() : QColor(Qt::transparent);
}

QColor FilterChip::outlineColor() const { return isOn_ ? app::Color::brandGreen() : app::Color::brandLineStrong(); }

QSize FilterChip::sizeHint() const {
    // Width is the text advance plus 24 px padding plus 4 px ring room, and after rounding one
    // more pixel. Example: a 60 px text at 16 px font height gives 89 by 28.
    const QFontMetricsF metrics(font());
    // 12 px left and right, 4 px above and below the text, 2 px for the focus ring.
    return QSizeF(metrics.horizontalAdvance(text()) + 24 + 4, metrics.height() + 8 + 4).toSize() + QSize(1, 0);
}

void FilterChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2 px inset on each side is the ring room counted in sizeHint, so the ring never falls
    // outside the widget.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    paintShape(painter, capsulePath(box), QBrush(fillColor()), outlineColor());
    // A radius of half the box height makes the ring follow the capsule's round ends.
    if (hasFocus() && keyboardFocus_) paintFocusRing(painter, box, box.height() / 2);
    painter.setFont(font());
    painter.setPen(textColor());
    painter.drawText(box, Qt::AlignCenter, text());
}

void FilterChip::focusInEvent(QFocusEvent* event) {
    // Only Tab, Backtab and shortcut focus count as keyboard focus; focus from a mouse click never
    // shows the ring.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                     || event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void FilterChip::focusOutEvent(QFocusEvent* event) {
    // Cleared on leaving, so a later mouse focus does not inherit a ring from an earlier Tab.
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace ledra
