#include "InvoiceXML/CIIWriter.h"

#include "InvoiceXML/CIIFormat.h"
#include "TextScan.h"

#include <limits>
#include <string_view>
#include <utility>

namespace ledra {

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::string n(int64_t value) { return std::to_string(value); }

// Country prefixes that EN 16931 accepts in front of a VAT identifier
// (ISO 3166-1 alpha-2, plus EL for Greece, XI for Northern Ireland and 1A).
constexpr std::string_view kVATPrefixes =
    " 1A AD AE AF AG AI AL AM AN AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BL BJ BM BN BO"
    " BQ BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM"
    " DO DZ EC EE EG EH EL ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS"
    " GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP"
    " KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS"
    " MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS"
    " PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR ST SV SX SY SZ TC TD"
    " TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS XI YE"
    " YT ZA ZM ZW ";

bool hasCountryPrefix(std::string_view vatId) {
    if (vatId.size() < 2) return false;
    const std::string key = " " + std::string(vatId.substr(0, 2)) + " ";
    return kVATPrefixes.find(key) != std::string_view::npos;
}

// Country codes of postal addresses: the same list without the Greek VAT prefix EL.
bool isCountryCode(std::string_view code) {
    return code.size() == 2 && code != "EL" && hasCountryPrefix(code);
}

using Party = CIIValidationError::Party;

// "des Verkäufers" / "des Käufers"
std::string ofParty(Party party) {
    return party == Party::seller ? "des Verk\u00e4ufers" : "des K\u00e4ufers";
}

[[noreturn]] void fail(CIIValidationError::Case value) { throw CIIValidationError(std::move(value)); }

int64_t add(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) fail(CIIValidationError::ValueOutOfRange{});
    return result;
}

bool isMissing(const std::optional<std::string>& text) { return !xmltext::isSet(text); }
bool isMissing(const std::string& text) { return xmltext::trimmed(text).empty(); }

bool hasReverseCharge(const InvoiceDocument& document) {
    for (const auto& bucket : document.vatBreakdown()) {
        if (bucket.taxTreatment() == TaxTreatment::reverseCharge13b) return true;
    }
    return false;
}

// Amounts the formatters cannot write (see CIIFormat.h).
bool unwritableAmount(int64_t cents) { return cents == std::numeric_limits<int64_t>::min(); }
bool unwritableQuantity(int64_t minutes) {
    int64_t scaled = 0;
    return __builtin_mul_overflow(minutes, int64_t{100}, &scaled);
}

} // namespace

