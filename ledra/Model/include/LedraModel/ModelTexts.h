// German texts of the app model that are its own (its refusals and notices), not an
// operation's error text passed on from the layers below.
#pragma once

#include <cerrno>
#include <string>

namespace ledra::app::ModelTexts {

// cancelInvoice on a cancellation invoice (one with stornoOfInvoiceID).
inline constexpr const char* cancellationNotCancellable = "Eine Stornorechnung kann nicht storniert werden.";
// The banner while the model runs on a temporary database: %1 the database path, %2
// the cause (one of the causes below, or the error's text without any SQL).
inline constexpr const char* temporaryDatabaseNotice =
    "Die Datenbank unter „%1“ konnte nicht geöffnet werden (%2). Ledra arbeitet bis zum Beenden mit einer "
    "vorübergehenden Datenbank: Was jetzt entsteht, geht beim Beenden verloren; Festschreiben, Veröffentlichen, "
    "Exportieren und Webhooks sind gesperrt.";
inline constexpr const char* unknownDatabaseLocation = "(unbekannter Ort)";
// Causes of a database that cannot be opened.
inline constexpr const char* databaseDamaged = "sie ist beschädigt";
inline constexpr const char* databaseNotADatabase = "die Datei ist keine Datenbank";
inline constexpr const char* databaseUnreadable = "sie ist nicht lesbar";
// A reload ended early because the application ends (never shown: the model goes).
inline constexpr const char* reloadEndedAtQuit = "Das Neuladen wurde beim Beenden abgebrochen.";

} // namespace ledra::app::ModelTexts

namespace ledra::app::OutputTexts {

// Prefix of a failure of rendering or archiving a final invoice.
inline constexpr const char* renderArchiveFailedPrefix =
    "Rechnung festgeschrieben, aber Rendern/Archivieren fehlgeschlagen: ";
// Prefix of a failed export of a final invoice whose documents are archived.
inline constexpr const char* notExportedPrefix = "Rechnung festgeschrieben und archiviert, aber nicht exportiert: ";
// The export folder is empty or not an absolute path (after "~" expansion).
inline constexpr const char* exportFolderMissing =
    "Kein gültiger Exportordner festgelegt: Bitte in den Einstellungen einen absoluten Ordnerpfad wählen.";

// Why a file or folder could not be written, from the errno of the failure.
inline std::string fileFailureReason(int errorNumber) {
    switch (errorNumber) {
    case ENOENT: return "Der Ordner existiert nicht.";
    case ENOTDIR:
    case EEXIST: return "Ein Teil des Pfads ist eine Datei, kein Ordner.";
    case EACCES:
    case EPERM: return "Keine Schreibberechtigung für diesen Ordner.";
    case EROFS: return "Der Speicherort ist schreibgeschützt.";
    case ENOSPC:
    case EDQUOT: return "Nicht genügend Speicherplatz.";
    case EISDIR: return "An dieser Stelle liegt ein Ordner.";
    case ENAMETOOLONG: return "Ein Datei- oder Ordnername ist zu lang.";
    default: return "Systemfehler " + std::to_string(errorNumber) + ".";
    }
}

// The export's folders could not be created.
inline std::string exportFolderFailed(const std::string& folder, const std::string& reason) {
    return std::string(notExportedPrefix) + "Der Exportordner „" + folder + "“ konnte nicht angelegt werden. " + reason;
}
// The exported PDF could not be written.
inline std::string exportFileFailed(const std::string& file, const std::string& reason) {
    return std::string(notExportedPrefix) + "Das PDF konnte nicht als „" + file + "“ gespeichert werden. " + reason;
}
// The XML writer's rule checks refused the final invoice: its PDF is archived without
// e-invoice. `reason` is the writer's own German sentence.
inline std::string noEInvoice(const std::string& number, const std::string& reason) {
    return "Für " + number + " wurde keine E-Rechnung erstellt; das PDF ist ohne XML archiviert. Grund: " + reason;
}

// The exported PDF's path could not be recorded in the invoice.
inline std::string exportPathNotRecorded(const std::string& file, const std::string& description) {
    return "Rechnung festgeschrieben, archiviert und als „" + file
           + "“ exportiert, aber der Pfad konnte nicht in der Rechnung vermerkt werden: " + description;
}

} // namespace ledra::app::OutputTexts
