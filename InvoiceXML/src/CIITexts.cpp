// The German wording of the rule checks, in one place: the message of every
// CIIValidationError case.
#include "InvoiceXML/CIIWriter.h"

#include "InvoiceXML/CIIFormat.h"

#include <string>
#include <variant>

namespace ledra {

namespace {

// Inherits the call operator of every lambda it is built from, so std::visit below picks the
// lambda whose parameter matches the active Case alternative; an alternative with no matching
// lambda stops the build.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces Ts from the lambdas given in braces, so Overloaded{...} needs no template arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Amounts and counts appear as the raw integers the checks compare, in cents and not as formatted
// money: 12345 prints as "12345", not "123.45".
std::string n(int64_t value) { return std::to_string(value); }

// "S mit 19.00 %"
std::string categoryAndRate(TaxTreatment treatment) {
    // The rate in basis points goes through formatAmount, which reads it like cents: 1900 becomes
    // "19.00".
    return categoryCode(treatment) + " mit " + formatAmount(rateBasisPoints(treatment)) + " %";
}

using Party = CIIValidationError::Party;

// "des Verkäufers" / "des Käufers"
std::string ofParty(Party party) { return party == Party::seller ? "des Verk\u00e4ufers" : "des K\u00e4ufers"; }

} // namespace

// Builds the message that CIIValidationError hands to std::runtime_error, so what() and
// description() return it. std::visit needs one common result type, so every lambda returns
// std::string: bare literals are wrapped in std::string(...), while concatenations already yield a
// std::string once a std::string operand joins the first +.
std::string describe(const CIIValidationError::Case& value) {
    using E = CIIValidationError;
    return std::visit(
        Overloaded{
            [](const E::LineTotalMismatch& e) {
                // Example: lines summing to 10000 cents against a declared 9900 give "BR-CO-10:
                // Summe Positionsnetto (10000) ≠ BT-106 (9900).".
                return "BR-CO-10: Summe Positionsnetto (" + n(e.sumOfLines) + ") \u2260 BT-106 (" + n(e.declared)
                       + ").";
            },
            [](const E::TaxBasisMismatch& e) {
                return "BR-CO-13: Summe USt-Basen (" + n(e.sumOfBuckets) + ") \u2260 BT-109 (" + n(e.declared) + ").";
            },
            [](const E::TaxTotalMismatch& e) {
                // The VAT sum check has no rule number of its own, so this message starts directly
                // with the sums.
                return "Summe USt-Buckets (" + n(e.sumOfBuckets) + ") \u2260 BT-110 (" + n(e.declared) + ").";
            },
            [](const E::GrandTotalMismatch& e) {
                return "BR-CO-15: Basis+Steuer (" + n(e.basisPlusTax) + ") \u2260 BT-112 (" + n(e.declared) + ").";
            },
            [](const E::DuePayableMismatch& e) {
                return "BR-CO-16: BT-115 (" + n(e.declared) + ") \u2260 BT-112 (" + n(e.grandTotal) + ").";
            },
            [](const E::CurrencyMismatch& e) {
                return "Uneinheitliche W\u00e4hrung: erwartet " + e.expected + ", gefunden " + e.found + ".";
            },
            [](const E::MissingBuyerReference&) {
                return std::string("BR-DE-15: BuyerReference (BT-10) ist f\u00fcr dieses Profil Pflicht.");
            },
            [](const E::MissingBuyerEmail&) {
                return std::string("Elektronische K\u00e4uferadresse (E-Mail, BT-49) fehlt \u2014 Pflicht "
                                   "f\u00fcr XRechnung.");
            },
            [](const E::MissingSellerContactEmail&) {
                return std::string("BR-DE-2: Seller-Kontakt-E-Mail (BT-43) ist f\u00fcr dieses Profil Pflicht.");
            },
            [](const E::MissingIBAN&) { return std::string("BR-DE-1: IBAN (BT-84) fehlt."); },
            [](const E::ReverseChargeRequiresSellerVATID&) {
                return std::string("Reverse Charge (\u00a7 13b/AE) verlangt eine USt-IdNr. des Verk\u00e4ufers.");
            },
            [](const E::MissingItemName& e) {
                // position is the item's own position number, the one written as LineID, not its
                // index in the item list.
                return "BR-25: Position " + n(e.position)
                       + " hat keinen Artikelnamen (BT-153): Titel und Beschreibung sind leer.";
            },
            [](const E::MissingSellerVATID&) {
                return std::string("BR-CO-26: USt-IdNr. des Verk\u00e4ufers (BT-31) fehlt \u2014 eine "
                                   "Steuernummer allein identifiziert den Verk\u00e4ufer nicht.");
            },
            [](const E::ReverseChargeRequiresBuyerVATID&) {
                return std::string("BR-AE-02: Reverse Charge (\u00a7 13b/AE) verlangt eine USt-IdNr. "
                                   "des K\u00e4ufers (BT-48).");
            },
            [](const E::MissingSellerContactPhone&) {
                return std::string("BR-DE-6: Seller-Kontakt-Telefon (BT-42) ist f\u00fcr dieses Profil Pflicht.");
            },
            [](const E::VATIDWithoutCountryPrefix& e) {
                // e.vatId is the identifier as it would be written, after the same text handling
                // the writer applies.
                return "BR-CO-09: USt-IdNr. " + ofParty(e.party) + " (" + e.vatId
                       + ") beginnt nicht mit einem L\u00e4nderk\u00fcrzel nach ISO 3166-1.";
            },
            [](const E::InvalidCountryCode& e) {
                if (e.countryCode.empty()) {
                    // An empty code means the address has no country at all, because the check
                    // passes the trimmed code; it is reported under the party's own BR-9 or BR-11.
                    // Any other rejected code is BR-CL-14. Both returns are std::string, so the
                    // deduced return type stays single.
                    return std::string(e.party == Party::seller ? "BR-9" : "BR-11") + ": Adresse " + ofParty(e.party)
                           + " ohne L\u00e4ndercode (" + (e.party == Party::seller ? "BT-40" : "BT-55") + ").";
                }
                return "BR-CL-14: L\u00e4ndercode \u201e" + e.countryCode + "\u201c der Adresse " + ofParty(e.party)
                       + " ist kein Code nach ISO 3166-1 alpha-2.";
            },
            [](const E::MissingLines&) { return std::string("BR-16: Die Rechnung enth\u00e4lt keine Position."); },
            [](const E::DeliveryPeriodReversed&) {
                return std::string("BR-29: Der Leistungszeitraum endet (BT-74) vor seinem Beginn (BT-73).");
            },
            [](const E::MissingCity& e) {
                return std::string(e.party == Party::seller ? "BR-DE-3: Ort des Verk\u00e4ufers (BT-37)"
                                                            : "BR-DE-8: Ort des K\u00e4ufers (BT-52)")
                       + " ist f\u00fcr dieses Profil Pflicht.";
            },
            [](const E::MissingPostcode& e) {
                return std::string(e.party == Party::seller ? "BR-DE-4: Postleitzahl des Verk\u00e4ufers (BT-38)"
                                                            : "BR-DE-9: Postleitzahl des K\u00e4ufers (BT-53)")
                       + " ist f\u00fcr dieses Profil Pflicht.";
            },
            [](const E::MissingInvoiceNumber&) { return std::string("BR-02: Rechnungsnummer (BT-1) fehlt."); },
            [](const E::InvalidCurrencyCode& e) {
                // Same split as for the country code: the trimmed code is empty when missing
                // (BR-05), otherwise it is not on the accepted list (BR-CL-04).
                if (e.currencyCode.empty()) return std::string("BR-05: W\u00e4hrungscode (BT-5) fehlt.");
                return "BR-CL-04: W\u00e4hrungscode \u201e" + e.currencyCode
                       + "\u201c (BT-5) ist kein Code nach ISO 4217.";
            },
            [](const E::MissingPartyName& e) {
                return std::string(e.party == Party::seller ? "BR-06: Name des Verk\u00e4ufers (BT-27) fehlt."
                                                            : "BR-07: Name des K\u00e4ufers (BT-44) fehlt.");
            },
            [](const E::MissingPrecedingInvoiceNumber&) {
                return std::string("BR-55: Nummer der vorausgehenden Rechnung (BT-25) fehlt.");
            },
            [](const E::MissingVATBreakdownEntry& e) {
                // The rule number is built from the treatment's category code, so each category
                // gets its own BR-...-01 text.
                return "BR-" + categoryCode(e.treatment) + "-01: Positionen der USt-Kategorie "
                       + categoryAndRate(e.treatment) + " ohne Eintrag in der USt-Aufschl\u00fcsselung (BG-23).";
            },
            [](const E::VATBreakdownMismatch& e) {
                return "BR-" + categoryCode(e.treatment) + "-08: Summe Positionsnetto der USt-Kategorie "
                       + categoryAndRate(e.treatment) + " (" + n(e.sumOfLines)
                       + ") \u2260 Basis in der USt-Aufschl\u00fcsselung (" + n(e.sumOfBuckets) + ").";
            },
            [](const E::DuplicateVATBreakdownEntry& e) {
                // count is how many breakdown entries carry this treatment; validation only
                // reports it when it is above one.
                return "BR-" + categoryCode(e.treatment) + "-08: USt-Kategorie " + categoryAndRate(e.treatment)
                       + " steht " + n(e.count)
                       + "-mal in der USt-Aufschl\u00fcsselung (BG-23); ihre Basis muss in einem Eintrag der "
                         "Summe Positionsnetto dieser Kategorie entsprechen.";
            },
            [](const E::VATAmountMismatch& e) {
                const std::string rule = "BR-" + categoryCode(e.treatment) + "-09: ";
                // Zero-rate treatments follow vatAmountFits, which demands a VAT amount of exactly
                // 0 for them, so the message says so; rated ones only state that the amount does
                // not match the base.
                if (rateBasisPoints(e.treatment) == 0) {
                    return rule + "USt-Betrag der Kategorie " + categoryAndRate(e.treatment) + " muss 0 sein, ist aber "
                           + n(e.declared) + ".";
                }
                return rule + "USt-Betrag (" + n(e.declared) + ") der Kategorie " + categoryAndRate(e.treatment)
                       + " passt nicht zur Basis (" + n(e.baseCents) + ").";
            },
            [](const E::InvalidDiscountTerms& e) {
                // e.line is the offending payment-terms line after white-space normalisation,
                // quoted in German quotation marks.
                return "BR-DE-18: Zeile \u201e" + e.line
                       + "\u201c der Zahlungsbedingungen (BT-20) ist keine g\u00fcltige Skonto-Angabe "
                         "(#SKONTO#TAGE=n#PROZENT=n.nn#, wahlweise mit BASISBETRAG=n.nn# am Ende, "
                         "abgeschlossen mit einem Zeilenumbruch).";
            },
            [](const E::ValueOutOfRange&) {
                // Raised both for sums that leave int64 and for single values the formatters
                // cannot write, so it names no field.
                return std::string("Betrag, Summe oder Menge au\u00dferhalb des darstellbaren Bereichs.");
            },
        },
        value);
}

} // namespace ledra
