/*
 * Implements small painted buttons built on a shared KeyboardButton base, plus a plain coloured
 * dot. The base records whether focus arrived from the keyboard, so a focus ring is drawn only in
 * that case, and it turns Return and Enter into an animated click. PillButton, ToggleSwitch and
 * PlainSymbolButton derive their size hints from font metrics plus fixed insets, and their paint
 * code reuses the same numbers so the drawing fits the hinted size. Painting goes through shared
 * helpers for cards, shapes, symbols and focus rings. PillButton also has a busy mode, in which a
 * lazily created timer rotates a spinner arc in place of its symbol.
 */
#include "DetailSheetControls.h"

#include "LedraModel/Brand.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include <utility>

namespace ledra {

void KeyboardButton::focusInEvent(QFocusEvent* event) {
    // Only Tab, Backtab and shortcut focus count as keyboard focus; mouse clicks, popups and
    // window activation leave the flag false, so those never show a ring.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                     || event->reason() == Qt::ShortcutFocusReason;
    // The flag is set before forwarding, so any repaint the base schedules already sees the new
    // value.
    QAbstractButton::focusInEvent(event);
}

void KeyboardButton::focusOutEvent(QFocusEvent* event) {
    // Cleared on every focus loss, so a later mouse focus cannot inherit a ring from an earlier
    // Tab.
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void KeyboardButton::keyPressEvent(QKeyEvent* event) {
    // Return and Enter click only while the button is enabled. The event is accepted even when the
    // button is disabled, so the key does not propagate to a parent such as a dialog's default
    // button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled()) animateClick();
        event->accept();
        return;
    }
    // Space and all other keys keep the base button's handling.
    QAbstractButton::keyPressEvent(event);
}

// ---- PillButton

namespace {
// Pixel sizes shared by sizeHint and paintEvent, so the hinted size and the drawn layout agree.
constexpr qreal pillSymbolSize = 13;
constexpr qreal pillSpacing = 6;
constexpr qreal pillHorizontalInset = 16;
constexpr qreal pillVerticalInset = 9;
constexpr qreal pillRadius = 9;
// ToggleSwitch uses this margin as well.
constexpr qreal focusMargin = 2; // room for the focus ring
} // namespace

PillButton::PillButton(QString symbolName, const QString& text, Look look, QWidget* parent)
    : KeyboardButton(parent), symbolName_(std::move(symbolName)), title_(text), look_(look) {
    setText(text);
    setAccessibleName(text);
    // The green and inactive looks use a semibold title; the outlined and destructive looks use
    // medium weight.
    setFont(textFont(13.5, look == Look::filledGreen || look == Look::inactive ? QFont::DemiBold : QFont::Medium));
    // Hover attributes make the widget repaint on enter and leave, so the underMouse-based colours
    // update.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillButton::setFaint(bool faint) {
    // Only the colours change, not the size, so a repaint is enough.
    faint_ = faint;
    update();
}

void PillButton::setBusy(bool busy, const QString& busyText) {
    // Repeated calls with the same state return early, so they neither restart the timer nor
    // replace the text.
    if (busy == busy_) return;
    busy_ = busy;
    setText(busy ? busyText : title_);
    if (busy) {
        // The timer is created on first use and parented to the button, which then owns it.
        if (!spinner_) {
            spinner_ = new QTimer(this);
            spinner_->setInterval(80);
            connect(spinner_, &QTimer::timeout, this, [this] {
                // The angle advances 30° every 80 ms, giving 12 steps and one full turn in 960 ms.
                spinnerAngle_ = (spinnerAngle_ + 30) % 360;
                update();
            });
        }
        spinner_->start();
    } else if (spinner_) {
        // Stopping keeps the current angle, so the next busy period resumes from it.
        spinner_->stop();
    }
    // The text changed, and sizeHint depends on the text width.
    updateGeometry();
    update();
}

QSize PillButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // For example, a text advance of 60.4 gives 60.4 + 13 + 6 + 32 = 111.4. Adding the 4 px of
    // focus margin gives 115.4, which rounds to 115, and the extra pixel below makes it 116 as
    // slack for the dropped fraction.
    const qreal width = metrics.horizontalAdvance(text()) + pillSymbolSize + pillSpacing + 2 * pillHorizontalInset;
    const qreal height = std::max(metrics.height(), pillSymbolSize) + 2 * pillVerticalInset;
    return QSizeF(width + 2 * focusMargin, height + 2 * focusMargin).toSize() + QSize(1, 1);
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Content is drawn inside the margin, which leaves room for the focus ring drawn around the
    // box.
    const QRectF box = QRectF(rect()).adjusted(focusMargin, focusMargin, -focusMargin, -focusMargin);
    // A disabled button never counts as hovered.
    const bool hovered = isEnabled() && underMouse();

