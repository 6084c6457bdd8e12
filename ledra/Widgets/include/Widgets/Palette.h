#pragma once

#include <QColor>

// The brand palette as the widget kit uses it. Each colour is made once, on first use.
namespace ledra::Color {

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

} // namespace ledra::Color
