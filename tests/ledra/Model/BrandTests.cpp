#include "LedraModel/Brand.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace ledra::app;

TEST(Brand, PaletteComponentsAndOpacities) {
    const struct {
        const QColor& color;
        QRgb rgb;
        double alpha;
    } cases[] = {
        {Color::brandBackground(), 0xEFF2E9, 1.0}, {Color::brandInk(), 0x0C1611, 1.0},
        {Color::brandGreen(), 0x3DA467, 1.0},      {Color::brandGreenDark(), 0x2E8550, 1.0},
        {Color::brandRed(), 0xD9421F, 1.0},        {Color::brandInkStrong(), 0x08120C, 1.0},
        {Color::brandLine(), 0x0C1611, 0.14},      {Color::brandLineStrong(), 0x0C1611, 0.28},
        {Color::brandGreenTint(), 0x3DA467, 0.12}, {Color::brandAmberTint(), 0xA87E1C, 0.12},
        {Color::brandRedTint(), 0xD9421F, 0.10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.color.rgb() & 0xFFFFFF, c.rgb) << std::hex << c.rgb;
        EXPECT_NEAR(c.color.alphaF(), c.alpha, 1.0 / 255) << std::hex << c.rgb;
    }
}

TEST(Brand, ButtonFillDarkensOnlyWhilePressed) {
    BrandButton button(QStringLiteral("Festschreiben"));
    button.resize(button.sizeHint());
    const auto fillAt = [&button]() {
        const QImage image = button.grab().toImage();
        return QColor(image.pixel(3, image.height() / 2)).rgb() & 0xFFFFFF;
    };
    EXPECT_EQ(fillAt(), Color::brandGreen().rgb() & 0xFFFFFF);
    button.setDown(true);
    EXPECT_EQ(fillAt(), Color::brandGreenDark().rgb() & 0xFFFFFF);
    button.setDown(false);
    EXPECT_EQ(fillAt(), Color::brandGreen().rgb() & 0xFFFFFF);
    EXPECT_EQ(BrandButtonStyle::label(), Color::brandInkStrong());
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Festschreiben"));

    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks]() { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}
