#pragma once

#include <QBrush>
#include <QColor>
#include <QWidget>

// A card: a continuous rounded rectangle with fill and 1 px outline behind the widget's
// own layout. A tappable card is one click target: a click anywhere on it, or Return,
// Enter or Space while it has keyboard focus, emits tapped(); keyboard focus shows the
// focus ring.
namespace ledra {

class CardFrame : public QWidget {
    Q_OBJECT
public:
    struct Look {
        qreal cornerRadius = 14;
        QBrush fill = Qt::NoBrush;
        QColor outline = Qt::transparent;
    };

    CardFrame(const Look& look, bool tappable, QWidget* parent = nullptr);

    const Look& look() const { return look_; }
    void setLook(const Look& look);
    bool isTappable() const { return tappable_; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Look look_;
    bool tappable_;
    bool pressed_ = false;
    bool keyboardFocus_ = false;
};

} // namespace ledra