std::string describe(const CIIValidationError::Case& value) {
    using E = CIIValidationError;
    return std::visit(
        Overloaded{
            [](const E::LineTotalMismatch& e) {
                return "BR-CO-10: Summe Positionsnetto (" + n(e.sumOfLines) + ") \u2260 BT-106 (" +
                       n(e.declared) + ").";
            },
            [](const E::TaxBasisMismatch& e) {
                return "BR-CO-13: Summe USt-Basen (" + n(e.sumOfBuckets) + ") \u2260 BT-109 (" +
                       n(e.declared) + ").";
            },
            [](const E::TaxTotalMismatch& e) {
                return "Summe USt-Buckets (" + n(e.sumOfBuckets) + ") \u2260 BT-110 (" + n(e.declared) +
                       ").";
            },
            [](const E::GrandTotalMismatch& e) {
                return "BR-CO-15: Basis+Steuer (" + n(e.basisPlusTax) + ") \u2260 BT-112 (" +
                       n(e.declared) + ").";
            },
            [](const E::DuePayableMismatch& e) {
                return "BR-CO-16: BT-115 (" + n(e.declared) + ") \u2260 BT-112 (" + n(e.grandTotal) +
                       ").";
            },
            [](const E::CurrencyMismatch& e) {
                return "Uneinheitliche W\u00e4hrung: erwartet " + e.expected + ", gefunden " + e.found +
                       ".";
            },
            [](const E::MissingBuyerReference&) {
                return std::string("BR-DE-15: BuyerReference (BT-10) ist f\u00fcr dieses Profil Pflicht.");
            },
            [](const E::MissingBuyerEmail&) {
                return std::string("Elektronische K\u00e4uferadresse (E-Mail, BT-49) fehlt \u2014 Pflicht "
                                   "f\u00fcr XRechnung.");
            },
            [](const E::MissingSellerContactEmail&) {
                return std::string(
                    "BR-DE-2: Seller-Kontakt-E-Mail (BT-43) ist f\u00fcr dieses Profil Pflicht.");
            },
            [](const E::MissingIBAN&) { return std::string("BR-DE-1: IBAN (BT-84) fehlt."); },
            [](const E::ReverseChargeRequiresSellerVATID&) {
                return std::string(
                    "Reverse Charge (\u00a7 13b/AE) verlangt eine USt-IdNr. des Verk\u00e4ufers.");
            },
            [](const E::MissingItemName& e) {
                return "BR-25: Position " + n(e.position) +
                       " hat keinen Artikelnamen (BT-153): Titel und Beschreibung sind leer.";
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
                return std::string(
                    "BR-DE-6: Seller-Kontakt-Telefon (BT-42) ist f\u00fcr dieses Profil Pflicht.");
            },
            [](const E::VATIDWithoutCountryPrefix& e) {
                return "BR-CO-09: USt-IdNr. " + ofParty(e.party) + " (" + e.vatId +
                       ") beginnt nicht mit einem L\u00e4nderk\u00fcrzel nach ISO 3166-1.";
            },
            [](const E::InvalidCountryCode& e) {
                if (e.countryCode.empty()) {
                    return std::string(e.party == Party::seller ? "BR-9" : "BR-11") + ": Adresse " +
                           ofParty(e.party) + " ohne L\u00e4ndercode (" +
                           (e.party == Party::seller ? "BT-40" : "BT-55") + ").";
                }
                return "BR-CL-14: L\u00e4ndercode \u201e" + e.countryCode + "\u201c der Adresse " +
                       ofParty(e.party) + " ist kein Code nach ISO 3166-1 alpha-2.";
            },
            [](const E::MissingLines&) {
                return std::string("BR-16: Die Rechnung enth\u00e4lt keine Position.");
            },
            [](const E::DeliveryPeriodReversed&) {
                return std::string(
                    "BR-29: Der Leistungszeitraum endet (BT-74) vor seinem Beginn (BT-73).");
            },
            [](const E::MissingCity& e) {
                return std::string(e.party == Party::seller ? "BR-DE-3: Ort des Verk\u00e4ufers (BT-37)"
                                                            : "BR-DE-8: Ort des K\u00e4ufers (BT-52)") +
                       " ist f\u00fcr dieses Profil Pflicht.";
            },
            [](const E::MissingPostcode& e) {
                return std::string(e.party == Party::seller
                                       ? "BR-DE-4: Postleitzahl des Verk\u00e4ufers (BT-38)"
                                       : "BR-DE-9: Postleitzahl des K\u00e4ufers (BT-53)") +
                       " ist f\u00fcr dieses Profil Pflicht.";
            },
            [](const E::ValueOutOfRange&) {
                return std::string("Betrag, Summe oder Menge au\u00dferhalb des darstellbaren Bereichs.");
            },
        },
        value);
}

CIIValidationError::CIIValidationError(Case value)
    : std::runtime_error(describe(value)), value_(std::move(value)) {}

std::string CIIValidationError::description() const { return what(); }

