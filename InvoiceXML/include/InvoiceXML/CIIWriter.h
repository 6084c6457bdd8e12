#pragma once

// The EN 16931 e-invoice as UN/CEFACT Cross Industry Invoice XML (namespaces of
// version 100), in the ZUGFeRD/Factur-X EN 16931 profile or the XRechnung 3.0
// profile. Every write first runs the rule checks; a document that fails them
// gives no XML at all.

#include "Core/InvoiceDocument.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace ledra {

enum class InvoiceProfile {
    zugferdEN16931,
    xrechnung30,
};

inline constexpr std::array<InvoiceProfile, 2> allInvoiceProfiles = {InvoiceProfile::zugferdEN16931,
                                                                     InvoiceProfile::xrechnung30};

// "zugferdEN16931", "xrechnung30" (the stored form).
std::string rawValue(InvoiceProfile profile);
// Exactly the two raw values, case-sensitive; anything else gives nullopt.
std::optional<InvoiceProfile> invoiceProfileFromRawValue(std::string_view text);
// Guideline identifier of the profile, written as BT-24.
std::string guidelineID(InvoiceProfile profile);

// JSON: a single string, the raw value. Decoding anything else -> JsonDecodeError.
nlohmann::ordered_json toJson(InvoiceProfile profile);
InvoiceProfile invoiceProfileFromJson(const nlohmann::json& json);
InvoiceProfile invoiceProfileFromJson(const nlohmann::ordered_json& json);

// The first rule an invoice document breaks. description() (also what()) is a
// German sentence naming the rule; the payload keeps the compared values so
// that callers can word the error themselves.
class CIIValidationError : public std::runtime_error {
public:
    enum class Party { seller, buyer };

