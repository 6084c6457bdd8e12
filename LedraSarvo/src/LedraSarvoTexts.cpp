/*
 * Turns an exception into a German message for the user: FinalizeError kinds with their own text
 * get that text, the remaining kinds get a generic prefix before what(), and any other exception
 * returns what() unchanged.
 */
#include "LedraSarvo/LedraSarvoTexts.h"

#include "LedraSarvo/InvoiceFinalizer.h"

namespace ledra {

std::string LedraSarvoTexts::finalizeErrorMessage(const std::exception& error) {
    const auto* finalizeError = dynamic_cast<const FinalizeError*>(&error);
    if (!finalizeError) return error.what();
    switch (finalizeError->kind()) {
    case FinalizeError::Kind::notADraft: return "Diese Rechnung ist bereits festgeschrieben.";
    case FinalizeError::Kind::emptyDraft: return "Der Entwurf hat keine Positionen.";
    case FinalizeError::Kind::incompleteSellerProfile:
        // field() names the missing profile entry inside the message.
        return "Stammdaten unvollständig (" + finalizeError->field() + ") \u2014 bitte in den Einstellungen ergänzen.";
    case FinalizeError::Kind::stornoAlreadyExists: return "Zu dieser Rechnung existiert bereits eine Stornorechnung.";
    case FinalizeError::Kind::vatFromKleinunternehmer:
        return "Als Kleinunternehmer (§ 19 UStG) darf die Rechnung keine Umsatzsteuer ausweisen. Bitte den Entwurf "
               "aktualisieren oder in den Einstellungen unter \u201EProfil\u201C die Einstellung \u201EKleinunternehmer "
               "(§ 19 UStG)\u201C prüfen.";
    // These kinds have no text of their own and fall through to the generic message after the
    // switch.
    case FinalizeError::Kind::notFound:
    case FinalizeError::Kind::notFinalized:
    case FinalizeError::Kind::alreadyCanceled: break;
    }
    return std::string("Festschreiben fehlgeschlagen: ") + error.what();
}

} // namespace ledra
