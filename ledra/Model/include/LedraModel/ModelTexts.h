// German texts of the app model that are its own (its refusals and notices), not an
// operation's error text passed on from the layers below.
#pragma once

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

} // namespace ledra::app::ModelTexts
