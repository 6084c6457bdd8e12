/*
 * Builds German user-facing messages by joining each argument, exactly as given, into a fixed
 * phrase, and names the fixed labels the invoice context uses. Nothing is escaped or shortened.
 * The print-module texts end with the shared reinstallAdvice. The user-file texts end without a
 * full stop, so userManifestRefused can append ": " and a reason.
 */
#pragma once

// Every German text of the rendering module (bundles, template library, invoice
// context), in one place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ledra::renderingtexts {

// Built-in templates.
inline std::string bundledTemplateNotFound(std::string_view id) {
    // The id goes between straight single quotes as given; a quote inside it is not escaped.
    return "Gebündeltes Template '" + std::string(id) + "' nicht im Bundle gefunden.";
}
inline std::string templateFileMissing(std::string_view fileName) {
    return "Template-Datei fehlt: " + std::string(fileName) + ".";
}
inline std::string manifestDecodeFailed(std::string_view decoderError) {
    // The decoder's text is kept whole and followed by a full stop.
    return "manifest.json konnte nicht dekodiert werden: " + std::string(decoderError) + ".";
}
inline std::string tooManyTemplateVariables(std::size_t count, std::size_t limit) {
    // std::to_string gives plain digits without German thousands separators: count 5001 and limit
    // 5000 give "manifest.json nennt 5001 Variablen; erlaubt sind höchstens 5000.".
    return "manifest.json nennt " + std::to_string(count) + " Variablen; erlaubt sind höchstens " +
           std::to_string(limit) + ".";
}

// The program's own files. `path` is where the file belongs (or where it was refused).
inline constexpr std::string_view reinstallAdvice =
    " Ohne es kann Ledra keine PDFs erzeugen und keine Vorlagen anzeigen. Bitte Ledra neu installieren; "
    "festgeschriebene Rechnungen werden danach beim nächsten Start archiviert.";
inline std::string printModuleMissing(std::string_view path) {
    // The path stands between German low and high quotes; reinstallAdvice begins with a space, so
    // it follows the full stop as new sentences whose "es" refers to the module.
    return "Das Druckmodul „" + std::string(path) + "“ fehlt." + std::string(reinstallAdvice);
}
inline std::string printModuleDamaged(std::string_view path) {
    return "Das Druckmodul „" + std::string(path) + "“ ist beschädigt oder unvollständig." + std::string(reinstallAdvice);
}
inline std::string printModuleForeign(std::string_view path) {
    // Unlike the other print-module texts, this one calls the path a file, not a print module.
    return "Die Datei „" + std::string(path) + "“ ist kein Druckmodul dieser Ledra-Version."
           + std::string(reinstallAdvice);
}
inline std::string printModuleUnsafe(std::string_view path) {
    return "Das Druckmodul „" + std::string(path)
           + "“ wird nicht geladen: Es oder einer seiner Ordner kann von einem anderen Benutzerkonto geändert werden."
           + std::string(reinstallAdvice);
}
// Run as root without the switch that turns the engine's sandbox off.
inline std::string printEngineRefusesRoot() {
    // Takes no argument, and its closing advice is written out here instead of using
    // reinstallAdvice.
    return "Ledra läuft als root und erzeugt deshalb keine PDFs und zeigt keine Vorlagen an: Die Druck-Engine "
           "(Chromium) startet als root nicht mit ihrer Sandbox. Bitte Ledra als normaler Benutzer starten oder die "
           "Sandbox bewusst mit der Umgebungsvariablen QTWEBENGINE_DISABLE_SANDBOX=1 abschalten; festgeschriebene "
           "Rechnungen werden danach beim nächsten Start archiviert.";
}
inline std::string resourceBundleMissing(std::string_view path) {
    // Ends with its own advice; reinstallAdvice is not appended.
    return "Die eingebauten Vorlagen von Ledra („" + std::string(path)
           + "“) fehlen oder liegen an einem Ort, den ein anderes Benutzerkonto ändern kann. Bitte Ledra neu "
             "installieren.";
}

// Template library.
inline constexpr std::string_view standardTemplateName = "Ledra Standard";
// Starts with a space, so appending it to a name gives, for example, "Ledra Standard (Kopie)".
inline constexpr std::string_view copySuffix = " (Kopie)";
inline std::string libraryTemplateNotFound(std::string_view id) {
    return "Template '" + std::string(id) + "' nicht gefunden.";
}
inline std::string libraryReadOnly(std::string_view id) {
    return "Template '" + std::string(id) + "' ist schreibgeschützt und kann nicht bearbeitet werden.";
}
// The message is followed by a full stop.
inline std::string libraryIOError(std::string_view message) { return "I/O-Fehler: " + std::string(message) + "."; }
inline std::string userFileMissing(std::string_view fileName, std::string_view id) {
    // Like the other user-file texts, this ends without a full stop, e.g. "template.html fehlt in
    // 'x'".
    return std::string(fileName) + " fehlt in '" + std::string(id) + "'";
}
inline std::string userFileNotRegular(std::string_view fileName, std::string_view id) {
    return std::string(fileName) + " in '" + std::string(id)
           + "' ist keine reguläre Datei (Verweise, Pipes und Geräte werden nicht gelesen)";
}
inline std::string userFileTooLarge(std::string_view fileName, std::string_view id, std::uintmax_t limitMiB) {
    // limitMiB is written as a plain decimal: 8 gives "… ist größer als 8 MiB".
    return std::string(fileName) + " in '" + std::string(id) + "' ist größer als " + std::to_string(limitMiB) + " MiB";
}
inline std::string userFileNotUTF8(std::string_view fileName, std::string_view id) {
    return std::string(fileName) + " in '" + std::string(id) + "' ist kein gültiges UTF-8";
}
inline std::string userManifestUndecodable(std::string_view id) {
    return "manifest.json in '" + std::string(id) + "' konnte nicht dekodiert werden";
}
// A German reason of the decoder (its final full stop left to the library's error).
inline std::string userManifestRefused(std::string_view id, std::string_view reason) {
    // At most one final full stop is dropped: reason "Feld fehlt." for id "x" gives "manifest.json
    // in 'x' konnte nicht dekodiert werden: Feld fehlt".
    if (reason.ends_with('.')) reason.remove_suffix(1);
    return userManifestUndecodable(id) + ": " + std::string(reason);
}
// Folder name of a copy whose name has no letter, mark or digit.
inline constexpr std::string_view fallbackSlug = "vorlage";

// Invoice context.
inline constexpr std::string_view typeLabelInvoice = "Rechnung";
inline constexpr std::string_view typeLabelCorrected = "Stornorechnung";
inline constexpr std::string_view typeLabelCreditNote = "Gutschrift";
inline constexpr std::string_view unitLabelHours = "Std.";
inline constexpr std::string_view unitLabelPiece = "Stk.";
// An en dash with a space on each side, placed between the start and end of a period.
inline constexpr std::string_view periodSeparator = " \u2013 ";

} // namespace ledra::renderingtexts
