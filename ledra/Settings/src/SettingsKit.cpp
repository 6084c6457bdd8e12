/*
 * Supplies the shared building blocks for the settings panes: palette helpers, factories for
 * styled labels, headers, dividers, fields, buttons and scroll areas, a width-capped column, and
 * two small widget classes. Factories return widgets with no parent unless a parent is passed, so
 * the layout that adds them takes ownership. Colours come from the Color palette; style sheets
 * receive them as rgba() text from cssColor, so alpha is kept. ElidedLabel keeps the full text and
 * re-elides it on each resize. ToggleSwitch paints a checkable capsule and draws its focus ring
 * only when focus came from the keyboard.
 */
#include "Settings/SettingsKit.h"

#include "LedraModel/Brand.h"
#include "Platform/Text.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QFocusEvent>
#include <QLayout>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace ledra::app::settingskit {

namespace {

// Formats a colour for a style sheet, with 0–255 channels and alpha as a fraction to three
// decimals; fully opaque red becomes "rgba(255,0,0,1.000)".
QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

} // namespace

void setBackground(QWidget& widget, const QColor& color) {
    // A plain QWidget paints its Window role only with auto-fill on; without it the colour set
    // below would not show.
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
}

void setTextColor(QWidget& widget, const QColor& color) {
    // Sets three roles so the colour holds whether the widget draws with WindowText (labels),
    // ButtonText (buttons) or Text (editors).
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Plain text stops Qt's rich-text detection from reading markup-like input, such as "<b>", as
    // formatting.
    label->setTextFormat(Qt::PlainText);
    setTextColor(*label, color);
    return label;
}

// The text column gets stretch 1, so an optional trailing widget keeps its natural width at the
// right edge, centred vertically; a null trailing widget is skipped.
QWidget* makePaneHeader(const QString& title, const QString& subtitle, QWidget* trailing) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 14);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    QLabel* titleLabel = makeLabel(title, textFont(16, QFont::DemiBold), Color::brandInk());
    // The object names let findChild or a style sheet selector pick out the two labels.
    titleLabel->setObjectName(QStringLiteral("paneTitle"));
    QLabel* subtitleLabel = makeLabel(subtitle, textFont(12), Color::brandMuted());
    subtitleLabel->setObjectName(QStringLiteral("paneSubtitle"));
    subtitleLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    column->addWidget(subtitleLabel);
    row->addLayout(column, 1);
    if (trailing != nullptr) row->addWidget(trailing, 0, Qt::AlignVCenter);
    return header;
}

QWidget* makeDivider() {
    auto* divider = new QWidget;
    // A widget one pixel tall, filled with the line colour, serves as a horizontal rule across the
    // full layout width.
    divider->setFixedHeight(1);
    setBackground(*divider, Color::brandLine());
    return divider;
}

QLabel* makeCaption(const QString& text) {
    QFont font = textFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    // The caption shows in capitals while its accessible name keeps the caller's original
    // spelling.
    QLabel* caption = makeLabel(text.toUpper(), font, Color::brandFaint());
    caption->setAccessibleName(text);
    return caption;
}

QLineEdit* makeBrandField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(textFont(13));
    // The placeholder also serves as the accessible name; makeLabelledField replaces it with the
    // label when the field is wrapped.
    field->setAccessibleName(placeholder);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 8px; padding: 6px 9px; }"
                                        "QLineEdit:focus { border: 1px solid %4; }")
                             .arg(cssColor(Color::brandSurface()), cssColor(Color::brandInk()),
                                  cssColor(Color::brandLineStrong()), cssColor(Color::brandGreen())));
    // The placeholder colour goes through the palette because the style sheet above sets only
    // background, text colour and border.
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, Color::brandFaint());
    field->setPalette(palette);
    return field;
}

// Stacks a bold label over the field; setBuddy makes a mnemonic in the label move focus to the
// field, and the label text replaces the field's accessible name.
QWidget* makeLabelledField(const QString& label, QWidget* field) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel* title = makeLabel(label, textFont(12.5, QFont::DemiBold), Color::brandInkSecondary());
    title->setBuddy(field);
    column->addWidget(title);
    column->addWidget(field);
    field->setAccessibleName(label);
    return box;
}

QPushButton* makePlainButton(const QString& text, const QColor& color, qreal pixelSize) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textFont(pixelSize));
    // With border none the button has no frame, so the style sheet adds its own green focus border
    // and a faint colour for the disabled state.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; background: "
                                         "transparent; }"
                                         "QPushButton:disabled { color: %2; }"
                                         "QPushButton:focus { border: 1px solid %3; border-radius: 4px; }")
                              .arg(cssColor(color), cssColor(Color::brandFaint()), cssColor(Color::brandGreen())));
    button->setAccessibleName(text);
    return button;
}

