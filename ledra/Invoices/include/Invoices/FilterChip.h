#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace ledra {

// A capsule toggle of the invoice list's filter row. It draws isOn as its owner passes
// it (a click only emits clicked(); the owner decides the new state). Off: muted text,
// strong outline, no fill (the hover colour while the pointer is over it); on: green
// text and outline on the green tint. Keyboard focus draws a focus ring.
class FilterChip : public QAbstractButton {
    Q_OBJECT
public:
    FilterChip(const QString& label, bool isOn, QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    void setOn(bool on);

    QColor textColor() const;
    QColor fillColor() const;
    QColor outlineColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false; // the focus ring shows only for focus by keyboard
    bool isOn_;
};

} // namespace ledra
