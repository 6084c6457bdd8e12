/*
 * Checks the widget kit inside the running QApplication: the bundled fonts, the Fusion style and
 * palette, the symbol pixmaps, the capsule painters, and the BrandButton, ErrorBanner and
 * focus-ring widgets. Painting is checked on real pixels: shapes are drawn into a QImage, or
 * widgets are grabbed once their window is exposed, and then single pixels are compared with brand
 * colours or pixels of one colour are counted with countPixels. The style, palette and fonts are
 * process-wide, so the theme tests see whatever the test main set up before any test runs.
 */
#include "Support/WidgetTestSupport.h"

#include "LedraModel/Brand.h"
#include "Widgets/BrandButton.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

using namespace ledra;

namespace {

// Number of visible pixels of an image that have exactly this colour (opacity ignored).
int countPixels(const QImage& image, const QColor& color) {
    // Converting to ARGB32 gives non-premultiplied 0xAARRGGBB values whatever the source format,
    // so the 0xFFFFFF mask compares only red, green and blue. A pixel at alpha 128 whose colour
    // matches still counts, while a fully transparent pixel never counts, even if its colour bits
    // match.
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (qAlpha(rgb.pixel(x, y)) > 0 && (rgb.pixel(x, y) & 0xFFFFFF) == (color.rgb() & 0xFFFFFF)) ++count;
    return count;
}

} // namespace

TEST(Theme, FontsComeFromTheProgramsBundleNotFromTheMachine) {
    // Checked first so that a failed load reports the folder it searched, instead of a confusing
    // family mismatch further down.
    ASSERT_TRUE(test::bundledFontsLoaded()) << "bundle folder: " << bundledFontFolder().toStdString();
    EXPECT_TRUE(bundledFontFolder().endsWith(QStringLiteral("share/ledra-app/fonts")));
    // The test main hides every font of the machine, so Inter can only come from the bundle.
    EXPECT_EQ(QFontInfo(textFont(13)).family(), QStringLiteral("Inter"));
    EXPECT_EQ(QFontInfo(textFont(24, QFont::Bold)).family(), QStringLiteral("Inter"));
    // QFontInfo reports the family that was actually resolved, not the one requested, so a silent
    // fallback would show up here.
    const QFontInfo mono(monoFont(12));
    EXPECT_EQ(mono.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_TRUE(mono.fixedPitch());
    EXPECT_GE(QFontDatabase::styles(QStringLiteral("Inter")).size(), 5); // light ... bold
    // The font is sized in pixels, and the fractional size 12.5 comes out as a pixel size of 13.
    EXPECT_EQ(textFont(12.5, QFont::Medium).pixelSize(), 13);
}

TEST(Theme, FusionWithTheFixedLightPalette) {
    // Style names are compared in lower case, so the check does not depend on how the style spells
    // its own name.
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window), app::Color::brandBackground());
    EXPECT_EQ(palette.color(QPalette::WindowText), app::Color::brandInk());
    EXPECT_EQ(palette.color(QPalette::Base), app::Color::brandSurface());
    EXPECT_EQ(palette.color(QPalette::Highlight), app::Color::brandGreen());
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Inter"));
}

TEST(Icons, EverySymbolIsDrawnInTheGivenColourAndUnknownNamesGiveNothing) {
    ASSERT_FALSE(knownSymbols().isEmpty());
    for (const QString& name : knownSymbols()) {
        // Every known symbol is drawn at 24×24 in brand red. More than 10 exact red pixels shows
        // the symbol was tinted, and no black pixels shows none of the source colour is left.
        const QImage image = symbolPixmap(name, QSize(24, 24), app::Color::brandRed()).toImage();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_GT(countPixels(image, app::Color::brandRed()), 10) << name.toStdString();
        EXPECT_EQ(countPixels(image, Qt::black), 0) << name.toStdString();
    }
    for (const char* name :
         {"plus", "xmark", "arrow.clockwise", "person.2", "gearshape", "doc.text", "briefcase", "plus.circle"})
        EXPECT_FALSE(symbolResourcePath(QString::fromLatin1(name)).isEmpty()) << name;
    // Lookup is case-sensitive: "plus" has a resource path but "Plus" does not.
    EXPECT_TRUE(symbolResourcePath(QStringLiteral("Plus")).isEmpty());
    EXPECT_TRUE(symbolPixmap(QStringLiteral("no.such.symbol"), QSize(24, 24), Qt::red).isNull());
}

