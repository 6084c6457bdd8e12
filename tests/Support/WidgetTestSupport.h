#pragma once

// Widget tests on the offscreen platform. LEDRA_WIDGET_TEST_MAIN() is the main of a widget
// test binary: it makes the run independent of the machine's fonts (fontconfig sees an
// empty folder, so only the program's bundled fonts exist), starts a QApplication with
// the Ledra theme and runs GoogleTest.

#include "Widgets/Theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <ctime>
#include <string>

namespace ledra::test {

// Where screenshots of the tests go: <build>/screenshots.
inline QString screenshotFolder() {
    const QString folder = QStringLiteral(LEDRA_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder;
}

// Renders a widget as the user sees it into <build>/screenshots/<name>.png; returns the image.
inline QImage saveScreenshot(QWidget& widget, const QString& name) {
    const QImage image = widget.grab().toImage();
    image.save(screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// True when the bundled fonts were loaded by the test main.
inline bool& bundledFontsLoaded() {
    static bool loaded = false;
    return loaded;
}

inline int runWidgetTests(int argc, char** argv) {
    QTemporaryDir isolated;
    const QString emptyFonts = isolated.filePath(QStringLiteral("fonts"));
    QDir().mkpath(emptyFonts);
    QFile config(isolated.filePath(QStringLiteral("fonts.conf")));
    if (config.open(QIODevice::WriteOnly)) {
        config.write(
            QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                .arg(emptyFonts, isolated.filePath(QStringLiteral("cache")))
                .toUtf8());
        config.close();
    }
    qputenv("FONTCONFIG_FILE", config.fileName().toLocal8Bit());
    qputenv("QT_QPA_FONTDIR", emptyFonts.toLocal8Bit());
    // Dates on screen are shown in the user's zone; the tests fix it.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As in the program: Qt WebEngine, loaded when a screen first prints or previews a
    // page, shares the application's OpenGL contexts, which must be asked for first.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    bundledFontsLoaded() = applyTheme(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace ledra::test

// Qt Test's QTRY_* macros report to Qt Test, which a GoogleTest run never hears from, so
// a condition that never came true would pass. These wait the same way (processing
// events, 5 s unless given) and end the test with a GoogleTest failure.
#define LEDRA_TRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                                  \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, timeout)) << "never true: " #expr
#define LEDRA_TRY_VERIFY(expr) LEDRA_TRY_VERIFY_WITH_TIMEOUT(expr, 5000)
#define LEDRA_TRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                                                     \
    do {                                                                                                               \
        static_cast<void>(QTest::qWaitFor([&] { return (actual) == (expected); }, timeout));                           \
        ASSERT_EQ(actual, expected);                                                                                   \
    } while (false)
#define LEDRA_TRY_COMPARE(actual, expected) LEDRA_TRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)

#define LEDRA_WIDGET_TEST_MAIN()                                                                                       \
    int main(int argc, char** argv) { return ledra::test::runWidgetTests(argc, argv); }
