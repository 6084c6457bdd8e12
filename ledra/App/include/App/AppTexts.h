// Every German text of the program shell (main window, sidebar, menu, settings window).
#pragma once

#include <QString>

namespace ledra::app::AppTexts {

inline QString windowTitle() { return QStringLiteral("ledra"); }
inline QString brandName() { return QStringLiteral("ledra"); }
inline QString settingsTitle() { return QStringLiteral("Einstellungen"); }
inline QString soonTag() { return QStringLiteral("bald"); }

inline QString offersTitle() { return QStringLiteral("Angebote kommen bald"); }
inline QString offersText() { return QStringLiteral("Dieses Feature wird in einem späteren Schritt aktiviert."); }

inline QString appMenu() { return QStringLiteral("ledra"); }
inline QString checkForUpdates() { return QStringLiteral("Nach Updates suchen…"); }
inline QString settingsMenuItem() { return QStringLiteral("Einstellungen…"); }
inline QString newWindow() { return QStringLiteral("Neues Fenster"); }
inline QString quit() { return QStringLiteral("Beenden"); }

} // namespace ledra::app::AppTexts
