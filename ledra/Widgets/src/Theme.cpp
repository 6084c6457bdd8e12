#include "Widgets/Theme.h"

#include "LedraModel/Brand.h"
#include "Platform/ProgramFiles.h"
#include "Rendering/ResourceBundle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStyleFactory>

#include <mutex>

namespace ledra {

QString bundledFontFolder() {
    const QString fromEnvironment = qEnvironmentVariable("LEDRA_FONT_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    const ProgramFile fonts = locateProgramFile(
        std::filesystem::path(ResourceBundle::resourcesFolder) / "fonts", std::filesystem::file_type::directory);
    if (fonts.outcome != ProgramFile::Outcome::found) return {};
    const QString path = QString::fromStdString(fonts.path.string());
    return QFileInfo(path + QStringLiteral("/Inter-Regular.otf")).isFile() ? path : QString();
}

bool loadBundledFonts() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        const QString folder = bundledFontFolder();
        if (folder.isEmpty()) return;
        const QStringList files =
            QDir(folder).entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
        bool all = !files.isEmpty();
        for (const QString& file : files)
            all = QFontDatabase::addApplicationFont(QDir(folder).filePath(file)) >= 0 && all;
        loaded = all;
    });
    return loaded;
}

QPalette lightPalette() {
    QPalette p;
    const auto set = [&p](QPalette::ColorRole role, const QColor& color) { p.setColor(QPalette::All, role, color); };
    set(QPalette::Window, app::Color::brandBackground());
    set(QPalette::WindowText, app::Color::brandInk());
    set(QPalette::Base, app::Color::brandSurface());
    set(QPalette::AlternateBase, app::Color::brandSunken());
    set(QPalette::ToolTipBase, app::Color::brandSurface());
    set(QPalette::ToolTipText, app::Color::brandInk());
    set(QPalette::PlaceholderText, app::Color::brandFaint());
    set(QPalette::Text, app::Color::brandInk());
    set(QPalette::Button, app::Color::brandSurface());
    set(QPalette::ButtonText, app::Color::brandInk());
    set(QPalette::BrightText, app::Color::brandWhite());
    set(QPalette::Light, app::Color::brandWhite());
    set(QPalette::Midlight, app::Color::brandSurface());
    set(QPalette::Mid, app::Color::brandSunken());
    set(QPalette::Dark, app::Color::brandFaint());
    set(QPalette::Shadow, app::Color::brandInkSecondary());
    set(QPalette::Highlight, app::Color::brandGreen());
    set(QPalette::HighlightedText, app::Color::brandInkStrong());
    set(QPalette::Link, app::Color::brandGreenDark());
    set(QPalette::LinkVisited, app::Color::brandGreenDark());
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, app::Color::brandFaint());
    return p;
}

bool applyTheme(QApplication& app) {
    const bool loaded = loadBundledFonts();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(lightPalette());
    app.setFont(textFont(13));
    return loaded;
}

QFont textFont(qreal pixelSize, QFont::Weight weight) {
    QFont font(QString::fromLatin1(textFontFamily));
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont monoFont(qreal pixelSize, QFont::Weight weight) {
    QFont font(QString::fromLatin1(monoFontFamily));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

} // namespace ledra
