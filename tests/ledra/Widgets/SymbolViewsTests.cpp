// The card grid, the symbol plates with the Vamo mark and the plain button.
#include "Support/WidgetTestSupport.h"

#include "LedraModel/Brand.h"
#include "Widgets/CardFrame.h"
#include "Widgets/CardGrid.h"
#include "Widgets/SymbolViews.h"
#include "Widgets/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace ledra;

// Tests of the card grid layout, the symbol plate, the plain button and the card frame, each built
// directly on its own without the main window. The grid test checks column counts, widths and
// placement through `heightForWidth` and `setGeometry`. The plate test counts grabbed pixels of
// the tint and the plate fill. The button and card tests use `QSignalSpy` counts to check which
// clicks and keys get through.
TEST(CardGrid, ColumnsFitTheWidthWithinTheirBoundsAndAreCentred) {
    QWidget host;
    auto* grid = new CardGridLayout({.minColumnWidth = 300, .maxColumnWidth = 440, .columnSpacing = 14}, &host);
    std::vector<QLabel*> cards;
    for (int i = 0; i < 5; ++i) {
        auto* card = new QLabel(QStringLiteral("Karte %1").arg(i), &host);
        card->setMinimumHeight(40 + 10 * i);
        grid->addWidget(card);
        cards.push_back(card);
    }
    // The cases fit a count of (width + 14) / (300 + 14) rounded down, at least one. For example,
    // 1000 gives 1014 / 314 = 3 columns of (1000 − 2·14) / 3 = 324, and 2000 gives 6 columns of
    // 1930 / 6 = 321. At 613 one column is capped at 440, 614 makes two of 300, and under 300 the
    // single column takes the whole width.
    const struct {
        int width, columns, columnWidth;
    } cases[] = {{200, 1, 200}, {299, 1, 299}, {613, 1, 440}, {614, 2, 300}, {1000, 3, 324}, {2000, 6, 321}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(grid->columnCount(c.width), c.columns);
        EXPECT_EQ(grid->columnWidth(c.width), c.columnWidth);
    }

    // The height comes from `heightForWidth` so the geometry has room for both rows before the
    // cards are placed.
    grid->setGeometry(QRect(0, 0, 1000, grid->heightForWidth(1000)));
    // Three columns of 324 with 14 between fill 1000 exactly; each card keeps its own
    // height and the next row starts below the highest.
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 324, 40));
    // The third card starts at 2 · (324 + 14) = 676 and is 40 + 10·2 = 60 high.
    EXPECT_EQ(cards[2]->geometry(), QRect(676, 0, 324, 60));
    EXPECT_EQ(cards[3]->geometry(), QRect(0, 74, 324, 70));
    // The first row's tallest card is 60 and the second row's (cards of 70 and 80) is 80, with one
    // spacing of 14 between the rows.
    EXPECT_EQ(grid->heightForWidth(1000), 60 + 14 + 80);

    grid->setGeometry(QRect(0, 0, 613, grid->heightForWidth(613)));
    // The capped column of 440 leaves (613 − 440) / 2 = 86 on the left.
    EXPECT_EQ(cards[0]->geometry().left(), (613 - 440) / 2) << "a capped column is centred";
}

TEST(SymbolPlate, DrawsTheVamoMarkOrASymbolOnItsPlate) {
    // The "vamo" mark and an ordinary symbol name go through the same plate options and must both
    // leave ink.
    for (const char* symbol : {"vamo", "doc.text"}) {
        SymbolPlate plate({.symbol = QString::fromLatin1(symbol),
                           .symbolSize = 18,
                           .tint = app::Color::brandInkStrong(),
                           .frame = {30, 30},
                           .plateFill = app::Color::brandAmberLight(),
                           .plateRadius = 9});
        EXPECT_EQ(plate.size(), QSize(30, 30));
        const QImage image = plate.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int ink = 0;
        // Only exact matches of the tint's RGB count, with alpha masked off by 0xFFFFFF.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (app::Color::brandInkStrong().rgb() & 0xFFFFFF)) ++ink;
        EXPECT_GT(ink, 10) << symbol;
        // (15, 1) is at the top middle, between the 9 px corners, so it shows the plate fill and
        // not the symbol.
        EXPECT_EQ(image.pixel(15, 1) & 0xFFFFFF, app::Color::brandAmberLight().rgb() & 0xFFFFFF) << symbol;
    }
}

TEST(PlainButton, BusyDisablesShowsTheBusyTextAndEndsClean) {
    PlainButton button(QStringLiteral("Gesamt abrechnen"), {.font = textFont(11.5, QFont::Medium),
                                                            .color = app::Color::brandMuted(),
                                                            .insets = QMarginsF(10, 4, 10, 4),
                                                            .outline = app::Color::brandLineStrong()});
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // The button needs focus for the Return key to reach it and emit `clicked`.
    button.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&button, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() == 1; }));

    button.setBusy(true, QStringLiteral("Wird umgestellt …"));
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.shownText(), QStringLiteral("Wird umgestellt …"));
    // The button was disabled by `setBusy`, so this click must not reach `clicked`.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1) << "a busy button takes no click";
    // Ending busy without a text brings back the label given at construction.
    button.setBusy(false);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.shownText(), QStringLiteral("Gesamt abrechnen"));
}

TEST(CardFrame, ATappableCardIsOneClickTargetAndReachableByKeyboard) {
    CardFrame card({.cornerRadius = 11, .fill = app::Color::brandSurface(), .outline = app::Color::brandLine()}, true);
    auto* label = new QLabel(QStringLiteral("Titel"), &card);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    card.resize(200, 60);
    QSignalSpy taps(&card, &CardFrame::tapped);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(150, 30));
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(taps.count(), 2) << "the empty part and the text alike";
    card.setFocus(Qt::TabFocusReason);
    // Return and Space each count one tap, taking the two mouse taps to four.
    QTest::keyClick(&card, Qt::Key_Return);
    QTest::keyClick(&card, Qt::Key_Space);
    EXPECT_EQ(taps.count(), 4);

    // A card built with false is not tappable and takes no keyboard focus.
    CardFrame plain({.fill = app::Color::brandSurface()}, false);
    EXPECT_EQ(plain.focusPolicy(), Qt::NoFocus);
}