TEST(Painters, CapsuleLabelSizeIsTheInsetLabelAndATrailingDotAddsGapAndDot) {
    CapsuleLabel label{.text = QStringLiteral("ledra"),
                       .font = textFont(11.5, QFont::Bold),
                       .textColor = app::Color::brandGreen(),
                       .padding = QMarginsF(11, 4, 11, 4)};
    // Expected width is the text advance plus left and right padding (11 + 11 = 22), and expected
    // height is the font height plus top and bottom padding (4 + 4 = 8). The 1 px tolerance
    // absorbs rounding.
    const QSizeF plain = capsuleLabelSize(label);
    const QFontMetricsF metrics(label.font);
    EXPECT_NEAR(plain.width(), metrics.horizontalAdvance(label.text) + 22, 1.0);
    EXPECT_NEAR(plain.height(), metrics.height() + 8, 1.0);
    label.trailingDot = app::Color::brandGreen();
    // A trailing dot widens the label by about 9 (gap plus dot) and leaves the height unchanged.
    EXPECT_NEAR(capsuleLabelSize(label).width() - plain.width(), 9, 1.0);
    EXPECT_EQ(capsuleLabelSize(label).height(), plain.height());
}

TEST(Painters, CapsuleFillAndOutlineStayInsideTheirBounds) {
    QImage image(60, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        paintShape(painter, capsulePath(QRectF(0, 0, 60, 24)), QBrush(app::Color::brandGreenPale()),
                   app::Color::brandGreen());
    }
    EXPECT_EQ(image.pixelColor(30, 12), app::Color::brandGreenPale());                              // filled inside
    // Only the colour bits are compared, because antialiasing on the 1 px outline can change its
    // alpha.
    EXPECT_EQ(image.pixelColor(30, 0).rgb() & 0xFFFFFF, app::Color::brandGreen().rgb() & 0xFFFFFF); // 1 px top edge
    // The capsule's rounded end leaves the corner pixel unpainted, so the white background shows
    // through.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white)); // rounded corner left clear
}