namespace CIIWriter {

void validate(const InvoiceDocument& document, InvoiceProfile profile) {
    using E = CIIValidationError;
    const bool xrechnung = profile == InvoiceProfile::xrechnung30;
    const auto& totals = document.totals();
    const auto& seller = document.seller();
    const auto& buyer = document.buyer();

    // 1. BR-CO-10
    int64_t sumOfLines = 0;
    for (const auto& item : document.items()) sumOfLines = add(sumOfLines, item.netCents());
    if (sumOfLines != totals.netCents()) fail(E::LineTotalMismatch{sumOfLines, totals.netCents()});

    // 2. BR-CO-13 and 3. the VAT sum
    int64_t sumOfBases = 0;
    int64_t sumOfTaxes = 0;
    for (const auto& bucket : document.vatBreakdown()) {
        sumOfBases = add(sumOfBases, bucket.baseCents());
        sumOfTaxes = add(sumOfTaxes, bucket.taxCents());
    }
    if (sumOfBases != totals.netCents()) fail(E::TaxBasisMismatch{sumOfBases, totals.netCents()});
    if (sumOfTaxes != totals.taxCents()) fail(E::TaxTotalMismatch{sumOfTaxes, totals.taxCents()});

    // 4. BR-CO-15
    const int64_t basisPlusTax = add(totals.netCents(), sumOfTaxes);
    if (basisPlusTax != totals.grossCents()) fail(E::GrandTotalMismatch{basisPlusTax, totals.grossCents()});

    // 5.-7. German mandatory fields of XRechnung
    if (xrechnung && isMissing(buyer.buyerReference())) fail(E::MissingBuyerReference{});
    if (xrechnung && isMissing(buyer.email())) fail(E::MissingBuyerEmail{});
    if (xrechnung && isMissing(seller.contactEmail())) fail(E::MissingSellerContactEmail{});

    // 8. BR-DE-1 (both profiles)
    if (isMissing(seller.iban())) fail(E::MissingIBAN{});

    // 9. Reverse charge needs the seller's VAT id (buckets decide).
    const bool reverseCharge = hasReverseCharge(document);
    if (reverseCharge && isMissing(seller.vatId())) fail(E::ReverseChargeRequiresSellerVATID{});

    // Further rules that the receivers' validators treat as fatal.
    if (document.items().empty()) fail(E::MissingLines{});
    for (const auto& item : document.items()) {
        const bool named = xmltext::isSet(item.title()) || !isMissing(item.description());
        if (!named) fail(E::MissingItemName{item.position()});
    }
    if (isMissing(seller.vatId())) fail(E::MissingSellerVATID{});
    bool reverseChargeLine = false;
    for (const auto& item : document.items()) {
        if (item.taxTreatment() == TaxTreatment::reverseCharge13b) reverseChargeLine = true;
    }
    if ((reverseCharge || reverseChargeLine) && isMissing(buyer.vatId())) {
        fail(E::ReverseChargeRequiresBuyerVATID{});
    }
    const std::string sellerVATID = xmltext::trimmed(*seller.vatId());
    if (!hasCountryPrefix(sellerVATID)) fail(E::VATIDWithoutCountryPrefix{Party::seller, sellerVATID});
    if (xmltext::isSet(buyer.vatId())) {
        const std::string buyerVATID = xmltext::trimmed(*buyer.vatId());
        if (!hasCountryPrefix(buyerVATID)) fail(E::VATIDWithoutCountryPrefix{Party::buyer, buyerVATID});
    }
    for (const auto& [party, address] : {std::pair<Party, const PostalAddress*>{Party::seller, &seller.address()},
                                         std::pair<Party, const PostalAddress*>{Party::buyer, &buyer.address()}}) {
        const std::string code = xmltext::trimmed(address->countryCode());
        if (!isCountryCode(code)) fail(E::InvalidCountryCode{party, code});
    }
    if (formatDate(document.deliveryPeriod().end()) < formatDate(document.deliveryPeriod().start())) {
        fail(E::DeliveryPeriodReversed{});
    }
    if (xrechnung) {
        if (isMissing(seller.contactPhone())) fail(E::MissingSellerContactPhone{});
        if (isMissing(seller.address().city())) fail(E::MissingCity{Party::seller});
        if (isMissing(seller.address().postalCode())) fail(E::MissingPostcode{Party::seller});
        if (isMissing(buyer.address().city())) fail(E::MissingCity{Party::buyer});
        if (isMissing(buyer.address().postalCode())) fail(E::MissingPostcode{Party::buyer});
    }

    // Values the formatters cannot write.
    for (const auto& item : document.items()) {
        if (unwritableAmount(item.unitPriceCents()) || unwritableAmount(item.netCents()) ||
            unwritableQuantity(item.quantityMinutes())) {
            fail(E::ValueOutOfRange{});
        }
    }
    for (const auto& bucket : document.vatBreakdown()) {
        if (unwritableAmount(bucket.baseCents()) || unwritableAmount(bucket.taxCents())) {
            fail(E::ValueOutOfRange{});
        }
    }
    if (unwritableAmount(totals.netCents()) || unwritableAmount(totals.taxCents()) ||
        unwritableAmount(totals.grossCents())) {
        fail(E::ValueOutOfRange{});
    }
}

} // namespace CIIWriter

} // namespace ledra
