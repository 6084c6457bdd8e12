#pragma once

// The building blocks the settings panes share: the pane header, dividers, section
// captions, the brand text field with its label, the small switch, plain text buttons
// and the scroll area. GUI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QScrollArea>
#include <QString>

class QHBoxLayout;
class QLineEdit;
class QPushButton;

class QVBoxLayout;
class QWidget;

namespace ledra::app::settingskit {

// Gives the widget a filled background in the colour.
void setBackground(QWidget& widget, const QColor& color);
// Sets the text colour of a label or button.
void setTextColor(QWidget& widget, const QColor& color);

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// The header of every pane: the title (16 px semibold, ink) over the explanation
// (12 px, muted), inset 20/20/20/14; an optional trailing widget on the right.
QWidget* makePaneHeader(const QString& title, const QString& subtitle, QWidget* trailing = nullptr);

// A 1 px horizontal divider in brandLine.
QWidget* makeDivider();

// A section caption: upper case, 11 px semibold, brandFaint, letter spacing 0.6.
QLabel* makeCaption(const QString& text);

// A plain single-line field (13 px ink on brandSurface, radius 8, 1 px brandLineStrong,
// padded 10/7) with its placeholder.
QLineEdit* makeBrandField(const QString& placeholder, QWidget* parent = nullptr);

// A column of the label (12.5 px semibold, brandInkSecondary) 6 px above the field.
QWidget* makeLabelledField(const QString& label, QWidget* field);

// A text button without bezel in the colour, at the pixel size.
QPushButton* makePlainButton(const QString& text, const QColor& color, qreal pixelSize = 12.5);

// A column at most `maxWidth` wide whose height for a width is that of the clamped
// width, so wrapped texts inside a scroll area get the height they need.
QWidget* makeBoundedColumn(int maxWidth);

// A row holding the column at the leading edge: it takes the width up to its maximum,
// the rest stays empty.
QHBoxLayout* leadingColumn(QWidget* column);

// Inline code in a rich text: the text in the monospace font.
QString inlineCode(const QString& text);

// A vertical scroll area without frame on brandBackground that holds the content,
// its content aligned to the top.
QScrollArea* makeScrollArea(QWidget* content);

// A one-line label that shortens its text to its width (at the end or in the middle)
// and shows the whole text as its tooltip when shortened.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    Qt::TextElideMode mode_;
    QString fullText_;
};

// The small switch: a capsule track tinted brandGreen while on, with a white knob.
// Space toggles it; keyboard focus shows the focus ring.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
};

// A switch row: the title (12.5 px semibold, brandInkSecondary) over an optional help
// text (11.5 px, brandMuted, wrapping), flexible space, the switch.
QWidget* makeSwitchRow(const QString& title, const QString& help, ToggleSwitch* toggle);

} // namespace ledra::app::settingskit

namespace ledra::app::settingskit {
// The text without white space at both ends: spaces of every kind (U+0020, U+00A0,
// U+2003 …) and tabs; line breaks stay. A text that this leaves empty is blank.
QString trimWhitespace(const QString& text);
} // namespace ledra::app::settingskit