    // These defaults are the outlined look; the other looks override them below.
    QColor ink = app::Color::brandInkSecondary();
    QColor outline = app::Color::brandLineStrong();
    QBrush fill(Qt::transparent);
    switch (look_) {
    case Look::outlined: break;
    case Look::destructive: ink = app::Color::brandRed(); break;
    case Look::filledGreen:
        ink = app::Color::brandInkStrong();
        // The green look shows an outline only on hover and darkens its fill while pressed.
        outline = hovered ? app::Color::brandGreenDark() : QColor(Qt::transparent);
        fill = QBrush(isDown() ? app::Color::brandGreenDark() : app::Color::brandGreen());
        break;
    case Look::inactive:
        ink = app::Color::brandFaint();
        outline = app::Color::brandLine();
        break;
    }
    // Faint overrides whatever ink the look picked, including the destructive red.
    if (faint_) ink = app::Color::brandFaint();
    // Looks other than green get the hover fill on hover and while pressed; the green look keeps
    // its own fill.
    if (look_ != Look::filledGreen && (hovered || isDown())) fill = QBrush(app::Color::brandHover());
    // Inactive and faint buttons already draw in faint ink, so only the other states are dimmed to
    // half opacity when disabled.
    if (!isEnabled() && look_ != Look::inactive && !faint_) painter.setOpacity(0.5);
    paintCard(painter, box, pillRadius, fill, outline);
    if (showsFocusRing()) paintFocusRing(painter, box, pillRadius);

    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    // This centres the combined symbol, gap and text. For example, with a box centre of 80 and
    // text 60 wide, x = 80 − (60 + 13 + 6) / 2 = 40.5.
    qreal x = box.center().x() - (textWidth + pillSymbolSize + pillSpacing) / 2;
    const QRectF symbol(x, box.center().y() - pillSymbolSize / 2, pillSymbolSize, pillSymbolSize);
    if (busy_) {
        QPen pen(app::Color::brandMuted(), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // QPainter angles are in sixteenths of a degree and run counter-clockwise, so a growing
        // negative start turns the arc clockwise. The 270° span leaves a 90° gap, and the 1 px
        // inset keeps the 1.6 px pen inside the symbol square.
        painter.drawArc(symbol.adjusted(1, 1, -1, -1), -spinnerAngle_ * 16, 270 * 16);
    } else {
        paintSymbol(painter, symbol, symbolName_, ink);
    }
    x += pillSymbolSize + pillSpacing;
    painter.setFont(font());
    painter.setPen(ink);
    // The extra pixel of width keeps a fractional advance from clipping the last glyph.
    painter.drawText(QRectF(x, box.top(), textWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- ToggleSwitch

namespace {
// The track is 26×15 px, drawn 8 px to the right of the label.
constexpr qreal trackWidth = 26;
constexpr qreal trackHeight = 15;
constexpr qreal labelSpacing = 8;
} // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : KeyboardButton(parent) {
    setText(text);
    setAccessibleName(text);
    // Being checkable makes each click toggle the checked state, which paintEvent reads.
    setCheckable(true);
    setFont(textFont(12.5));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The width is label + 8 + 26 + 4 px of margin; the height is the larger of the text height
    // and the track height, plus 4.
    return QSizeF(metrics.horizontalAdvance(text()) + labelSpacing + trackWidth + 2 * focusMargin,
                  std::max(metrics.height(), trackHeight) + 2 * focusMargin)
               .toSize()
           + QSize(1, 1);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled switch dims its label, track and knob together.
    if (!isEnabled()) painter.setOpacity(0.5);
    const QRectF box = QRectF(rect()).adjusted(focusMargin, focusMargin, -focusMargin, -focusMargin);
    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    painter.setFont(font());
    painter.setPen(app::Color::brandInkSecondary());
    painter.drawText(QRectF(box.left(), box.top(), textWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
    // The track sits right after the label and is centred vertically in the box.
    const QRectF track(box.left() + textWidth + labelSpacing, box.center().y() - trackHeight / 2, trackWidth,
                       trackHeight);
    paintShape(painter, capsulePath(track),
               QBrush(isChecked() ? app::Color::brandGreen() : app::Color::brandLineStrong()), Qt::transparent);
    // The knob is 11 px, inset 2 px. With the track at x = 0, the knob is at x = 2 when unchecked
    // and at 26 − 2 − 11 = 13 when checked.
    const qreal knob = trackHeight - 4;
    const qreal knobX = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    paintShape(painter, capsulePath(QRectF(knobX, track.top() + 2, knob, knob)), QBrush(app::Color::brandWhite()),
               app::Color::brandLine());
    // The ring surrounds only the track, not the label; a radius of half the height matches the
    // capsule shape.
    if (showsFocusRing()) paintFocusRing(painter, track, trackHeight / 2);
}

// ---- SheetCloseButton

SheetCloseButton::SheetCloseButton(QWidget* parent) : KeyboardButton(parent) {
    // The button shows no text, so the accessible name and tooltip carry its meaning.
    setAccessibleName(QStringLiteral("Schließen"));
    setToolTip(QStringLiteral("Schließen"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(32, 32);
}

void SheetCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 28 px circle inside the fixed 32 px leaves 2 px on each side for the focus ring.
    const QRectF circle(2, 2, 28, 28);
    // Pressing counts as hover here, and unlike PillButton this is not gated on being enabled.
    const bool hovered = underMouse() || isDown();
    paintShape(painter, capsulePath(circle), QBrush(hovered ? app::Color::brandHover() : app::Color::brandWhite()),
               Qt::transparent);
    if (showsFocusRing()) paintFocusRing(painter, circle, 14);
    // The 13 px symbol is centred on the circle's centre at 16, so it spans 9.5 to 22.5.
    paintSymbol(painter, QRectF(circle.center().x() - 6.5, circle.center().y() - 6.5, 13, 13), QStringLiteral("xmark"),
                app::Color::brandMuted());
}

// ---- PlainSymbolButton

PlainSymbolButton::PlainSymbolButton(QString symbolName, const QString& text, QWidget* parent)
    : KeyboardButton(parent), symbolName_(std::move(symbolName)) {
    setText(text);
    setAccessibleName(text);
    setFont(textFont(13));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PlainSymbolButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The width is a 26 px inset + 13 px symbol + 6 px gap + text + a 26 px inset. The height adds
    // 12 px above and below the larger of the text height and the symbol.
    return QSizeF(26 + 13 + 6 + metrics.horizontalAdvance(text()) + 26, std::max<qreal>(metrics.height(), 13) + 24)
               .toSize()
           + QSize(1, 1);
}

void PlainSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ink darkens on hover; there is no fill or outline.
    const QColor ink = underMouse() ? app::Color::brandInkSecondary() : app::Color::brandMuted();
    // The same 26/12 insets as sizeHint, so the content area matches the hinted size.
    const QRectF content = QRectF(rect()).adjusted(26, 12, -26, -12);
    paintSymbol(painter, QRectF(content.left(), content.center().y() - 6.5, 13, 13), symbolName_, ink);
    painter.setFont(font());
    painter.setPen(ink);
    // The text starts after the symbol and the 6 px gap.
    painter.drawText(content.adjusted(13 + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    // The ring is drawn 4 px outside the content and stays within the 26/12 inset.
    if (showsFocusRing()) paintFocusRing(painter, content.adjusted(-4, -4, 4, 4), 6);
}

// ---- ColorDot

ColorDot::ColorDot(QColor color, int diameter, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
    // A square size makes the ellipse below a circle of the given diameter.
    setFixedSize(diameter, diameter);
}

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a pen, the fill covers exactly the widget rectangle with no outline stroke.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace ledra