class BrandButtonTest : public ::testing::Test {
protected:
    QWidget window;
    // Declared after window, so the button is created once window exists; window is its parent and
    // deletes it.
    BrandButton* button = new BrandButton(QStringLiteral("Festschreiben"), &window);
    void SetUp() override {
        window.resize(300, 100);
        button->move(20, 20);
        window.show();
        // Grabs taken before the window is exposed would not show the button's real painting.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // x = 6 on the middle row lies inside the green fill, past the 2 px outer margin and the
    // outline, and left of the text.
    QColor pixelAtCentreLeft() {
        const QImage image = button->grab().toImage();
        return image.pixelColor(6, image.height() / 2);
    }
};

TEST_F(BrandButtonTest, GreenAtRestDarkGreenOnlyWhileHeld) {
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Festschreiben"));
    EXPECT_EQ(pixelAtCentreLeft(), app::Color::brandGreen());
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mousePress(button, Qt::LeftButton);
    // Pressing alone switches the fill to dark green; the release returns it to green and delivers
    // the single click.
    EXPECT_EQ(button->currentFill(), app::Color::brandGreenDark());
    EXPECT_EQ(pixelAtCentreLeft(), app::Color::brandGreenDark());
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(pixelAtCentreLeft(), app::Color::brandGreen());
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(BrandButtonTest, KeyboardFocusShowsARingAndSpaceOrEnterClick) {
    button->clearFocus();
    const QImage unfocused = button->grab().toImage();
    // The ring is drawn for keyboard focus, so focus is given with TabFocusReason. Row 1 lies in
    // the 2 px margin, where the ring differs from the unfocused grab.
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = button->grab().toImage();
    // The ring lies in the 2 px margin around the green shape.
    EXPECT_NE(unfocused.pixelColor(focused.width() / 2, 1), focused.pixelColor(focused.width() / 2, 1));

    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    // Polled rather than checked at once, so clicks delivered after keyClick returns are still
    // counted; Space and Return give one click each.
    LEDRA_TRY_COMPARE(clicked.count(), 2);
}

TEST_F(BrandButtonTest, DisabledButtonIsPaleAndIgnoresClicks) {
    button->setEnabled(false);
    const QColor pale = pixelAtCentreLeft();
    EXPECT_NE(pale, app::Color::brandGreen());
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Return);
    // Waits so that any queued click would have arrived before the zero count is checked.
    QTest::qWait(50);
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(BrandButtonTest, HoverDrawsADarkOutline) {
    const QImage atRest = button->grab().toImage();
    QTest::mouseMove(button, QPoint(10, button->height() / 2));
    LEDRA_TRY_VERIFY(button->underMouse());
    const QImage hovered = button->grab().toImage();
    const int y = hovered.height() / 2;
    EXPECT_EQ(atRest.pixelColor(2, y), app::Color::brandGreen());
    // At x = 2 the resting button shows the green fill, while the hovered button shows a dark
    // green outline; only colour bits are compared because of antialiasing.
    EXPECT_EQ(hovered.pixelColor(2, y).rgb() & 0xFFFFFF, app::Color::brandGreenDark().rgb() & 0xFFFFFF);
}

TEST(ErrorBanner, ShowsTheMessageAndTheCloseButtonDismissesIt) {
    QWidget window;
    auto* banner = new ErrorBanner(&window);
    window.show();
    // The banner starts hidden. A non-empty message shows it, and an empty message hides it again.
    EXPECT_TRUE(banner->isHidden());
    banner->setMessage(QStringLiteral("database is locked"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->message(), QStringLiteral("database is locked"));
    EXPECT_EQ(banner->closeButton()->accessibleName(), QStringLiteral("Meldung schließen"));
    QSignalSpy dismissed(banner, &ErrorBanner::dismissed);
    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(dismissed.count(), 1);
    banner->setMessage(QStringLiteral("x"));
    banner->setMessage(QString());
    EXPECT_TRUE(banner->isHidden());
}

TEST(ErrorBanner, ALongPathWrapsInsideTheBannerAndShowsWhole) {
    // The 300 'a' characters give a path with no break points, so wrapping has to break inside the
    // word.
    const QString text = QStringLiteral("Der Exportordner „/home/anna/Rechnungen/") + QString(300, QLatin1Char('a'))
                         + QStringLiteral("/2025“ konnte nicht angelegt werden.");
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* banner = new ErrorBanner(&window);
    column->addWidget(banner);
    column->addStretch(1);
    banner->setMessage(text);
    EXPECT_EQ(banner->message(), text);
    // The window's minimum width stays at or below 480, so the long message never forces the
    // window wider.
    EXPECT_LE(window.minimumSizeHint().width(), 480) << "the banner never widens the window";
    window.resize(480, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.width(), 480);
    const auto* label = banner->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The label must be at least as tall as its wrapped text needs at its current width, so no
    // line is cut off.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_LE(label->mapTo(&window, QPoint(label->width(), 0)).x(), window.width());
}

// Expands to the test program's main, which also sets up the fonts and theme the earlier tests
// check.
LEDRA_WIDGET_TEST_MAIN()

TEST(FocusRing, KeyboardFocusDrawsTheKitsRingAroundAPlainWidgetAndAClickDoesNot) {
    QWidget window;
    window.resize(300, 120);
    // The first edit holds focus so that a Tab moves focus into field, giving it keyboard focus.
    auto* first = new QLineEdit(&window);
    auto* field = new QLineEdit(&window);
    field->setFrame(false);
    first->setGeometry(20, 10, 200, 24);
    field->setGeometry(20, 60, 200, 24);
    installFocusRing(field, 4);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The grabbed area 14,54 212×36 is the field's 200×24 rectangle at 20,60 grown by 6 px on each
    // side, so it holds the ring but none of the first edit.
    const auto ringPixels = [&] {
        return countPixels(window.grab(QRect(14, 54, 212, 36)).toImage(), app::Color::brandGreenDark());
    };
    EXPECT_EQ(ringPixels(), 0);

    first->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(field->hasFocus());
    EXPECT_TRUE(showsFocusRing(field));
    // A 2 px line around a 200×24 field has far more than 200 pixels, so any ring that is really
    // drawn passes.
    EXPECT_GT(ringPixels(), 200); // a 2 px line around a 200 x 24 field

    // Moving with the widget; gone with the focus, and not shown for a click.
    field->move(30, 60);
    EXPECT_TRUE(showsFocusRing(field));
    first->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(showsFocusRing(field));
    EXPECT_EQ(ringPixels(), 0);
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(field->hasFocus());
    EXPECT_FALSE(showsFocusRing(field));
    // Deleting the field must also delete its ring overlay. Flushing DeferredDelete runs any
    // pending deleteLater, so only `first` is left as a child.
    delete field; // the overlay goes with its widget
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<QWidget*>().size(), 1);
}
