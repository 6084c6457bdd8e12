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

// An action of the detail sheet did not run: it first committed the open line edits, and
// one of them holds a number that could not be read. `action` is the control's name:
// "„Festschreiben“ wurde nicht ausgeführt: …".
inline QString actionStoppedForRefusedInput(const QString& action) {
    return QStringLiteral("„%1“ wurde nicht ausgeführt: Eine Stunden- oder Preisangabe konnte nicht gelesen werden. "
                          "Bitte die rot markierte Zahl korrigieren; die übrigen Eingaben sind gespeichert.")
        .arg(action);
}
// A link asked for another invoice while a line of the open one held a number that
// could not be read: that invoice stays open.
inline QString linkStoppedForRefusedInput() {
    return QStringLiteral("Die verlinkte Rechnung wurde nicht geöffnet: Eine Stunden- oder Preisangabe konnte nicht "
                          "gelesen werden. Bitte die rot markierte Zahl korrigieren; die übrigen Eingaben sind "
                          "gespeichert.");
}
// An action of the detail sheet did not run because saving a line failed; `reason` is
// the model's text (may be empty).
inline QString actionStoppedForFailedSave(const QString& action, const QString& reason) {
    const QString text = QStringLiteral("„%1“ wurde nicht ausgeführt: Die Position konnte nicht gespeichert werden.")
                             .arg(action);
    return reason.isEmpty() ? text : text + QLatin1Char(' ') + reason;
}
// The action names the refusals quote.
inline QString finalizeAction() { return QStringLiteral("Festschreiben"); }
inline QString previewAction() { return QStringLiteral("Vorschau"); }
inline QString exportAction() { return QStringLiteral("Exportieren…"); }
inline QString optimizeAction() { return QStringLiteral("Optimieren"); }
inline QString templateAction() { return QStringLiteral("Vorlage"); }
inline QString bundleAction() { return QStringLiteral("Einträge bündeln"); }
inline QString addLineAction() { return QStringLiteral("+ Position"); }
inline QString removeLineAction() { return QStringLiteral("Zeile entfernen"); }
// The export sheet of an invoice whose archived PDF carries no e-invoice (the XML
// writer refused it at finalisation): the PDF by its true name, and why.
inline QString plainPdfButton() { return QStringLiteral("PDF speichern…"); }
inline QString plainPdfFormat() { return QStringLiteral("Format: PDF ohne E-Rechnung"); }
// One sentence: what is missing (with its rule) and what to enter in the profile.
inline QString noEInvoiceMissingInProfile(const QString& missing, const QString& rule, const QString& enter) {
    return QStringLiteral("Für diese Rechnung gibt es keine E-Rechnung, weil im Profil %1 fehlt (%2) – bitte in den "
                          "Einstellungen unter „Profil“ %3 eintragen, dann wird die nächste Rechnung eine E-Rechnung.")
        .arg(missing, rule, enter);
}
// Any other refusal: the writer's own sentence.
inline QString noEInvoiceRefused(const QString& reason) {
    return QStringLiteral("Für diese Rechnung gibt es keine E-Rechnung, weil die Prüfung nach EN 16931 sie abgelehnt "
                          "hat: %1")
        .arg(reason);
}
// The writer accepts the document today (its data changed since finalisation).
inline QString noEInvoiceArchived() {
    return QStringLiteral("Für diese Rechnung wurde beim Festschreiben keine E-Rechnung erstellt; das archivierte PDF "
                          "enthält kein XML.");
}

} // namespace ledra::InvoicesTexts
