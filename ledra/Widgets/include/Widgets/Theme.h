#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

namespace ledra {

// The program's font folder "share/ledra-app/fonts": $LEDRA_FONT_DIR when set and not
// empty, else that folder in the program's fixed places (under the prefix, or the build
// folder for a program of the build tree; see Platform/ProgramFiles.h) when it holds
// Inter-Regular.otf. Either only when no other account may have changed it, nor any
// file in it or any link's target (programFolderRefusal; a refusal is logged). Empty
// when there is none.
QString bundledFontFolder();

// Adds the bundled fonts to the application's font database, once per process, each
// by its path as resolveTrustedPath resolves it, and only a regular file that no other
// account may have changed (a refusal is logged and the font left out).
// Returns false when the folder or one of its fonts could not be loaded.
bool loadBundledFonts();

// The fixed light palette of every screen, built from the brand colours; it never
// follows the desktop's colour scheme.
QPalette lightPalette();

// Sets the Fusion style, the light palette and Inter at 13 px as the application font,
// after loading the bundled fonts. Returns loadBundledFonts()'s result.
bool applyTheme(QApplication& app);

// Inter at a pixel size and weight: the text font of every screen.
QFont textFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// DejaVu Sans Mono: amounts, numbers and dates, where digits must have equal width.
QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

inline constexpr const char* textFontFamily = "Inter";
inline constexpr const char* monoFontFamily = "DejaVu Sans Mono";

} // namespace ledra