    struct LineTotalMismatch {
        int64_t sumOfLines;
        int64_t declared;
        friend bool operator==(const LineTotalMismatch&, const LineTotalMismatch&) = default;
    };
    struct TaxBasisMismatch {
        int64_t sumOfBuckets;
        int64_t declared;
        friend bool operator==(const TaxBasisMismatch&, const TaxBasisMismatch&) = default;
    };
    struct TaxTotalMismatch {
        int64_t sumOfBuckets;
        int64_t declared;
        friend bool operator==(const TaxTotalMismatch&, const TaxTotalMismatch&) = default;
    };
    struct GrandTotalMismatch {
        int64_t basisPlusTax;
        int64_t declared;
        friend bool operator==(const GrandTotalMismatch&, const GrandTotalMismatch&) = default;
    };
    // Not raised by the checks: the amount due is always written equal to the
    // grand total.
    struct DuePayableMismatch {
        int64_t grandTotal;
        int64_t declared;
        friend bool operator==(const DuePayableMismatch&, const DuePayableMismatch&) = default;
    };
    // Not raised by the checks: a document has one currency for every amount.
    struct CurrencyMismatch {
        std::string expected;
        std::string found;
        friend bool operator==(const CurrencyMismatch&, const CurrencyMismatch&) = default;
    };
    struct MissingBuyerReference {
        friend bool operator==(const MissingBuyerReference&, const MissingBuyerReference&) = default;
    };
    struct MissingBuyerEmail {
        friend bool operator==(const MissingBuyerEmail&, const MissingBuyerEmail&) = default;
    };
    struct MissingSellerContactEmail {
        friend bool operator==(const MissingSellerContactEmail&, const MissingSellerContactEmail&) = default;
    };
    struct MissingIBAN {
        friend bool operator==(const MissingIBAN&, const MissingIBAN&) = default;
    };
    struct ReverseChargeRequiresSellerVATID {
        friend bool operator==(const ReverseChargeRequiresSellerVATID&,
                               const ReverseChargeRequiresSellerVATID&) = default;
    };
    // BR-25: the line at `position` has no item name (title and description blank).
    struct MissingItemName {
        int64_t position;
        friend bool operator==(const MissingItemName&, const MissingItemName&) = default;
    };
    // BR-CO-26: the seller carries no VAT identifier; a tax number alone does not
    // identify the seller.
    struct MissingSellerVATID {
        friend bool operator==(const MissingSellerVATID&, const MissingSellerVATID&) = default;
    };
    // BR-AE-02: reverse charge without the buyer's VAT identifier.
    struct ReverseChargeRequiresBuyerVATID {
        friend bool operator==(const ReverseChargeRequiresBuyerVATID&,
                               const ReverseChargeRequiresBuyerVATID&) = default;
    };
    // BR-DE-6 (XRechnung): no seller contact telephone.
    struct MissingSellerContactPhone {
        friend bool operator==(const MissingSellerContactPhone&, const MissingSellerContactPhone&) = default;
    };
    // BR-CO-09: a VAT identifier that does not start with a country prefix.
    struct VATIDWithoutCountryPrefix {
        Party party;
        std::string vatId;
        friend bool operator==(const VATIDWithoutCountryPrefix&, const VATIDWithoutCountryPrefix&) = default;
    };
    // BR-9 / BR-11 (empty) and BR-CL-14 (not an ISO 3166-1 alpha-2 code): the
    // country code of a party's postal address.
    struct InvalidCountryCode {
        Party party;
        std::string countryCode;
        friend bool operator==(const InvalidCountryCode&, const InvalidCountryCode&) = default;
    };
    // BR-16: a document without lines.
    struct MissingLines {
        friend bool operator==(const MissingLines&, const MissingLines&) = default;
    };
    // BR-29: the service period ends on an earlier day than it starts.
    struct DeliveryPeriodReversed {
        friend bool operator==(const DeliveryPeriodReversed&, const DeliveryPeriodReversed&) = default;
    };
    // BR-DE-3, BR-DE-4, BR-DE-8, BR-DE-9 (XRechnung): city or postcode of a
    // party's address is empty.
    struct MissingCity {
        Party party;
        friend bool operator==(const MissingCity&, const MissingCity&) = default;
    };
    struct MissingPostcode {
        Party party;
        friend bool operator==(const MissingPostcode&, const MissingPostcode&) = default;
    };
    // BR-02: the invoice number is empty.
    struct MissingInvoiceNumber {
        friend bool operator==(const MissingInvoiceNumber&, const MissingInvoiceNumber&) = default;
    };
    // BR-05 (empty) and BR-CL-04 (not an ISO 4217 code): the currency code.
    struct InvalidCurrencyCode {
        std::string currencyCode;
        friend bool operator==(const InvalidCurrencyCode&, const InvalidCurrencyCode&) = default;
    };
    // BR-06 / BR-07: the party's name is empty.
    struct MissingPartyName {
        Party party;
        friend bool operator==(const MissingPartyName&, const MissingPartyName&) = default;
    };
    // BR-55: the preceding invoice is referenced without its number.
    struct MissingPrecedingInvoiceNumber {
        friend bool operator==(const MissingPrecedingInvoiceNumber&, const MissingPrecedingInvoiceNumber&) = default;
    };
    // BR-S-01, BR-Z-01, BR-E-01, BR-AE-01 (and so BR-CO-18): lines of a tax
    // treatment for which no VAT bucket exists.
    struct MissingVATBreakdownEntry {
        TaxTreatment treatment;
        friend bool operator==(const MissingVATBreakdownEntry&, const MissingVATBreakdownEntry&) = default;
    };
    // BR-S-08, BR-Z-08, BR-E-08, BR-AE-08: the lines of one tax treatment do not
    // add up to the bases of its VAT buckets.
    struct VATBreakdownMismatch {
        TaxTreatment treatment;
        int64_t sumOfLines;
        int64_t sumOfBuckets;
        friend bool operator==(const VATBreakdownMismatch&, const VATBreakdownMismatch&) = default;
    };
    // BR-S-08, BR-Z-08, BR-E-08, BR-AE-08: one tax treatment (VAT category and
    // rate) in `count` VAT buckets; the receivers want its whole line sum as the
    // base of each, so only one bucket per treatment can pass.
    struct DuplicateVATBreakdownEntry {
        TaxTreatment treatment;
        int64_t count;
        friend bool operator==(const DuplicateVATBreakdownEntry&, const DuplicateVATBreakdownEntry&) = default;
    };
    // BR-S-09 (more than one currency unit away from base times rate) and
    // BR-Z-09, BR-E-09, BR-AE-09 (not 0): the VAT amount of a bucket.
    struct VATAmountMismatch {
        TaxTreatment treatment;
        int64_t baseCents;
        int64_t declared;
        friend bool operator==(const VATAmountMismatch&, const VATAmountMismatch&) = default;
    };
    // BR-DE-18 (XRechnung): a payment-terms line starting with "#" that is not a
    // discount entry "#SKONTO#TAGE=n#PROZENT=n.nn#[BASISBETRAG=n.nn#]", or an
    // entry not ended by a line break.
    struct InvalidDiscountTerms {
        std::string line;
        friend bool operator==(const InvalidDiscountTerms&, const InvalidDiscountTerms&) = default;
    };
    // A sum, amount or quantity that cannot be represented or written in 64 bits.
    struct ValueOutOfRange {
        friend bool operator==(const ValueOutOfRange&, const ValueOutOfRange&) = default;
    };

