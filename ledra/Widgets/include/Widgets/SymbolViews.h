#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;
class QRectF;
class QVariantAnimation;

// Symbols as views: the time tracker's mark, symbols on rounded plates, and the plain
// (bezel-less) buttons of text or symbol that the screens share.
namespace ledra {

// Draws the time tracker's mark (Vamo) filling the square rectangle in one colour.
void paintVamoMark(QPainter& painter, const QRectF& rect, const QColor& color);

// The symbol slot of the views below: a symbol name of the symbol table, or the mark of
// the time tracker when the name is "vamo".
inline constexpr const char* vamoSymbol = "vamo";

// Draws a symbol name or "vamo" into the rectangle.
void paintSymbolOrMark(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color);

// A fixed-size view of one symbol (or the Vamo mark), centred in a frame of its own.
// With a plate fill it sits on a rounded plate: the banners' icon plates.
class SymbolPlate : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QString symbol = {};
        qreal symbolSize = 12;
        QColor tint = {};
        QSize frame = {16, 16};
        QColor plateFill = Qt::transparent;
        qreal plateRadius = 0;
    };

    explicit SymbolPlate(const Look& look, QWidget* parent = nullptr);
    const Look& look() const { return look_; }
    QSize sizeHint() const override { return look_.frame; }
    QSize minimumSizeHint() const override { return look_.frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

// A filled circle of one colour, centred in its square frame: the colour dots before
// labels and customer names.
class ColorDotView : public QWidget {
    Q_OBJECT
public:
    ColorDotView(qreal diameter, const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal diameter_;
    QColor color_;
};

// A plain button: a text and/or a leading symbol without bezel, optionally outlined by
// a rounded rectangle. Hover lays the hover colour under it, keyboard focus draws the
// focus ring, a disabled button is drawn at half opacity. While busy it is disabled, its
// symbol turns and the busy text (when given) replaces the text. Return, Enter and Space
// click it.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString symbol = {}; // symbol name or "vamo"; empty for text only
        qreal symbolSize = 12;
        qreal symbolSpacing = 6;
        QFont font = {};
        QColor color = {};
        QMarginsF insets = {};
        QColor outline = Qt::transparent;
        qreal cornerRadius = 7;
    };

    PlainButton(const QString& text, const Look& look, QWidget* parent = nullptr);

    const Look& look() const { return look_; }
    void setLook(const Look& look);

    bool isBusy() const { return busy_; }
    // Busy: disabled, the symbol turning, the busy text shown when not empty.
    void setBusy(bool busy, const QString& busyText = {});
    // The text drawn right now (the busy text while busy, if any).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Look look_;
    bool busy_ = false;
    QString busyText_;
    qreal angle_ = 0;
    bool keyboardFocus_ = false;
    QVariantAnimation* spin_ = nullptr;
};

} // namespace ledra
