#include "Widgets/Theme.h"

#include "Widgets/Palette.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStyleFactory>

#include <mutex>

namespace ledra {

QString bundledFontFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("LEDRA_FONT_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QDir dir(QCoreApplication::applicationDirPath());
    while (true) {
        for (const char* candidate : {"fonts", "share/ledra/fonts"}) {
            const QString path = dir.filePath(QString::fromLatin1(candidate));
            if (QFileInfo(path + QStringLiteral("/Inter-Regular.otf")).isFile())
                return path;
        }
        if (!dir.cdUp())
            return {};
    }
}

bool loadBundledFonts()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        const QString folder = bundledFontFolder();
        if (folder.isEmpty())
            return;
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
        bool all = !files.isEmpty();
        for (const QString& file : files)
            all = QFontDatabase::addApplicationFont(QDir(folder).filePath(file)) >= 0 && all;
        loaded = all;
    });
    return loaded;
}

QPalette lightPalette()
{
    QPalette p;
    const auto set = [&p](QPalette::ColorRole role, const QColor& color) {
        p.setColor(QPalette::All, role, color);
    };
    set(QPalette::Window, Color::brandBackground());
    set(QPalette::WindowText, Color::brandInk());
    set(QPalette::Base, Color::brandSurface());
    set(QPalette::AlternateBase, Color::brandSunken());
    set(QPalette::ToolTipBase, Color::brandSurface());
    set(QPalette::ToolTipText, Color::brandInk());
    set(QPalette::PlaceholderText, Color::brandFaint());
    set(QPalette::Text, Color::brandInk());
    set(QPalette::Button, Color::brandSurface());
    set(QPalette::ButtonText, Color::brandInk());
    set(QPalette::BrightText, Color::brandWhite());
    set(QPalette::Light, Color::brandWhite());
    set(QPalette::Midlight, Color::brandSurface());
    set(QPalette::Mid, Color::brandSunken());
    set(QPalette::Dark, Color::brandFaint());
    set(QPalette::Shadow, Color::brandInkSecondary());
    set(QPalette::Highlight, Color::brandGreen());
    set(QPalette::HighlightedText, Color::brandInkStrong());
    set(QPalette::Link, Color::brandGreenDark());
    set(QPalette::LinkVisited, Color::brandGreenDark());
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, Color::brandFaint());
    return p;
}

bool applyTheme(QApplication& app)
{
    const bool loaded = loadBundledFonts();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(lightPalette());
    app.setFont(textFont(13));
    return loaded;
}

QFont textFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font(QString::fromLatin1(textFontFamily));
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont monoFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font(QString::fromLatin1(monoFontFamily));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

} // namespace ledra
