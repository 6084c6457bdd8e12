// The brand palette (22 fixed sRGB colours) and the brand button of primary actions.
#pragma once

#include <QColor>
#include <QPushButton>

class QPainter;

namespace ledra::app {

namespace Color {
const QColor& brandBackground();
const QColor& brandSunken();
const QColor& brandSurface();
const QColor& brandWhite();
const QColor& brandHover();
const QColor& brandInk();
const QColor& brandInkSecondary();
const QColor& brandMuted();
const QColor& brandFaint();
const QColor& brandGreen();
const QColor& brandGreenDark();
const QColor& brandAmber();
const QColor& brandAmberLight();
const QColor& brandRed();
const QColor& brandPurple();
const QColor& brandInkStrong();
const QColor& brandGreenPale();
const QColor& brandLine();
const QColor& brandLineStrong();
const QColor& brandGreenTint();
const QColor& brandAmberTint();
const QColor& brandRedTint();
} // namespace Color

// The brand button's look: label 12.5 px medium in brandInkStrong, insets 12/6,
// a rounded rectangle (radius 7) filled brandGreen, brandGreenDark while pressed.
struct BrandButtonStyle {
    static const QColor& fill(bool pressed);
    static const QColor& label();
    static QFont font(const QFont& base);
    static QSize sizeFor(const QFont& font, const QString& text);
    static void paint(QPainter& painter, const QRect& rect, const QFont& font, const QString& text, bool pressed,
                      bool focused);
};

// A push button drawn in the brand button style.
class BrandButton : public QPushButton {
    Q_OBJECT
public:
    explicit BrandButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ledra::app
