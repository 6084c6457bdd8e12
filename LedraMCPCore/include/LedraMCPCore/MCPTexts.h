/*
 * Holds the German texts of the ledra-mcp program as compile-time string_view constants, grouped
 * by where they appear: command line, start-up failures, tool table, tool-call errors, Markdown
 * views and state labels. Longer messages are split into Start, Middle and End pieces that a
 * caller joins around a runtime value such as a path, an invoice number or a search text. The view
 * renderers concatenate the table, field and row pieces into Markdown lines.
 */
#pragma once

// Every German text of the ledra-mcp program, in one place.

#include <string_view>

namespace ledra::mcptexts {

// Command line (standard error, followed by the usage).
inline constexpr std::string_view unknownOption = "ledra-mcp: unbekannte Option ";
// Start-up failure (standard error).
inline constexpr std::string_view startupNoDataFolder =
    "ledra-mcp: Weder XDG_DATA_HOME noch HOME ist gesetzt: es gibt keinen Ordner, in dem die Datenbank "
    "ledra/ledra.sqlite liegen könnte.";
// Hint lines begin with two spaces so they sit indented under the message line printed before
// them.
inline constexpr std::string_view startupNoDataFolderHint =
    "  Bitte XDG_DATA_HOME in der Konfiguration des MCP-Clients setzen (wie ledra es nutzt, meist "
    "~/.local/share).";
inline constexpr std::string_view startupNotFound = "ledra-mcp: Datenbank nicht gefunden unter ";
inline constexpr std::string_view startupHint = "  Bitte ledra mindestens einmal starten, damit die DB angelegt wird.";
// The file is there but cannot serve as the database: "ledra-mcp: Datenbank unter
// <path>" and the cause.
inline constexpr std::string_view startupDatabaseStart = "ledra-mcp: Datenbank unter ";
// Each ending begins with a space because it follows the database path that comes after
// startupDatabaseStart.
inline constexpr std::string_view startupDamagedEnd = " ist beschädigt und kann nicht gelesen werden.";
inline constexpr std::string_view startupNotADatabaseEnd = " ist keine Datenbank.";
inline constexpr std::string_view startupUnreadableEnd =
    " ist nicht lesbar: keine Leserechte oder keine gewöhnliche Datei.";
inline constexpr std::string_view startupOtherEnd = " kann nicht geöffnet werden.";
// The file is there, but SQLite cannot open it for reading: the folder is not
// writable and the files beside the database that a reader needs are missing.
inline constexpr std::string_view startupReadOnlyFolderStart = "ledra-mcp: Datenbank unter ";
inline constexpr std::string_view startupReadOnlyFolderEnd =
    " kann nicht gelesen werden: der Ordner ist schreibgeschützt.";
// The hint reads Start, one side-file name, Middle, the other name, then End; the two names are
// the database's -wal and -shm files.
inline constexpr std::string_view startupReadOnlyFolderHintStart = "  Zum Lesen braucht SQLite daneben die Dateien ";
inline constexpr std::string_view startupReadOnlyFolderHintMiddle = " und ";
inline constexpr std::string_view startupReadOnlyFolderHintEnd =
    "; sie fehlen und können im Ordner nicht angelegt werden. Bitte den Ordner beschreibbar machen.";

// Tool table.
inline constexpr std::string_view listDescription =
    "Listet Rechnungen auf (Nummer, Empfänger, Zustand, Brutto, Datum).";
// The listed states are the raw values that stateLabelView in InvoiceQueries turns into the labels
// at the end of this file.
inline constexpr std::string_view listStateDescription =
    "Zustandsfilter: draft | final | sent | paid | canceled. Ohne Angabe werden alle Zustände zurückgegeben.";
// Matches what listQuery does: the year only narrows the number prefix, so an invoice numbered in
// any other pattern never matches a year filter.
inline constexpr std::string_view listYearDescription =
    "Jahresfilter (z. B. 2025). Filtert über die Rechnungsnummer (RE-<year>-\u2026). Ohne Angabe alle Jahre.";
inline constexpr std::string_view getDescription =
    "Gibt eine Rechnung mit allen Positionen, Beträgen, Zustandszeitstempeln und Storno-Verweis als Markdown zurück.";
inline constexpr std::string_view getIdOrNumberDescription = "UUID oder Rechnungsnummer (z. B. RE-2025-001).";
inline constexpr std::string_view searchDescription =
    "Sucht Rechnungen per LIKE-Suche über Nummer, Notizen und Käufer-Snapshot.";
inline constexpr std::string_view searchQueryDescription = "Suchbegriff.";

// Tool-call errors.
inline constexpr std::string_view missingIdOrNumber = "Parameter 'id_or_number' fehlt.";
inline constexpr std::string_view missingQuery = "Parameter 'query' fehlt.";
// The text reads Start, the limit as a number, then End.
inline constexpr std::string_view queryTooLongStart = "Parameter 'query' ist zu lang (höchstens ";
inline constexpr std::string_view queryTooLongEnd = " Zeichen).";
inline constexpr std::string_view unknownTool = "Unbekanntes Tool: ";
inline constexpr std::string_view failurePrefix = "Fehler: ";

// Markdown views.
inline constexpr std::string_view listHeader = "| Nummer | Empfänger | Zustand | Brutto | Datum |";
// Header and separator both have five columns, matching the five cells appendListRow writes per
// invoice.
inline constexpr std::string_view listSeparator = "|--------|-----------|---------|--------|-------|";
inline constexpr std::string_view emptyList = "_Keine Rechnungen gefunden._";
// searchMarkdown puts the query between these two; the End piece already holds a line feed and
// searchMarkdown adds another, which leaves a blank line before the table.
inline constexpr std::string_view searchHeadingStart = "**Suchergebnisse für '";
inline constexpr std::string_view searchHeadingEnd = "':**\n";
inline constexpr std::string_view emptySearchStart = "_Keine Rechnungen für '";
inline constexpr std::string_view emptySearchEnd = "' gefunden._";
// Wrapped around the id or number exactly as the caller passed it, not as any row stores it.
inline constexpr std::string_view notFoundStart = "_Rechnung '";
inline constexpr std::string_view notFoundEnd = "' nicht gefunden._";
// Followed by the invoice number, or by its id when it has none.
inline constexpr std::string_view detailTitle = "## Rechnung ";
inline constexpr std::string_view fieldHeader = "| Feld | Wert |";
inline constexpr std::string_view fieldSeparator = "|------|------|";
inline constexpr std::string_view fieldRecipient = "Empfänger";
inline constexpr std::string_view fieldState = "Zustand";
inline constexpr std::string_view fieldIssueDate = "Rechnungsdatum";
inline constexpr std::string_view fieldNet = "Nettobetrag";
inline constexpr std::string_view fieldGross = "Bruttobetrag";
// The due-date and Storno rows appear only when the invoice has those values; the other fields
// always get a row.
inline constexpr std::string_view fieldDue = "Fällig am";
inline constexpr std::string_view fieldStornoOf = "Storno von";
inline constexpr std::string_view historyHeading = "### Verlauf";
// Each history label follows the bullet and is followed directly by a formatted date.
inline constexpr std::string_view historyFinalized = "Finalisiert: ";
inline constexpr std::string_view historySent = "Versendet: ";
inline constexpr std::string_view historyPaid = "Bezahlt: ";
inline constexpr std::string_view historyCanceled = "Storniert: ";
inline constexpr std::string_view bullet = "- ";
inline constexpr std::string_view linesHeading = "### Positionen";
inline constexpr std::string_view linesHeader = "| Pos. | Beschreibung | Menge | Einzelpreis | Netto |";
inline constexpr std::string_view linesSeparator = "|------|-------------|-------|-------------|-------|";
inline constexpr std::string_view notesHeading = "### Notizen";
// An en dash stands in every cell whose value is absent, such as a missing position, unit price or
// issue date.
inline constexpr std::string_view missingValue = "\u2013";
// appendRow writes rowStart, the cells joined by cellSeparator, then rowEnd: cells 'a' and 'b'
// give '| a | b |'.
inline constexpr std::string_view rowStart = "| ";
inline constexpr std::string_view cellSeparator = " | ";
inline constexpr std::string_view rowEnd = " |";
// The suffixes begin with a space because formatQuantity appends them straight to the number:
// '1,50 Std.', '2,00 Tage', '45 Min.'.
inline constexpr std::string_view hoursSuffix = " Std.";
inline constexpr std::string_view daysSuffix = " Tage";
inline constexpr std::string_view minutesSuffix = " Min.";

// State labels.
inline constexpr std::string_view stateDraft = "Entwurf";
// These labels replace a raw state only when it parses; any other state text is shown as stored.
inline constexpr std::string_view stateFinal = "Finalisiert";
inline constexpr std::string_view stateSent = "Versendet";
inline constexpr std::string_view statePaid = "Bezahlt";
inline constexpr std::string_view stateCanceled = "Storniert";

} // namespace ledra::mcptexts
