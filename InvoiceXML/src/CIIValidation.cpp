#include "InvoiceXML/CIIWriter.h"

#include "InvoiceXML/CIIFormat.h"
#include "TextScan.h"

#include "Platform/Checked.h"

#include <limits>
#include <string_view>
#include <utility>

namespace ledra {

namespace {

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
bool isCountryCode(std::string_view code) { return code.size() == 2 && code != "EL" && hasCountryPrefix(code); }

using Party = CIIValidationError::Party;

[[noreturn]] void fail(CIIValidationError::Case value) { throw CIIValidationError(std::move(value)); }

// A sum outside int64 is a value the document cannot carry.
int64_t add(int64_t a, int64_t b) {
    try {
        return checkedAdd(a, b);
    } catch (const ArithmeticOverflow&) {
        fail(CIIValidationError::ValueOutOfRange{});
    }
}

// Blank after trimming, or nothing left once the characters XML cannot carry
// are dropped: the receiver would see an empty element either way.
bool isMissing(const std::string& text) { return xmltext::isBlankAsWritten(text); }
bool isMissing(const std::optional<std::string>& text) { return !text || isMissing(*text); }

// ISO 4217 currency codes as the receivers' rules accept them.
constexpr std::string_view kCurrencyCodes =
    " AED AFN ALL AMD AOA ARS AUD AWG AZN BAM BBD BDT BHD BIF BMD BND BOB BOV BRL BSD BTN BWP BYN BZD"
    " CAD CDF CHE CHF CHW CLF CLP CNH CNY COP COU CRC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD"
    " FKP GBP GEL GHS GIP GMD GNF GTQ GYD HKD HNL HTG HUF IDR ILS INR IQD IRR ISK JMD JOD JPY KES KGS"
    " KHR KMF KPW KRW KWD KYD KZT LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK"
    " MXN MXV MYR MZN NAD NGN NIO NOK NPR NZD OMR PAB PEN PGK PHP PKR PLN PYG QAR RON RSD RUB RWF SAR"
    " SBD SCR SDG SEK SGD SHP SLE SOS SRD SSP STD SVC SYP SZL THB TJS TMT TND TOP TRY TTD TWD TZS UAH"
    " UGX USD USN UYI UYU UYW UZS VES VED VND VUV WST XAF XAG XAU XBA XBB XBC XBD XCD XCG XDR XOF XPD"
    " XPF XPT XSU XTS XUA XXX YER ZAR ZMW ZWG ";

bool isCurrencyCode(std::string_view code) {
    return code.size() == 3 && kCurrencyCodes.find(" " + std::string(code) + " ") != std::string_view::npos;
}

// The line breaks and blanks of XML: only these count as white space for the
// receivers' pattern rules.
bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Leading and trailing XML white space removed, inner runs made one blank.
std::string normalizedSpace(std::string_view text) {
    std::string out;
    bool pendingBlank = false;
    for (const char c : text) {
        if (isXMLSpace(c)) {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out.push_back(' ');
        pendingBlank = false;
        out.push_back(c);
    }
    return out;
}

bool consumeDigits(std::string_view& rest, size_t minimum, size_t maximum) {
    size_t n = 0;
    while (n < rest.size() && n < maximum && rest[n] >= '0' && rest[n] <= '9')
        ++n;
    if (n < minimum) return false;
    rest.remove_prefix(n);
    return true;
}

bool consume(std::string_view& rest, std::string_view prefix) {
    if (!rest.starts_with(prefix)) return false;
    rest.remove_prefix(prefix.size());
    return true;
}

// "#SKONTO#TAGE=14#PROZENT=2.00#" with an optional "BASISBETRAG=-100.00#" at the end.
bool isDiscountEntry(std::string_view line) {
    std::string_view rest = line;
    if (!consume(rest, "#SKONTO#TAGE=") || !consumeDigits(rest, 1, std::string_view::npos)
        || !consume(rest, "#PROZENT=") || !consumeDigits(rest, 1, std::string_view::npos) || !consume(rest, ".")
        || !consumeDigits(rest, 2, 2) || !consume(rest, "#")) {
        return false;
    }
    if (rest.empty()) return true;
    if (!consume(rest, "BASISBETRAG=")) return false;
    consume(rest, "-");
    return consumeDigits(rest, 1, std::string_view::npos) && consume(rest, ".") && consumeDigits(rest, 2, 2)
           && consume(rest, "#") && rest.empty();
}

// The first payment-terms line that receivers refuse as a discount entry: a
// line starting with "#" that is not an entry, or the last "#...#" run of the
// text not followed by a line break. nullopt when the terms are fine.
std::optional<std::string> badDiscountLine(std::string_view terms) {
    bool anyEntry = false;
    std::optional<std::string> lastRunLine;
    size_t restAfterLastRun = std::string_view::npos;
    size_t start = 0;
    while (start <= terms.size()) {
        size_t end = terms.find('\n', start);
        if (end == std::string_view::npos) end = terms.size();
        const std::string_view line = terms.substr(start, end - start);
        const std::string normalized = normalizedSpace(line);
        if (normalized.starts_with('#')) {
            if (!isDiscountEntry(normalized)) return normalized;
            anyEntry = true;
        }
        const size_t first = line.find('#');
        const size_t last = line.rfind('#');
        if (first != std::string_view::npos && last >= first + 2) {
            lastRunLine = normalized;
            restAfterLastRun = start + last + 1;
        }
        start = end + 1;
    }
    if (!anyEntry) return std::nullopt;
    // What follows the last run must begin with blanks and a line break.
    bool sawBreak = false;
    for (size_t i = restAfterLastRun; i < terms.size() && isXMLSpace(terms[i]); ++i) {
        sawBreak = sawBreak || terms[i] == '\n';
    }
    if (!sawBreak) return lastRunLine;
    return std::nullopt;
}

bool hasReverseCharge(const InvoiceDocument& document) {
    for (const auto& bucket : document.vatBreakdown) {
        if (bucket.taxTreatment == TaxTreatment::reverseCharge13b) return true;
    }
    return false;
}

// The receivers accept a VAT amount of a rated bucket within one currency unit
// (100 cents) of base times rate, rounded to the cent, compared by magnitude;
// buckets without a rate must carry no VAT at all.
bool vatAmountFits(const VATBucket& bucket) {
    const int64_t rate = rateBasisPoints(bucket.taxTreatment);
    if (rate == 0) return bucket.taxCents == 0;
    const __int128 base =
        bucket.baseCents < 0 ? -static_cast<__int128>(bucket.baseCents) : static_cast<__int128>(bucket.baseCents);
    const __int128 expected = (base * rate + 5000) / 10000;
    const __int128 declared =
        bucket.taxCents < 0 ? -static_cast<__int128>(bucket.taxCents) : static_cast<__int128>(bucket.taxCents);
    const __int128 difference = declared > expected ? declared - expected : expected - declared;
    return difference < 100;
}

// Amounts the formatters cannot write (see CIIFormat.h).
bool unwritableAmount(int64_t cents) { return cents == std::numeric_limits<int64_t>::min(); }
bool unwritableQuantity(int64_t minutes) {
    try {
        checkedMul(minutes, 100);
        return false;
    } catch (const ArithmeticOverflow&) {
        return true;
    }
}

} // namespace

CIIValidationError::CIIValidationError(Case value) : std::runtime_error(describe(value)), value_(std::move(value)) {}

std::string CIIValidationError::description() const { return what(); }

namespace CIIWriter {

void validate(const InvoiceDocument& document, InvoiceProfile profile) {
    using E = CIIValidationError;
    const bool xrechnung = profile == InvoiceProfile::xrechnung30;
    const auto& totals = document.totals;
    const auto& seller = document.seller;
    const auto& buyer = document.buyer;

    // 1. BR-CO-10
    int64_t sumOfLines = 0;
    for (const auto& item : document.items)
        sumOfLines = add(sumOfLines, item.netCents);
    if (sumOfLines != totals.netCents) fail(E::LineTotalMismatch{sumOfLines, totals.netCents});

    // 2. BR-CO-13 and 3. the VAT sum
    int64_t sumOfBases = 0;
    int64_t sumOfTaxes = 0;
    for (const auto& bucket : document.vatBreakdown) {
        sumOfBases = add(sumOfBases, bucket.baseCents);
        sumOfTaxes = add(sumOfTaxes, bucket.taxCents);
    }
    if (sumOfBases != totals.netCents) fail(E::TaxBasisMismatch{sumOfBases, totals.netCents});
    if (sumOfTaxes != totals.taxCents) fail(E::TaxTotalMismatch{sumOfTaxes, totals.taxCents});

    // 4. BR-CO-15
    const int64_t basisPlusTax = add(totals.netCents, sumOfTaxes);
    if (basisPlusTax != totals.grossCents) fail(E::GrandTotalMismatch{basisPlusTax, totals.grossCents});

    // 5.-7. German mandatory fields of XRechnung
    if (xrechnung && isMissing(buyer.buyerReference)) fail(E::MissingBuyerReference{});
    if (xrechnung && isMissing(buyer.email)) fail(E::MissingBuyerEmail{});
    if (xrechnung && isMissing(seller.contactEmail)) fail(E::MissingSellerContactEmail{});

    // 8. BR-DE-1 (both profiles)
    if (isMissing(seller.iban)) fail(E::MissingIBAN{});

    // 9. Reverse charge needs the seller's VAT id (buckets decide).
    const bool reverseCharge = hasReverseCharge(document);
    if (reverseCharge && isMissing(seller.vatId)) fail(E::ReverseChargeRequiresSellerVATID{});

    // Further rules that the receivers' validators treat as fatal.
    if (document.items.empty()) fail(E::MissingLines{});
    for (const auto& item : document.items) {
        // The name is the title as written when there is one, else the description.
        const bool named = !isMissing(item.title) || !isMissing(item.description);
        if (!named) fail(E::MissingItemName{item.position});
    }
    if (isMissing(seller.vatId)) fail(E::MissingSellerVATID{});
    bool reverseChargeLine = false;
    for (const auto& item : document.items) {
        if (item.taxTreatment == TaxTreatment::reverseCharge13b) reverseChargeLine = true;
    }
    if ((reverseCharge || reverseChargeLine) && isMissing(buyer.vatId)) {
        fail(E::ReverseChargeRequiresBuyerVATID{});
    }
    // The identifiers as they are written.
    const std::string sellerVATID = *xmltext::writtenText(seller.vatId);
    if (!hasCountryPrefix(sellerVATID)) fail(E::VATIDWithoutCountryPrefix{Party::seller, sellerVATID});
    if (const auto buyerVATID = xmltext::writtenText(buyer.vatId)) {
        if (!hasCountryPrefix(*buyerVATID)) fail(E::VATIDWithoutCountryPrefix{Party::buyer, *buyerVATID});
    }
    for (const auto& [party, address] : {std::pair<Party, const PostalAddress*>{Party::seller, &seller.address},
                                         std::pair<Party, const PostalAddress*>{Party::buyer, &buyer.address}}) {
        const std::string code = xmltext::trimmed(address->countryCode);
        if (!isCountryCode(code)) fail(E::InvalidCountryCode{party, code});
    }
    if (formatDate(document.deliveryPeriod.end) < formatDate(document.deliveryPeriod.start)) {
        fail(E::DeliveryPeriodReversed{});
    }
    if (xrechnung) {
        if (isMissing(seller.contactPhone)) fail(E::MissingSellerContactPhone{});
        if (isMissing(seller.address.city)) fail(E::MissingCity{Party::seller});
        if (isMissing(seller.address.postalCode)) fail(E::MissingPostcode{Party::seller});
        if (isMissing(buyer.address.city)) fail(E::MissingCity{Party::buyer});
        if (isMissing(buyer.address.postalCode)) fail(E::MissingPostcode{Party::buyer});
    }

    if (isMissing(document.number)) fail(E::MissingInvoiceNumber{});
    const std::string currency = xmltext::trimmed(document.currencyCode);
    if (!isCurrencyCode(currency)) fail(E::InvalidCurrencyCode{currency});
    if (isMissing(seller.name)) fail(E::MissingPartyName{Party::seller});
    if (isMissing(buyer.name)) fail(E::MissingPartyName{Party::buyer});
    if (document.precedingInvoice && isMissing(document.precedingInvoice->number)) {
        fail(E::MissingPrecedingInvoiceNumber{});
    }

    // Per tax treatment (one VAT category and rate): a bucket for its lines, at
    // most one bucket (the receivers compare every bucket's base with the whole
    // line sum of its category and rate), and the line sum against the bucket's
    // base; then each bucket's VAT amount.
    for (const TaxTreatment treatment : allTaxTreatments) {
        int64_t ofLines = 0;
        int64_t ofBuckets = 0;
        bool hasLine = false;
        int64_t buckets = 0;
        for (const auto& item : document.items) {
            if (item.taxTreatment != treatment) continue;
            hasLine = true;
            ofLines = add(ofLines, item.netCents);
        }
        for (const auto& bucket : document.vatBreakdown) {
            if (bucket.taxTreatment != treatment) continue;
            ++buckets;
            ofBuckets = add(ofBuckets, bucket.baseCents);
        }
        if (hasLine && buckets == 0) fail(E::MissingVATBreakdownEntry{treatment});
        if (buckets > 1) fail(E::DuplicateVATBreakdownEntry{treatment, buckets});
        if (ofLines != ofBuckets) fail(E::VATBreakdownMismatch{treatment, ofLines, ofBuckets});
    }
    for (const auto& bucket : document.vatBreakdown) {
        if (!vatAmountFits(bucket)) {
            fail(E::VATAmountMismatch{bucket.taxTreatment, bucket.baseCents, bucket.taxCents});
        }
    }

    if (xrechnung) {
        const std::string terms =
            xmltext::writtenCharacters(xmltext::paymentTermsDescription(document.paymentTermsText));
        if (auto line = badDiscountLine(terms)) fail(E::InvalidDiscountTerms{std::move(*line)});
    }

    // Values the formatters cannot write.
    for (const auto& item : document.items) {
        if (unwritableAmount(item.unitPriceCents) || unwritableAmount(item.netCents)
            || unwritableQuantity(item.quantityMinutes)) {
            fail(E::ValueOutOfRange{});
        }
    }
    for (const auto& bucket : document.vatBreakdown) {
        if (unwritableAmount(bucket.baseCents) || unwritableAmount(bucket.taxCents)) {
            fail(E::ValueOutOfRange{});
        }
    }
    if (unwritableAmount(totals.netCents) || unwritableAmount(totals.taxCents) || unwritableAmount(totals.grossCents)) {
        fail(E::ValueOutOfRange{});
    }
}

std::optional<CIIValidationError::Case> firstViolation(const InvoiceDocument& document, InvoiceProfile profile) {
    try {
        validate(document, profile);
        return std::nullopt;
    } catch (const CIIValidationError& error) {
        return error.value();
    }
}

} // namespace CIIWriter

} // namespace ledra
