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

// The terminal's complaints when the window cannot open (with their line break).
inline QString displayUnreachable(const QString& display) {
    if (display.isEmpty())
        return QStringLiteral("ledra: Keine Anzeige gefunden: Qt konnte keine Verbindung zu einer grafischen "
                              "Sitzung herstellen.\n");
    return QStringLiteral("ledra: Keine Anzeige gefunden: Qt konnte keine Verbindung zur Anzeige „%1“ "
                          "herstellen.\n")
        .arg(display);
}
inline QString platformFailed(const QString& platform) {
    return QStringLiteral("ledra: Die Qt-Plattform „%1“ konnte nicht gestartet werden.\n").arg(platform);
}

// Quitting while the settings hold typing that is not saved.
inline QString unsavedSettingsQuestion() { return QStringLiteral("Änderungen speichern?"); }
inline QString unsavedSettingsText() {
    return QStringLiteral("In den Einstellungen gibt es Eingaben, die noch nicht gespeichert sind. "
                          "Ohne Speichern gehen sie beim Beenden verloren.");
}
inline QString saveButton() { return QStringLiteral("Speichern"); }
inline QString discardButton() { return QStringLiteral("Verwerfen"); }
inline QString cancelButton() { return QStringLiteral("Abbrechen"); }

} // namespace ledra::app::AppTexts
