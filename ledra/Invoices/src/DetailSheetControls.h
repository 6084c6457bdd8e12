// The small controls of the invoice detail sheet: the action bar's pill buttons, the
// bundling switch, the header's close button, the "+ Position" button and a dot.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

class QTimer;

namespace ledra {

// Focus by keyboard shows a focus ring; clicks do not. Enter and Return click.
class KeyboardButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

protected:
    bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool keyboardFocus_ = false;
};

// A symbol and a title in a rounded outline (radius 9, insets 16/9).
class PillButton : public KeyboardButton {
    Q_OBJECT
public:
    enum class Look {
        outlined,    // secondary ink on a strong line
        destructive, // red symbol and title
        filledGreen, // "Festschreiben" of a draft: green fill, semibold dark title
        inactive,    // "Festschreiben" of a finished invoice: faint title, light outline
    };
    PillButton(QString symbolName, const QString& text, Look look, QWidget* parent = nullptr);

    // Faint symbol and title (nothing to act on).
    void setFaint(bool faint);
    // While busy: a spinning indicator in place of the symbol and the busy title.
    void setBusy(bool busy, const QString& busyText);
    bool isBusy() const { return busy_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName_;
    QString title_;
    Look look_;
    bool faint_ = false;
    bool busy_ = false;
    int spinnerAngle_ = 0;
    QTimer* spinner_ = nullptr;
};

// A labelled on/off switch: the label in 12.5 px secondary ink, then a small green switch.
class ToggleSwitch : public KeyboardButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The sheet's close button: "xmark" in muted ink on a white circle of 28 px.
class SheetCloseButton : public KeyboardButton {
    Q_OBJECT
public:
    explicit SheetCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol and a text in muted ink without chrome, inset 26/12.
class PlainSymbolButton : public KeyboardButton {
    Q_OBJECT
public:
    PlainSymbolButton(QString symbolName, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName_;
};

// A filled circle.
class ColorDot : public QWidget {
public:
    ColorDot(QColor color, int diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

} // namespace ledra
