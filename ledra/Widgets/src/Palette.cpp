/*
 * The application's named colours. Each is a function returning a reference to a QColor built once
 * from a 0xRRGGBB value and an opacity. The line and tint entries reuse the ink, green, amber and
 * red values at reduced opacity.
 */
#include "Widgets/Palette.h"

namespace ledra::Color {
namespace {
QColor rgb(unsigned hex, qreal opacity = 1.0)
{
    // Red comes from bits 16–23, green from 8–15 and blue from 0–7 of hex.
    QColor c = QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
} // namespace

// Function-local statics: made once on first use, thread-safe.
#define LEDRA_COLOR(name, hex, opacity) \
    const QColor& name() { static const QColor c = rgb(hex, opacity); return c; }

LEDRA_COLOR(brandBackground, 0xEFF2E9, 1)
LEDRA_COLOR(brandSunken, 0xE6EADF, 1)
LEDRA_COLOR(brandSurface, 0xFBFCF8, 1)
LEDRA_COLOR(brandWhite, 0xFFFFFF, 1)
LEDRA_COLOR(brandHover, 0xE9ECE2, 1)
LEDRA_COLOR(brandInk, 0x0C1611, 1)
LEDRA_COLOR(brandInkSecondary, 0x243730, 1)
LEDRA_COLOR(brandMuted, 0x5F7268, 1)
LEDRA_COLOR(brandFaint, 0x8FA396, 1)
LEDRA_COLOR(brandGreen, 0x3DA467, 1)
LEDRA_COLOR(brandGreenDark, 0x2E8550, 1)
LEDRA_COLOR(brandAmber, 0xA87E1C, 1)
LEDRA_COLOR(brandAmberLight, 0xE9B949, 1)
LEDRA_COLOR(brandRed, 0xD9421F, 1)
LEDRA_COLOR(brandPurple, 0x9D5BC9, 1)
LEDRA_COLOR(brandInkStrong, 0x08120C, 1)
LEDRA_COLOR(brandGreenPale, 0xDFEEE5, 1)
LEDRA_COLOR(brandLine, 0x0C1611, 0.14)
LEDRA_COLOR(brandLineStrong, 0x0C1611, 0.28)
LEDRA_COLOR(brandGreenTint, 0x3DA467, 0.12)
LEDRA_COLOR(brandAmberTint, 0xA87E1C, 0.12)
LEDRA_COLOR(brandRedTint, 0xD9421F, 0.10)

#undef LEDRA_COLOR

} // namespace ledra::Color