namespace {
// Caps its width at maxWidth and answers height-for-width at the capped width. Offered 800 pixels
// with a 560 cap, it asks its layout for the height at 560, so wrapped labels are measured at the
// width they will actually get.
class BoundedColumn : public QWidget {
public:
    explicit BoundedColumn(int maxWidth) : maxWidth_(maxWidth) { setMaximumWidth(maxWidth); }
    // Reports height-for-width only when a layout exists and needs it; otherwise the plain size
    // hint is used.
    bool hasHeightForWidth() const override { return layout() != nullptr && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        // -1 is Qt's answer for "no height depends on width".
        return layout() != nullptr ? layout()->totalHeightForWidth(std::min(width, maxWidth_)) : -1;
    }

private:
    int maxWidth_;
};
} // namespace

QWidget* makeBoundedColumn(int maxWidth) { return new BoundedColumn(maxWidth); }

// The column gets stretch 1 and an Expanding policy, so it grows up to its maximum width; past
// that the zero-stretch spacer takes the rest and keeps the column left-aligned instead of
// centred.
QHBoxLayout* leadingColumn(QWidget* column) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(column, 1);
    row->addStretch(0);
    return row;
}

// Escapes the text, so "<" and "&" show literally, and wraps it in a span set to the monospace
// family; the result needs a rich-text label.
QString inlineCode(const QString& text) {
    return QStringLiteral("<span style=\"font-family:'%1'\">%2</span>")
        .arg(QLatin1String(monoFontFamily), text.toHtmlEscaped());
}

// Scrolls only vertically; widget-resizable makes the content follow the viewport width, so the
// content must fit or wrap because the horizontal bar is off.
QScrollArea* makeScrollArea(QWidget* content) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Area, viewport and content each paint their own background; all three get the same colour so
    // no other shade shows around short content.
    setBackground(*area, Color::brandBackground());
    setBackground(*area->viewport(), Color::brandBackground());
    setBackground(*content, Color::brandBackground());
    area->setWidget(content);
    area->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return area;
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets layouts shrink the label below its text width, which is
    // what makes elision happen instead of the window widening.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Text must come through here: anything set with setText alone is replaced by the elided full text
// at the next resize.
void ElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    elide();
}

// Twenty pixels wide keeps a squeezed label visible, while the height stays that of the base
// class.
QSize ElidedLabel::minimumSizeHint() const { return {20, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    // The base class runs first so width() already holds the new size when elide() reads it.
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // The width is floored at 20, matching minimumSizeHint, so eliding before the first layout
    // still gets a positive width.
    const QString shown = fontMetrics().elidedText(fullText_, mode_, std::max(width(), 20));
    setText(shown);
    // The tooltip carries the full text only when it was shortened and is cleared otherwise.
    setToolTip(shown == fullText_ ? QString() : fullText_);
}

ToggleSwitch::ToggleSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    // Checkable makes a click flip isChecked and emit toggled; StrongFocus makes the switch
    // reachable by Tab and by click, and the Fixed policy holds it at its 32×18 size hint.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const { return {32, 18}; }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Opacity applies to everything painted after it, so a disabled switch dims track and knob
    // alike.
    if (!isEnabled()) painter.setOpacity(0.45);
    // At the 32×18 hint the track runs from 2 to 30 horizontally and is 14 tall; the knob is 10
    // across, at x 18 when checked (30 − 2 − 10) and at x 4 when not, with y 4.
    const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QColor fill = isChecked() ? Color::brandGreen() : Color::brandLineStrong();
    paintShape(painter, capsulePath(track), fill, Qt::transparent);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::brandWhite());
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    // The ring needs both the keyboard flag and current focus, so a switch focused by a mouse
    // click shows none.
    if (keyboardFocus_ && hasFocus()) paintFocusRing(painter, track, track.height() / 2);
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    // Only Tab and Shift+Tab count as keyboard focus; any other reason, such as a click, clears
    // the flag before the base class runs.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

// Stacks the title and optional help on the left with stretch and puts the toggle top-aligned on
// the right; an empty help string adds no second label, and the title replaces the toggle's
// accessible name.
QWidget* makeSwitchRow(const QString& title, const QString& help, ToggleSwitch* toggle) {
    auto* rowWidget = new QWidget;
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(title, textFont(12.5, QFont::DemiBold), Color::brandInkSecondary()));
    if (!help.isEmpty()) {
        QLabel* helpLabel = makeLabel(help, textFont(11.5), Color::brandMuted());
        helpLabel->setWordWrap(true);
        texts->addWidget(helpLabel);
    }
    row->addLayout(texts, 1);
    row->addWidget(toggle, 0, Qt::AlignTop);
    toggle->setAccessibleName(title);
    return rowWidget;
}

} // namespace ledra::app::settingskit

namespace ledra::app::settingskit {
// Passes through std::string in UTF-8 so the shared trimmingWhitespace routine does the trimming.
QString trimWhitespace(const QString& text) { return QString::fromStdString(trimmingWhitespace(text.toStdString())); }
} // namespace ledra::app::settingskit
