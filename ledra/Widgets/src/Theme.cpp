#include "Widgets/Theme.h"

#include "LedraModel/Brand.h"
#include "Platform/Log.h"
#include "Platform/ProgramFiles.h"
#include "Rendering/ResourceBundle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStyleFactory>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

namespace ledra {

namespace {

// Whether the font folder, everything in it and every link's target may be read: no
// other account can have put it there or changed it. A refusal is logged.
bool isTrustedFontFolder(const std::filesystem::path& folder) {
    const std::optional<std::string> refusal = programFolderRefusal(folder);
    if (refusal) writeSystemLog(LogLevel::error, "ledra: not using the font folder " + folder.string() + ": " + *refusal);
    return !refusal;
}

} // namespace

QString bundledFontFolder() {
    const QString fromEnvironment = qEnvironmentVariable("LEDRA_FONT_DIR");
    if (!fromEnvironment.isEmpty()) {
        return isTrustedFontFolder(std::filesystem::path(fromEnvironment.toStdString())) ? fromEnvironment : QString();
    }
    const ProgramFile fonts = locateProgramFile(
        std::filesystem::path(ResourceBundle::resourcesFolder) / "fonts", std::filesystem::file_type::directory);
    if (fonts.outcome != ProgramFile::Outcome::found) return {};
    const QString path = QString::fromStdString(fonts.path.string());
    if (!QFileInfo(path + QStringLiteral("/Inter-Regular.otf")).isFile()) return {};
    return isTrustedFontFolder(fonts.path) ? path : QString();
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
        for (const QString& file : files) {
            // Handed to Qt by its checked path, never as bytes: the print engine in this
            // process shares Qt's font configuration and opens each font file by the name
            // recorded there; a font added as bytes has a name nobody can open, and the
            // pages printed beside it fail to load. Nothing on the resolved path can be
            // changed by another account, so the file Qt opens is the file checked here.
            const std::filesystem::path path = QDir(folder).filePath(file).toStdString();
            const ResolvedPath resolved = resolveTrustedPath(path, geteuid());
            if (resolved.refusal || !S_ISREG(resolved.type)) {
                writeSystemLog(LogLevel::error, "ledra: not using the font " + path.string() + ": "
                                                    + resolved.refusal.value_or("no regular file"));
                all = false;
                continue;
            }
            all = QFontDatabase::addApplicationFont(QString::fromStdString(resolved.path.string())) >= 0 && all;
        }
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
