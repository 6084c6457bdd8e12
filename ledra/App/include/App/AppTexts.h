// Every German text of the program shell (main window, sidebar, menu, settings window).
#pragma once

#include <QString>

namespace ledra::app::AppTexts {

// windowTitle and brandName return the same text but are kept as separate entries.
inline QString windowTitle() { return QStringLiteral("ledra"); }
inline QString brandName() { return QStringLiteral("ledra"); }
inline QString settingsTitle() { return QStringLiteral("Einstellungen"); }
inline QString soonTag() { return QStringLiteral("bald"); }

inline QString offersTitle() { return QStringLiteral("Angebote kommen bald"); }
inline QString offersText() { return QStringLiteral("Dieses Feature wird in einem späteren Schritt aktiviert."); }

inline QString appMenu() { return QStringLiteral("ledra"); }
// The ellipsis is one character, not three dots.
inline QString checkForUpdates() { return QStringLiteral("Nach Updates suchen…"); }
inline QString settingsMenuItem() { return QStringLiteral("Einstellungen…"); }
inline QString newWindow() { return QStringLiteral("Neues Fenster"); }
inline QString quit() { return QStringLiteral("Beenden"); }

// The terminal's complaints (with their line break). `program` names the program that
// complains: "ledra", or a developer tool such as "ledra-preview".
inline QString unknownOption(const QString& option) {
    // Unlike the display and instance texts below, this text and notALink end without a line
    // break.
    return QStringLiteral("ledra: unbekannte Option %1").arg(option);
}
inline QString notALink(const QString& argument) {
    return QStringLiteral("ledra: kein ledra://-Link: %1").arg(argument);
}
inline QString instanceNotAnswering(const QString& socketPath) {
    // The socket path is inserted as given; the text ends with its own line break.
    return QStringLiteral("ledra: Ledra läuft bereits, antwortet aber nicht (%1)\n").arg(socketPath);
}
// The program defaults to "ledra"; displayNotSet("ledra-preview") starts with "ledra-preview:
// Keine Anzeige gefunden".
inline QString displayNotSet(const QString& program = QStringLiteral("ledra")) {
    return QStringLiteral("%1: Keine Anzeige gefunden: DISPLAY ist nicht gesetzt. Ledra braucht eine grafische "
                          "Sitzung (X11 oder Wayland).\n")
        .arg(program);
}
inline QString noDisplayNamed(const QString& program = QStringLiteral("ledra")) {
    return QStringLiteral("%1: Keine Anzeige gefunden: weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt. Ledra "
                          "braucht eine grafische Sitzung (X11 oder Wayland).\n")
        .arg(program);
}
inline QString displayUnreachable(const QString& display, const QString& program = QStringLiteral("ledra")) {
    // An empty display name picks the generic sentence; otherwise the quotes would enclose
    // nothing.
    if (display.isEmpty())
        return QStringLiteral("%1: Keine Anzeige gefunden: Qt konnte keine Verbindung zu einer grafischen "
                              "Sitzung herstellen.\n")
            .arg(program);
    // The two-argument arg fills %1 and %2 in one pass, so a percent sign inside the program or
    // display text is not substituted again.
    return QStringLiteral("%1: Keine Anzeige gefunden: Qt konnte keine Verbindung zur Anzeige „%2“ "
                          "herstellen.\n")
        .arg(program, display);
}
inline QString platformFailed(const QString& platform, const QString& program = QStringLiteral("ledra")) {
    // Also a single pass: platform "xcb" reads „xcb“.
    return QStringLiteral("%1: Die Qt-Plattform „%2“ konnte nicht gestartet werden.\n").arg(program, platform);
}

// Quitting while the settings or a billing-rule sheet hold edits that are not saved.
inline QString unsavedSettingsQuestion() { return QStringLiteral("Änderungen speichern?"); }
inline QString unsavedSettingsText() {
    return QStringLiteral("In den Einstellungen gibt es Eingaben, die noch nicht gespeichert sind. "
                          "Ohne Speichern gehen sie beim Beenden verloren.");
}
inline QString unsavedBillingRuleText(const QString& orgName) {
    // The organisation's name appears inside German quotation marks.
    return QStringLiteral("In den Abrechnungsregeln von „%1“ gibt es Eingaben, die noch nicht gespeichert sind. "
                          "Ohne Speichern gehen sie beim Beenden verloren.")
        .arg(orgName);
}
// These three labels are the answers to the unsaved-edits question.
inline QString saveButton() { return QStringLiteral("Speichern"); }
inline QString discardButton() { return QStringLiteral("Verwerfen"); }
inline QString cancelButton() { return QStringLiteral("Abbrechen"); }

} // namespace ledra::app::AppTexts