    using Case = std::variant<LineTotalMismatch, TaxBasisMismatch, TaxTotalMismatch, GrandTotalMismatch,
                              DuePayableMismatch, CurrencyMismatch, MissingBuyerReference, MissingBuyerEmail,
                              MissingSellerContactEmail, MissingIBAN, ReverseChargeRequiresSellerVATID, MissingItemName,
                              MissingSellerVATID, ReverseChargeRequiresBuyerVATID, MissingSellerContactPhone,
                              VATIDWithoutCountryPrefix, InvalidCountryCode, MissingLines, DeliveryPeriodReversed,
                              MissingCity, MissingPostcode, MissingInvoiceNumber, InvalidCurrencyCode, MissingPartyName,
                              MissingPrecedingInvoiceNumber, MissingVATBreakdownEntry, VATBreakdownMismatch,
                              DuplicateVATBreakdownEntry, VATAmountMismatch, InvalidDiscountTerms, ValueOutOfRange>;

    explicit CIIValidationError(Case value);

    const Case& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }

    // The German message, such as
    // "BR-CO-10: Summe Positionsnetto (12345) ≠ BT-106 (12346)."
    std::string description() const;

    // Same case with equal payloads.
    friend bool operator==(const CIIValidationError& a, const CIIValidationError& b) { return a.value_ == b.value_; }

private:
    Case value_;
};

// The German message of a case (what CIIValidationError::description() gives).
std::string describe(const CIIValidationError::Case& value);

namespace CIIWriter {

// The whole XML document: declaration line, line feed, root element, final
// line feed. Throws CIIValidationError when a rule check fails.
std::string write(const InvoiceDocument& document, InvoiceProfile profile);

// The same text as UTF-8 bytes without a byte-order mark.
std::string writeData(const InvoiceDocument& document, InvoiceProfile profile);

// The rule checks alone; throws the CIIValidationError of the first failing
// check and otherwise returns. Exact integer comparisons in cents; an optional
// text is missing when absent or blank after trimming. Order:
//   sums: line total, VAT bases, VAT amounts, grand total;
//   XRechnung only: buyer reference, buyer e-mail, seller contact e-mail;
//   IBAN; seller VAT id when a VAT bucket is reverse charge;
//   at least one line; a name for every line; a seller VAT id; the buyer's VAT
//   id for reverse charge (bucket or line); country prefixes of both VAT ids;
//   ISO country codes of both addresses; a service period that does not end
//   before it starts;
//   XRechnung only: seller telephone, seller city and postcode, buyer city and
//   postcode;
//   invoice number, ISO currency code, seller and buyer names, the preceding
//   invoice's number; per tax treatment of the lines a VAT bucket, no second
//   bucket of the same treatment, and the line sum against the bucket's base,
//   and each bucket's VAT amount against its base and rate;
//   XRechnung only: discount entries in the payment terms;
//   amounts and quantities that can be written.
// A text counts as blank also when it holds nothing but characters that XML
// cannot carry (they are dropped on writing); such an optional text is left out.
void validate(const InvoiceDocument& document, InvoiceProfile profile);

// The same checks as a value: the case of the first failing check, or nullopt
// when the document passes them all.
std::optional<CIIValidationError::Case> firstViolation(const InvoiceDocument& document, InvoiceProfile profile);

} // namespace CIIWriter

} // namespace ledra
