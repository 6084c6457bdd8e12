/*
 * A rounded card widget that can also act as a button. When tappable, it takes focus and shows a
 * pointing cursor, and it emits tapped() on a left click released inside it or on Return, Enter or
 * Space. Painting goes through paintCard. A focus ring is added only while focused by Tab, Backtab
 * or a shortcut, as recorded in keyboardFocus_ by the focus handlers.
 */
#include "Widgets/CardFrame.h"

#include "Widgets/Painters.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ledra {

CardFrame::CardFrame(const Look& look, bool tappable, QWidget* parent)
    : QWidget(parent), look_(look), tappable_(tappable) {
    if (tappable_) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
}

void CardFrame::setLook(const Look& look) {
    look_ = look;
    update();
}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Tappable cards are inset 2 px so the focus ring, which reaches up to 2 px outside box, stays
    // inside the widget; plain cards use the whole rect.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    paintCard(painter, tappable_ ? box : QRectF(rect()), look_.cornerRadius, look_.fill, look_.outline);
    if (hasFocus() && keyboardFocus_) paintFocusRing(painter, box, look_.cornerRadius);
}

void CardFrame::mousePressEvent(QMouseEvent* event) {
    if (tappable_ && event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CardFrame::mouseReleaseEvent(QMouseEvent* event) {
    // A release only taps after a press on this card, and only if the pointer is still inside, so
    // dragging off before releasing cancels the tap.
    if (tappable_ && pressed_ && event->button() == Qt::LeftButton) {
        pressed_ = false;
        if (rect().contains(event->position().toPoint())) emit tapped();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CardFrame::keyPressEvent(QKeyEvent* event) {
    if (tappable_
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        emit tapped();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CardFrame::focusInEvent(QFocusEvent* event) {
    // Mouse clicks and window activation give other reasons, so they leave the ring hidden.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                     || event->reason() == Qt::ShortcutFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void CardFrame::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    update();
    QWidget::focusOutEvent(event);
}

} // namespace ledra
