/*
 * Defines the brand palette as lazily built, shared QColor constants and a push button that paints
 * itself with them. BrandButtonStyle holds the fill, label, font, size and painting rules.
 * BrandButton applies the font at construction and hands sizing and painting to that style, so the
 * size hint and the drawn padding stay in step.
 */
#include "LedraModel/Brand.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace ledra::app {

namespace {
// Splits a 0xRRGGBB value into channels. For example, 0x3DA467 gives red 61, green 164 and blue
// 103. Opacity defaults to fully opaque.
QColor rgb(unsigned value, double opacity = 1.0) {
    QColor color = QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}
} // namespace

// Function-local statics: made once, thread-safe on first use.
#define LEDRA_BRAND_COLOR(name, ...)                                                                                   \
    const QColor& Color::name() {                                                                                      \
        static const QColor color = rgb(__VA_ARGS__);                                                                  \
        return color;                                                                                                  \
    }

// Entries with a second argument are translucent variants of an opaque base colour.
LEDRA_BRAND_COLOR(brandBackground, 0xEFF2E9)
LEDRA_BRAND_COLOR(brandSunken, 0xE6EADF)
LEDRA_BRAND_COLOR(brandSurface, 0xFBFCF8)
LEDRA_BRAND_COLOR(brandWhite, 0xFFFFFF)
LEDRA_BRAND_COLOR(brandHover, 0xE9ECE2)
LEDRA_BRAND_COLOR(brandInk, 0x0C1611)
LEDRA_BRAND_COLOR(brandInkSecondary, 0x243730)
LEDRA_BRAND_COLOR(brandMuted, 0x5F7268)
LEDRA_BRAND_COLOR(brandFaint, 0x8FA396)
LEDRA_BRAND_COLOR(brandGreen, 0x3DA467)
LEDRA_BRAND_COLOR(brandGreenDark, 0x2E8550)
LEDRA_BRAND_COLOR(brandAmber, 0xA87E1C)
LEDRA_BRAND_COLOR(brandAmberLight, 0xE9B949)
LEDRA_BRAND_COLOR(brandRed, 0xD9421F)
LEDRA_BRAND_COLOR(brandPurple, 0x9D5BC9)
LEDRA_BRAND_COLOR(brandInkStrong, 0x08120C)
LEDRA_BRAND_COLOR(brandGreenPale, 0xDFEEE5)
LEDRA_BRAND_COLOR(brandLine, 0x0C1611, 0.14)
LEDRA_BRAND_COLOR(brandLineStrong, 0x0C1611, 0.28)
LEDRA_BRAND_COLOR(brandGreenTint, 0x3DA467, 0.12)
LEDRA_BRAND_COLOR(brandAmberTint, 0xA87E1C, 0.12)
LEDRA_BRAND_COLOR(brandRedTint, 0xD9421F, 0.10)

#undef LEDRA_BRAND_COLOR

const QColor& BrandButtonStyle::fill(bool pressed) { return pressed ? Color::brandGreenDark() : Color::brandGreen(); }

const QColor& BrandButtonStyle::label() { return Color::brandInkStrong(); }

QFont BrandButtonStyle::font(const QFont& base) {
    QFont font = base;
    font.setPixelSize(13); // 12.5 pt; pixel sizes are whole numbers
    font.setWeight(QFont::Medium);
    return font;
}

QSize BrandButtonStyle::sizeFor(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    // The 24 and 12 added here match the 12 by 6 pixel inset used by paint. For example, text 60
    // pixels wide and 16 high gives 84 by 28.
    return QSizeF(metrics.horizontalAdvance(text) + 24.0, metrics.height() + 12.0).toSize();
}

void BrandButtonStyle::paint(QPainter& painter, const QRect& rect, const QFont& font, const QString& text, bool pressed,
                             bool focused) {
    // Saving and restoring leaves the caller's pen, font and hints unchanged after drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), 7.0, 7.0);
    painter.fillPath(path, fill(pressed));
    if (focused) {
        painter.setPen(QPen(Color::brandInkStrong(), 1.5));
        // The focus ring sits 1 pixel inside the edge, with a 6 pixel radius to follow the 7 pixel
        // outer corner.
        painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 6.0, 6.0);
    }
    painter.setFont(font);
    painter.setPen(label());
    painter.drawText(rect.adjusted(12, 6, -12, -6), Qt::AlignCenter, text);
    painter.restore();
}

BrandButton::BrandButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(BrandButtonStyle::font(font()));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
}

QSize BrandButton::sizeHint() const { return BrandButtonStyle::sizeFor(font(), text()); }

// Layouts can never squeeze the button below the width of its text.
QSize BrandButton::minimumSizeHint() const { return sizeHint(); }

void BrandButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    BrandButtonStyle::paint(painter, rect(), font(), text(), isDown(), hasFocus());
}

} // namespace ledra::app
