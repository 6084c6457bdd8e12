/*
 * Tests CIIWriter::firstViolation, which checks an invoice document against the rules for one
 * profile and returns only the first rule it breaks, as a CIIValidationError. It also tests that
 * error type. Each error case carries a German text beginning with its rule identifier, which
 * description() and what() both return. The table-driven test builds each document from a named
 * fixture, lets a lambda edit its JSON, and expects one result for zugferdEN16931 and one for
 * xrechnung30. The second profile adds rules such as buyer reference, buyer and seller e-mail,
 * seller phone, city and postcode. Where a document breaks several rules, the case shows which one
 * is checked first.
 */
#include "InvoiceXML/CIIWriter.h"

#include "FixtureSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace ledra {
namespace {

using testing::fixture;
using E = CIIValidationError;
using Json = nlohmann::json;
using Party = CIIValidationError::Party;

// The int64 maximum, used to push sums and quantities out of range.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Texts are compared exactly. Some cases pick their rule by payload. InvalidCountryCode gives BR-9
// or BR-11 for an empty code, by party, and BR-CL-14 for a non-empty one. InvalidCurrencyCode
// gives BR-05 for empty and BR-CL-04 otherwise. VATBreakdownMismatch takes its prefix from the
// category, S or AE. For exempt category E, VATAmountMismatch says the amount must be 0.
TEST(CIIValidationError, DescriptionsAreTheGermanRuleTexts) {
    const std::pair<E::Case, std::string> cases[] = {
        {E::LineTotalMismatch{12345, 12346}, "BR-CO-10: Summe Positionsnetto (12345) \u2260 BT-106 (12346)."},
        {E::TaxBasisMismatch{0, -5000}, "BR-CO-13: Summe USt-Basen (0) \u2260 BT-109 (-5000)."},
        {E::TaxTotalMismatch{-1, 2}, "Summe USt-Buckets (-1) \u2260 BT-110 (2)."},
        {E::GrandTotalMismatch{11900, 11901}, "BR-CO-15: Basis+Steuer (11900) \u2260 BT-112 (11901)."},
        {E::DuePayableMismatch{100, 90}, "BR-CO-16: BT-115 (90) \u2260 BT-112 (100)."},
        {E::CurrencyMismatch{"EUR", "USD"}, "Uneinheitliche W\u00e4hrung: erwartet EUR, gefunden USD."},
        {E::MissingBuyerReference{}, "BR-DE-15: BuyerReference (BT-10) ist f\u00fcr dieses Profil Pflicht."},
        {E::MissingBuyerEmail{},
         "Elektronische K\u00e4uferadresse (E-Mail, BT-49) fehlt \u2014 Pflicht f\u00fcr XRechnung."},
        {E::MissingSellerContactEmail{}, "BR-DE-2: Seller-Kontakt-E-Mail (BT-43) ist f\u00fcr dieses Profil Pflicht."},
        {E::MissingIBAN{}, "BR-DE-1: IBAN (BT-84) fehlt."},
        {E::ReverseChargeRequiresSellerVATID{},
         "Reverse Charge (\u00a7 13b/AE) verlangt eine USt-IdNr. des Verk\u00e4ufers."},
        {E::MissingItemName{7},
         "BR-25: Position 7 hat keinen Artikelnamen (BT-153): Titel und Beschreibung sind leer."},
        {E::MissingSellerVATID{},
         "BR-CO-26: USt-IdNr. des Verk\u00e4ufers (BT-31) fehlt \u2014 eine Steuernummer allein "
         "identifiziert den Verk\u00e4ufer nicht."},
        {E::ReverseChargeRequiresBuyerVATID{},
         "BR-AE-02: Reverse Charge (\u00a7 13b/AE) verlangt eine USt-IdNr. des K\u00e4ufers (BT-48)."},
        {E::MissingSellerContactPhone{}, "BR-DE-6: Seller-Kontakt-Telefon (BT-42) ist f\u00fcr dieses Profil Pflicht."},
        {E::VATIDWithoutCountryPrefix{Party::buyer, "123"},
         "BR-CO-09: USt-IdNr. des K\u00e4ufers (123) beginnt nicht mit einem L\u00e4nderk\u00fcrzel nach ISO 3166-1."},
        {E::InvalidCountryCode{Party::seller, ""}, "BR-9: Adresse des Verk\u00e4ufers ohne L\u00e4ndercode (BT-40)."},
        {E::InvalidCountryCode{Party::buyer, ""}, "BR-11: Adresse des K\u00e4ufers ohne L\u00e4ndercode (BT-55)."},
        {E::InvalidCountryCode{Party::buyer, "de"}, "BR-CL-14: L\u00e4ndercode \u201ede\u201c der Adresse des "
                                                    "K\u00e4ufers ist kein Code nach ISO 3166-1 alpha-2."},
        {E::MissingLines{}, "BR-16: Die Rechnung enth\u00e4lt keine Position."},
        {E::DeliveryPeriodReversed{}, "BR-29: Der Leistungszeitraum endet (BT-74) vor seinem Beginn (BT-73)."},
        {E::MissingCity{Party::seller}, "BR-DE-3: Ort des Verk\u00e4ufers (BT-37) ist f\u00fcr dieses Profil Pflicht."},
        {E::MissingPostcode{Party::seller},
         "BR-DE-4: Postleitzahl des Verk\u00e4ufers (BT-38) ist f\u00fcr dieses Profil Pflicht."},
        {E::MissingCity{Party::buyer}, "BR-DE-8: Ort des K\u00e4ufers (BT-52) ist f\u00fcr dieses Profil Pflicht."},
        {E::MissingPostcode{Party::buyer},
         "BR-DE-9: Postleitzahl des K\u00e4ufers (BT-53) ist f\u00fcr dieses Profil Pflicht."},
        {E::ValueOutOfRange{}, "Betrag, Summe oder Menge au\u00dferhalb des darstellbaren Bereichs."},
        {E::MissingInvoiceNumber{}, "BR-02: Rechnungsnummer (BT-1) fehlt."},
        {E::InvalidCurrencyCode{""}, "BR-05: W\u00e4hrungscode (BT-5) fehlt."},
        {E::InvalidCurrencyCode{"eur"},
         "BR-CL-04: W\u00e4hrungscode \u201eeur\u201c (BT-5) ist kein Code nach ISO 4217."},
        {E::MissingPartyName{Party::seller}, "BR-06: Name des Verk\u00e4ufers (BT-27) fehlt."},
        {E::MissingPartyName{Party::buyer}, "BR-07: Name des K\u00e4ufers (BT-44) fehlt."},
        {E::MissingPrecedingInvoiceNumber{}, "BR-55: Nummer der vorausgehenden Rechnung (BT-25) fehlt."},
        {E::MissingVATBreakdownEntry{TaxTreatment::zero},
         "BR-Z-01: Positionen der USt-Kategorie Z mit 0.00 % ohne Eintrag in der USt-Aufschl\u00fcsselung (BG-23)."},
        {E::VATBreakdownMismatch{TaxTreatment::reduced7, 1000, -5},
         "BR-S-08: Summe Positionsnetto der USt-Kategorie S mit 7.00 % (1000) \u2260 Basis in der "
         "USt-Aufschl\u00fcsselung (-5)."},
        {E::VATBreakdownMismatch{TaxTreatment::reverseCharge13b, 0, 100},
         "BR-AE-08: Summe Positionsnetto der USt-Kategorie AE mit 0.00 % (0) \u2260 Basis in der "
         "USt-Aufschl\u00fcsselung (100)."},
        {E::DuplicateVATBreakdownEntry{TaxTreatment::standard19, 2},
         "BR-S-08: USt-Kategorie S mit 19.00 % steht 2-mal in der USt-Aufschl\u00fcsselung (BG-23); ihre Basis "
         "muss in einem Eintrag der Summe Positionsnetto dieser Kategorie entsprechen."},
        {E::VATAmountMismatch{TaxTreatment::standard19, 194750, 36903},
         "BR-S-09: USt-Betrag (36903) der Kategorie S mit 19.00 % passt nicht zur Basis (194750)."},
        {E::VATAmountMismatch{TaxTreatment::kleinunternehmer, 5000, -1},
         "BR-E-09: USt-Betrag der Kategorie E mit 0.00 % muss 0 sein, ist aber -1."},
        {E::InvalidDiscountTerms{"#1 sofort"},
         "BR-DE-18: Zeile \u201e#1 sofort\u201c der Zahlungsbedingungen (BT-20) ist keine g\u00fcltige "
         "Skonto-Angabe (#SKONTO#TAGE=n#PROZENT=n.nn#, wahlweise mit BASISBETRAG=n.nn# am Ende, abgeschlossen "
         "mit einem Zeilenumbruch)."},
    };
    // description() and what() must give the same text.
    for (const auto& [value, text] : cases) {
        const CIIValidationError error(value);
        EXPECT_EQ(error.description(), text);
        EXPECT_EQ(std::string(error.what()), text);
    }
}

// Equality needs both the same case and the same payload. Swapped numbers, the same numbers in
// another case, or another party all compare unequal.
TEST(CIIValidationError, EqualOnlyForTheSameCaseAndPayload) {
    EXPECT_EQ(E(E::LineTotalMismatch{1, 2}), E(E::LineTotalMismatch{1, 2}));
    EXPECT_NE(E(E::LineTotalMismatch{1, 2}), E(E::LineTotalMismatch{2, 1}));
    EXPECT_NE(E(E::LineTotalMismatch{1, 2}), E(E::TaxBasisMismatch{1, 2}));
    EXPECT_NE(E(E::MissingCity{Party::seller}), E(E::MissingCity{Party::buyer}));
    EXPECT_EQ(E(E::MissingIBAN{}), E(E::MissingIBAN{}));
}

// One table row: the fixture names the starting document, change edits its JSON (an empty function
// leaves it as it is), and zugferd and xrechnung give the expected first violation for each
// profile.
struct CheckCase {
    const char* name;
    const char* fixture;
    std::function<void(Json&)> change;
    std::optional<E::Case> zugferd; // nullopt: passes
    std::optional<E::Case> xrechnung;
};

// Writes all three totals at once; callers pass gross = net + tax, so only the rule under test
// fails.
void setTotals(Json& j, int64_t net, int64_t tax, int64_t gross) {
    j["totals"] = {{"netCents", net}, {"taxCents", tax}, {"grossCents", gross}};
}

// Replaces all lines by one line with the given treatment and net amount and
// keeps buckets and totals consistent.
void singleLine(Json& j, const char* treatment, int64_t net, bool withBucket = true) {
    // The first line is copied, so title, quantity and price stay as in the fixture, and only
    // treatment and net change.
    Json line = j["items"][0];
    line["taxTreatment"] = treatment;
    line["netCents"] = net;
    j["items"] = Json::array({line});
    // Without a bucket the breakdown is an empty array, which lets a case reach the sum checks
    // with no bucket. The bucket written otherwise carries tax 0, so the totals become net, 0,
    // net.
    j["vatBreakdown"] =
        withBucket ? Json::array({{{"taxTreatment", treatment}, {"baseCents", net}, {"taxCents", 0}}}) : Json::array();
    setTotals(j, net, 0, net);
}

// A text counts as missing when it is blank after trimming whitespace (spaces, newlines, tabs,
// U+2003) or holds only control characters. VAT ids are trimmed before the prefix check, so "
// de123 " is reported as "de123". EL passes as a VAT id prefix but is rejected as an address
// country code. Delivery periods compare Berlin calendar days, not instants: an end earlier on the
// same Berlin day passes, while an end on the previous Berlin day fails.
TEST(CIIValidation, RunsTheChecksInOrderAndThrowsTheFirstFailure) {
    // In the standard19 fixture the two lines are 76000 and 118750 net, 194750 together. The tax
    // is 37003 (19 % of 194750 is 37002.5) and the gross is 194750 + 37003 = 231753. The
    // bucket-tax case and the grand-total case each put one value a cent off these.
    const CheckCase cases[] = {
        {"valid", "standard19", {}, std::nullopt, std::nullopt},
        {"cancellation with negative amounts", "cancellation", {}, std::nullopt, std::nullopt},
        {"no lines and no buckets pass the sums, then need a line", "standard19",
         [](Json& j) {
             // All totals zero keep every sum rule satisfied, so only the missing-line rule can
             // fail.
             j["items"] = Json::array();
             j["vatBreakdown"] = Json::array();
             setTotals(j, 0, 0, 0);
         },
         E::MissingLines{}, E::MissingLines{}},
        {"no buckets for a net of 5000", "standard19",
         [](Json& j) {
             // With the single bucket removed, the bucket bases sum to 0 against a total net of
             // 5000, hence TaxBasisMismatch{0, 5000}.
             singleLine(j, "standard19", 5000, false);
         },
         E::TaxBasisMismatch{0, 5000}, E::TaxBasisMismatch{0, 5000}},
        // The sums agree, but receivers refuse lines whose category has no VAT
        // breakdown (and an invoice without any).
        {"zero net without buckets passes the sums, then needs a bucket for its line", "standard19",
         [](Json& j) { singleLine(j, "standard19", 0, false); }, E::MissingVATBreakdownEntry{TaxTreatment::standard19},
         E::MissingVATBreakdownEntry{TaxTreatment::standard19}},
        {"zero-rated line of net 0 without its bucket", "standard19",
         [](Json& j) {
             // The second line becomes zero-rated with net 0, and the standard bucket and totals
             // shrink to the first line alone: 19 % of 76000 is 14440, and 76000 + 14440 = 90440.
             // Every sum agrees, yet the zero category still has no bucket.
             j["items"][1]["taxTreatment"] = "zero";
             j["items"][1]["unitPriceCents"] = 0;
             j["items"][1]["netCents"] = 0;
             j["vatBreakdown"][0]["baseCents"] = 76000;
             j["vatBreakdown"][0]["taxCents"] = 14440;
             setTotals(j, 76000, 14440, 90440);
         },
         E::MissingVATBreakdownEntry{TaxTreatment::zero}, E::MissingVATBreakdownEntry{TaxTreatment::zero}},
        {"lines and buckets both wrong: the line sum first", "standard19",
         [](Json& j) {
             // Both the line sum (1 + 118750) and the bucket base (2) are wrong; the line sum is
             // checked against the total net 194750 first.
             j["items"][0]["netCents"] = 1;
             j["vatBreakdown"][0]["baseCents"] = 2;
         },
         E::LineTotalMismatch{1 + 118750, 194750}, E::LineTotalMismatch{1 + 118750, 194750}},
        {"bucket tax sum", "standard19", [](Json& j) { j["vatBreakdown"][0]["taxCents"] = 37002; },
         E::TaxTotalMismatch{37002, 37003}, E::TaxTotalMismatch{37002, 37003}},
        {"grand total", "standard19", [](Json& j) { j["totals"]["grossCents"] = 231754; },
         E::GrandTotalMismatch{231753, 231754}, E::GrandTotalMismatch{231753, 231754}},
        {"XRechnung fields and IBAN all missing", "standard19",
         [](Json& j) {
             // Four fields are broken at once. zugferdEN16931 requires only the IBAN among them,
             // while xrechnung30 reports the buyer reference, so that one is checked before the
             // IBAN.
             j["buyer"].erase("buyerReference");
             j["buyer"]["email"] = nullptr;
             j["seller"]["contactEmail"] = " ";
             j["seller"]["iban"] = "";
         },
         E::MissingIBAN{}, E::MissingBuyerReference{}},
        {"blank buyer reference", "standard19", [](Json& j) { j["buyer"]["buyerReference"] = " \n\t"; },
         std::nullopt, E::MissingBuyerReference{}},
        {"blank buyer e-mail", "standard19", [](Json& j) { j["buyer"]["email"] = "\u2003"; },
         std::nullopt, E::MissingBuyerEmail{}},
        {"blank seller e-mail", "standard19", [](Json& j) { j["seller"]["contactEmail"] = "\n"; },
         std::nullopt, E::MissingSellerContactEmail{}},
        {"blank IBAN", "standard19", [](Json& j) { j["seller"]["iban"] = "   "; }, E::MissingIBAN{},
         E::MissingIBAN{}},
        {"reverse-charge bucket with tax number only", "reverse-charge",
         [](Json& j) { j["seller"].erase("vatId"); }, E::ReverseChargeRequiresSellerVATID{},
         E::ReverseChargeRequiresSellerVATID{}},
        {"reverse-charge line without AE bucket does not start the seller check", "standard19",
         [](Json& j) {
             // The bucket stays standard19 while the line turns reverse charge. The reverse-charge
             // seller rule starts only from an AE bucket, so the general seller VAT id rule fires,
             // and it does so before any breakdown check.
             singleLine(j, "standard19", 1000);
             j["items"][0]["taxTreatment"] = "reverseCharge13b";
             j["vatBreakdown"][0]["taxCents"] = 0;
             j["seller"].erase("vatId");
         },
         E::MissingSellerVATID{}, E::MissingSellerVATID{}},
        {"line without any name", "standard19",
         [](Json& j) {
             // With both title and description blank, the line is reported by its position value,
             // 2.
             j["items"][1]["title"] = " ";
             j["items"][1]["description"] = "\n";
         },
         E::MissingItemName{2}, E::MissingItemName{2}},
        {"a blank title falls back to the description", "standard19",
         [](Json& j) { j["items"][0]["title"] = " "; }, std::nullopt, std::nullopt},
        {"seller with tax number only", "kleinunternehmer", [](Json& j) { j["seller"]["vatId"] = " "; },
         E::MissingSellerVATID{}, E::MissingSellerVATID{}},
        {"reverse charge without buyer VAT id", "reverse-charge", [](Json& j) { j["buyer"].erase("vatId"); },
         E::ReverseChargeRequiresBuyerVATID{}, E::ReverseChargeRequiresBuyerVATID{}},
        {"reverse-charge line without buyer VAT id", "standard19",
         [](Json& j) {
             // Unlike the seller rule, the reverse-charge buyer rule starts from a reverse-charge
             // line even when no AE bucket exists.
             singleLine(j, "standard19", 1000);
             j["items"][0]["taxTreatment"] = "reverseCharge13b";
             j["buyer"].erase("vatId");
         },
         E::ReverseChargeRequiresBuyerVATID{}, E::ReverseChargeRequiresBuyerVATID{}},
        {"seller VAT id without country prefix", "standard19", [](Json& j) { j["seller"]["vatId"] = " de123 "; },
         E::VATIDWithoutCountryPrefix{Party::seller, "de123"}, E::VATIDWithoutCountryPrefix{Party::seller, "de123"}},
        {"buyer VAT id without country prefix", "standard19", [](Json& j) { j["buyer"]["vatId"] = "X"; },
         E::VATIDWithoutCountryPrefix{Party::buyer, "X"}, E::VATIDWithoutCountryPrefix{Party::buyer, "X"}},
        {"Greek VAT prefix", "standard19", [](Json& j) { j["buyer"]["vatId"] = "EL123456789"; }, std::nullopt,
         std::nullopt},
        {"buyer without country", "standard19", [](Json& j) { j["buyer"]["address"]["countryCode"] = ""; },
         E::InvalidCountryCode{Party::buyer, ""}, E::InvalidCountryCode{Party::buyer, ""}},
        {"seller country not ISO", "standard19",
         [](Json& j) { j["seller"]["address"]["countryCode"] = "Deutschland"; },
         E::InvalidCountryCode{Party::seller, "Deutschland"}, E::InvalidCountryCode{Party::seller, "Deutschland"}},
        {"EL is no country code", "standard19", [](Json& j) { j["buyer"]["address"]["countryCode"] = "EL"; },
         E::InvalidCountryCode{Party::buyer, "EL"}, E::InvalidCountryCode{Party::buyer, "EL"}},
        // Days are Berlin days: 23:00 UTC on 1 February is midnight on the 2nd.
        {"service period ending a day before it starts", "standard19",
         [](Json& j) { j["deliveryPeriod"] = {{"start", "2025-02-01T23:00:00Z"}, {"end", "2025-02-01T22:59:59Z"}}; },
         E::DeliveryPeriodReversed{}, E::DeliveryPeriodReversed{}},
        {"service period ending earlier on its first Berlin day, a UTC day before", "standard19",
         [](Json& j) { j["deliveryPeriod"] = {{"start", "2025-02-02T00:30:00Z"}, {"end", "2025-02-01T23:10:00Z"}}; },
         std::nullopt, std::nullopt},
        {"service period ending earlier on its first day", "standard19",
         [](Json& j) { j["deliveryPeriod"] = {{"start", "2025-02-01T18:00:00Z"}, {"end", "2025-02-01T09:00:00Z"}}; },
         std::nullopt, std::nullopt},
        {"no telephone", "standard19", [](Json& j) { j["seller"].erase("contactPhone"); }, std::nullopt,
         E::MissingSellerContactPhone{}},
        {"seller without city", "standard19", [](Json& j) { j["seller"]["address"]["city"] = " "; },
         std::nullopt, E::MissingCity{Party::seller}},
        {"seller without postcode", "standard19", [](Json& j) { j["seller"]["address"]["postalCode"] = ""; },
         std::nullopt, E::MissingPostcode{Party::seller}},
        {"buyer without city", "standard19", [](Json& j) { j["buyer"]["address"]["city"] = ""; }, std::nullopt,
         E::MissingCity{Party::buyer}},
        {"buyer without postcode", "standard19", [](Json& j) { j["buyer"]["address"]["postalCode"] = ""; },
         std::nullopt, E::MissingPostcode{Party::buyer}},
        // Texts that hold nothing XML can carry reach the receiver as empty elements.
        {"buyer reference of control characters only", "standard19",
         [](Json& j) { j["buyer"]["buyerReference"] = "\u0001\u001f"; }, std::nullopt, E::MissingBuyerReference{}},
        // Such a title is left out, and the description names the line.
        {"title of control characters only", "standard19", [](Json& j) { j["items"][0]["title"] = "\u0001"; },
         std::nullopt, std::nullopt},
        {"title and description of control characters only", "standard19",
         [](Json& j) {
             j["items"][0]["title"] = "\u0001";
             j["items"][0]["description"] = "\u0002 ";
         },
         E::MissingItemName{1}, E::MissingItemName{1}},
        {"blank invoice number", "standard19", [](Json& j) { j["number"] = " "; }, E::MissingInvoiceNumber{},
         E::MissingInvoiceNumber{}},
        {"empty currency", "standard19", [](Json& j) { j["currencyCode"] = ""; }, E::InvalidCurrencyCode{""},
         E::InvalidCurrencyCode{""}},
        {"lower-case currency", "standard19", [](Json& j) { j["currencyCode"] = "eur"; },
         E::InvalidCurrencyCode{"eur"}, E::InvalidCurrencyCode{"eur"}},
        {"another ISO currency", "standard19", [](Json& j) { j["currencyCode"] = "CHF"; }, std::nullopt,
         std::nullopt},
        {"seller name of control characters", "standard19", [](Json& j) { j["seller"]["name"] = "\u0007"; },
         E::MissingPartyName{Party::seller}, E::MissingPartyName{Party::seller}},
        {"empty buyer name", "standard19", [](Json& j) { j["buyer"]["name"] = ""; },
         E::MissingPartyName{Party::buyer}, E::MissingPartyName{Party::buyer}},
        {"preceding invoice without number", "cancellation", [](Json& j) { j["precedingInvoice"]["number"] = "\n"; },
         E::MissingPrecedingInvoiceNumber{}, E::MissingPrecedingInvoiceNumber{}},
        {"line under a treatment its bucket does not carry", "standard19",
         [](Json& j) { j["items"][1]["taxTreatment"] = "reduced7"; },
         E::VATBreakdownMismatch{TaxTreatment::standard19, 76000, 194750},
         E::VATBreakdownMismatch{TaxTreatment::standard19, 76000, 194750}},
        // The receivers compare each bucket's base with the whole line sum.
        {"one treatment split over two buckets", "standard19",
         [](Json& j) {
             // The bases (76000 + 118750) and taxes (14440 + 22563 = 37003) add up to the totals,
             // so only the duplicate rule fails, with count 2.
             j["vatBreakdown"] = Json::array({{{"taxTreatment", "standard19"}, {"baseCents", 76000}, {"taxCents", 14440}},
                                              {{"taxTreatment", "standard19"}, {"baseCents", 118750}, {"taxCents", 22563}}});
         },
         E::DuplicateVATBreakdownEntry{TaxTreatment::standard19, 2},
         E::DuplicateVATBreakdownEntry{TaxTreatment::standard19, 2}},
        {"a discount entry and the next one joined by a lone carriage return", "standard19",
         [](Json& j) { j["paymentTermsText"] = "#SKONTO#TAGE=7#PROZENT=3.00#\r#SKONTO#TAGE=14#PROZENT=2.00#"; },
         std::nullopt, E::InvalidDiscountTerms{"#SKONTO#TAGE=7#PROZENT=3.00# #SKONTO#TAGE=14#PROZENT=2.00#"}},
        {"VAT amount a whole unit off", "standard19",
         [](Json& j) {
             // Stated tax 36903 against the 37003 expected for base 194750 is 100 cents, one whole
             // unit, off and is rejected. 99 cents off passes in the next case. The totals follow
             // the stated tax, so only this rule can fail.
             j["vatBreakdown"][0]["taxCents"] = 37003 - 100;
             setTotals(j, 194750, 37003 - 100, 194750 + 37003 - 100);
         },
         E::VATAmountMismatch{TaxTreatment::standard19, 194750, 36903},
         E::VATAmountMismatch{TaxTreatment::standard19, 194750, 36903}},
        {"VAT amount within a unit", "standard19",
         [](Json& j) {
             j["vatBreakdown"][0]["taxCents"] = 37003 - 99;
             setTotals(j, 194750, 37003 - 99, 194750 + 37003 - 99);
         },
         std::nullopt, std::nullopt},
        {"VAT on an exempt bucket", "kleinunternehmer",
         [](Json& j) {
             // An exempt E bucket must carry exactly 0 tax: one cent fails, with base 54900 and
             // the stated 1 in the payload.
             j["vatBreakdown"][0]["taxCents"] = 1;
             setTotals(j, 54900, 1, 54901);
         },
         E::VATAmountMismatch{TaxTreatment::kleinunternehmer, 54900, 1},
         E::VATAmountMismatch{TaxTreatment::kleinunternehmer, 54900, 1}},
        {"payment-terms line starting with # that is no discount entry", "standard19",
         [](Json& j) { j["paymentTermsText"] = "Zahlbar sofort.\n  #1 ohne Abzug  "; }, std::nullopt,
         E::InvalidDiscountTerms{"#1 ohne Abzug"}},
        {"discount entries, the last one ending the text", "standard19",
         [](Json& j) {
             // Only xrechnung30 checks payment terms. Entries may follow leading spaces, lines may
             // end with \n or \r\n, and the last entry may end the text with \n. A trimmed line
             // starting with # must be a complete entry. A lone \r does not end a line, so two
             // entries joined by it form one invalid line, reported with a space in its place.
             // Text holding # runs passes on its own but is reported when it follows an entry.
             j["paymentTermsText"] =
                 "Zahlbar in 30 Tagen.\r\n #SKONTO#TAGE=7#PROZENT=3.00#\n#SKONTO#TAGE=14#PROZENT=2.00#BASISBETRAG=-10.00#\n";
         },
         std::nullopt, std::nullopt},
        {"discount entry followed by text with a # run on its last line", "standard19",
         [](Json& j) { j["paymentTermsText"] = "#SKONTO#TAGE=7#PROZENT=2.00#\nBitte #RE-1# angeben"; }, std::nullopt,
         E::InvalidDiscountTerms{"Bitte #RE-1# angeben"}},
        {"# runs without any discount entry", "standard19",
         [](Json& j) { j["paymentTermsText"] = "Bitte #RE-1# angeben"; }, std::nullopt, std::nullopt},
        {"line sum beyond 64 bits", "standard19",
         [](Json& j) {
             // Each net fits in int64, but their sum kMax + 1 does not and is reported as
             // ValueOutOfRange rather than wrapping. The int64 minimum as unit price, and a
             // quantity of kMax / 50 minutes, which overflows once multiplied by 100, fail the
             // same way.
             j["items"][0]["netCents"] = kMax;
             j["items"][1]["netCents"] = 1;
         },
         E::ValueOutOfRange{}, E::ValueOutOfRange{}},
        {"unit price without a magnitude", "standard19",
         [](Json& j) { j["items"][0]["unitPriceCents"] = std::numeric_limits<int64_t>::min(); },
         E::ValueOutOfRange{}, E::ValueOutOfRange{}},
        {"quantity beyond hundredths", "standard19",
         [](Json& j) { j["items"][0]["quantityMinutes"] = kMax / 50; }, E::ValueOutOfRange{},
         E::ValueOutOfRange{}},
    };
    // Both profiles run on the same edited document, and describe puts the German text of an
    // unexpected result into the failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = fixture(c.fixture, c.change);
        const auto z = CIIWriter::firstViolation(document, InvoiceProfile::zugferdEN16931);
        const auto x = CIIWriter::firstViolation(document, InvoiceProfile::xrechnung30);
        EXPECT_EQ(z, c.zugferd) << (z ? describe(*z) : "passes");
        EXPECT_EQ(x, c.xrechnung) << (x ? describe(*x) : "passes");
    }
}

} // namespace
} // namespace ledra
