/*
 * A sidebar row for one NavItem, painted by hand in an expanded layout (symbol, title, badge,
 * "soon" tag) or a collapsed one (symbol and badge dot). setOn, setBadge and setCollapsed repaint
 * only when the value changes; setCollapsed also changes the size hint. A click, or an activation
 * key handled through clickOnActivationKey, runs the stored action. The focus ring shows only
 * while focus came from the keyboard.
 */
#include "App/NavRow.h"

#include "App/AppTexts.h"
#include "LedraModel/Brand.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

namespace ledra::app {

namespace {
constexpr qreal cornerRadius = 9;
constexpr qreal expandedHeight = 35; // 9 + the 17 px line of the title + 9
// 34 px tall when collapsed.
constexpr qreal collapsedHeight = 34;
} // namespace

NavRow::NavRow(NavItem item, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), item_(item), action_(std::move(action)) {
    setText(title(item));
    setToolTip(title(item));
    setAccessibleName(title(item));
    // Offers is disabled, so it takes no clicks and gets no hover fill.
    setEnabled(isSelectable(item));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An empty action makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

void NavRow::setOn(bool on) {
    if (on == isOn_) return;
    isOn_ = on;
    // The chosen row is marked "ausgewählt" for assistive tools; other rows have no description.
    setAccessibleDescription(on ? QStringLiteral("ausgewählt") : QString());
    update();
}

void NavRow::setBadge(const std::optional<QString>& badge) {
    if (badge == badge_) return;
    badge_ = badge;
    update();
}

void NavRow::setCollapsed(bool collapsed) {
    if (collapsed == collapsed_) return;
    collapsed_ = collapsed;
    // The size hint depends on collapsed_, so the layout must be told to ask again.
    updateGeometry();
    update();
}

QColor NavRow::symbolColor() const {
    if (isOn_) return Color::brandGreen();
    return item_ == NavItem::offers ? Color::brandFaint() : Color::brandMuted();
}

QColor NavRow::titleColor() const {
    if (isOn_) return Color::brandInk();
    return item_ == NavItem::offers ? Color::brandFaint() : Color::brandMuted();
}

QSize NavRow::sizeHint() const {
    // int() truncates the heights: 40 x 34 collapsed, 188 x 35 expanded.
    return collapsed_ ? QSize(40, int(collapsedHeight)) : QSize(188, int(expandedHeight));
}

// The row may narrow to 34 px; its height follows the current mode.
QSize NavRow::minimumSizeHint() const { return QSize(34, sizeHint().height()); }

void NavRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QColor fill = Qt::transparent;
    // The chosen fill wins over hover, and hover applies only to an enabled row.
    if (isOn_)
        fill = Color::brandSurface();
    else if (isEnabled() && underMouse())
        fill = Color::brandHover();
    paintShape(painter, continuousRoundedRect(box.adjusted(1, 1, -1, -1), cornerRadius), QBrush(fill), Qt::transparent);
    if (collapsed_)
        paintCollapsed(painter, box);
    else
        paintExpanded(painter, box);
    // A mouse click gives focus without a ring; see focusInEvent.
    if (hasFocus() && keyboardFocus_) paintFocusRing(painter, box.adjusted(2, 2, -2, -2), cornerRadius - 2);
}

void NavRow::paintExpanded(QPainter& painter, const QRectF& box) {
    // For the 35 px row this leaves a 17 px tall content area.
    const QRectF content = box.adjusted(10, 9, -10, -9);
    const qreal midY = content.center().y();
    // The symbol at 13 px in a 15 x 15 frame.
    const QRectF frame(content.left(), midY - 7.5, 15, 15);
    paintSymbol(painter, QRectF(frame.left() + 1, frame.top() + 1, 13, 13), systemImage(item_), symbolColor());

    qreal x = frame.right() + 10;
    qreal right = content.right();
    // The badge capsule sits at the right edge: its width is the text width plus 14, and its
    // height is the line height plus 2. The title's space then ends 10 px before the capsule.
    if (badge_) {
        const QFont badgeFont = monoFont(10.5);
        const QFontMetricsF metrics(badgeFont);
        const QSizeF size(metrics.horizontalAdvance(*badge_) + 14, metrics.height() + 2);
        const QRectF capsule(right - size.width(), midY - size.height() / 2, size.width(), size.height());
        paintShape(painter, capsulePath(capsule), QBrush(Color::brandGreenTint()), Qt::transparent);
        painter.setFont(badgeFont);
        painter.setPen(Color::brandGreen());
        painter.drawText(capsule, Qt::AlignCenter, *badge_);
        right = capsule.left() - 10;
    }

    const QFont titleFont = textFont(13.5, isOn_ ? QFont::Medium : QFont::Normal);
    const QFontMetricsF titleMetrics(titleFont);
    // The title's width is clamped to the space that is left, never below 0, and the title is
    // elided at the right.
    const qreal titleWidth = std::min(titleMetrics.horizontalAdvance(text()), std::max<qreal>(0, right - x));
    painter.setFont(titleFont);
    painter.setPen(titleColor());
    painter.drawText(QRectF(x, content.top(), titleWidth + 1, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(text(), Qt::ElideRight, titleWidth + 1));
    x += titleWidth + 10;

    // Only offers gets the "soon" tag, placed 10 px after the title.
    if (item_ == NavItem::offers) {
        const QFont tagFont = textFont(10);
        const QFontMetricsF metrics(tagFont);
        const QSizeF size(metrics.horizontalAdvance(AppTexts::soonTag()) + 10, metrics.height() + 4);
        const QRectF tag(x, midY - size.height() / 2, size.width(), size.height());
        paintShape(painter, continuousRoundedRect(tag, 4), QBrush(Color::brandWhite()), Qt::transparent);
        painter.setFont(tagFont);
        painter.setPen(Color::brandFaint());
        painter.drawText(tag, Qt::AlignCenter, AppTexts::soonTag());
    }
}

void NavRow::paintCollapsed(QPainter& painter, const QRectF& box) {
    const QPointF centre = box.center();
    paintSymbol(painter, QRectF(centre.x() - 7, centre.y() - 7, 14, 14), systemImage(item_), symbolColor());
    // In the collapsed layout the badge text is not drawn, only a 5 px dot 6 px from the top-right
    // corner.
    if (badge_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Color::brandGreen());
        painter.drawEllipse(QRectF(box.right() - 6 - 5, box.top() + 6, 5, 5));
    }
}

// Only Tab, Backtab and shortcut focus count as keyboard focus.
void NavRow::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                     || event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void NavRow::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void NavRow::keyPressEvent(QKeyEvent* event) {
    // When clickOnActivationKey returns false, the base button handles the key.
    if (!clickOnActivationKey(*this, event)) QAbstractButton::keyPressEvent(event);
}

} // namespace ledra::app
