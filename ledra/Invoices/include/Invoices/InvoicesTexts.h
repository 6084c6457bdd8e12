// German texts of the invoice screens that more than one place shows or tests read.
#pragma once

#include <QString>

namespace ledra::InvoicesTexts {

// Removing a line by keyboard asks first; an automatic line is hidden, a user line deleted.
inline QString hideLineQuestion() { return QStringLiteral("Zeile ausblenden?"); }
inline QString deleteLineQuestion() { return QStringLiteral("Zeile löschen?"); }
inline QString hideLineButton() { return QStringLiteral("Ausblenden"); }
inline QString deleteLineButton() { return QStringLiteral("Löschen"); }
inline QString cancelButton() { return QStringLiteral("Abbrechen"); }
// "Position 3: Konzept"
inline QString lineSummary(qint64 position, const QString& text) {
    return QStringLiteral("Position %1: %2").arg(position).arg(text);
}

// Below a line whose hours or price could not be read: what the field expects.
inline QString hoursExpected() { return QStringLiteral("Stunden als Zahl mit Dezimalkomma, z. B. 1,5."); }
inline QString rateExpected() { return QStringLiteral("Preis als Zahl mit Dezimalkomma, z. B. 95,50."); }

// The detail sheet stays open: closing it committed the open line edits, and one of
// them holds a number that could not be read.
inline QString sheetKeptOpenForRefusedInput() {
    return QStringLiteral("Die Rechnung bleibt offen: Eine Stunden- oder Preisangabe konnte nicht gelesen werden. "
                          "Bitte die rot markierte Zahl korrigieren; die übrigen Eingaben sind gespeichert.");
}

} // namespace ledra::InvoicesTexts
