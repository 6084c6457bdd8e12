/*
 * Maps each tax treatment to its stored raw string, a VAT rate in basis points, a category code
 * and an optional German legal note. The JSON form is the raw string alone. For a value outside
 * the enum, each switch falls back to the standard19 result, or to 0 or nullopt.
 */
#include "Core/TaxTreatment.h"

#include "CoreDetail.h"

namespace ledra {

std::string rawValue(TaxTreatment treatment) {
    switch (treatment) {
    case TaxTreatment::standard19: return "standard19";
    case TaxTreatment::reduced7: return "reduced7";
    case TaxTreatment::zero: return "zero";
    case TaxTreatment::reverseCharge13b: return "reverseCharge13b";
    case TaxTreatment::kleinunternehmer: return "kleinunternehmer";
    }
    return "standard19";
}

// An exact, case-sensitive match against rawValue over allTaxTreatments.
std::optional<TaxTreatment> taxTreatmentFromRawValue(std::string_view text) {
    for (TaxTreatment treatment : allTaxTreatments) {
        if (text == rawValue(treatment)) {
            return treatment;
        }
    }
    return std::nullopt;
}

// Basis points are hundredths of a percent, so 1900 means 19%. Zero, reverse charge and
// Kleinunternehmer all have rate 0 and differ only in categoryCode and legalNote.
int64_t rateBasisPoints(TaxTreatment treatment) {
    switch (treatment) {
    case TaxTreatment::standard19: return 1900;
    case TaxTreatment::reduced7: return 700;
    case TaxTreatment::zero:
    case TaxTreatment::reverseCharge13b:
    case TaxTreatment::kleinunternehmer: return 0;
    }
    return 0;
}

// standard19 and reduced7 share one code and differ only by rateBasisPoints.
std::string categoryCode(TaxTreatment treatment) {
    switch (treatment) {
    case TaxTreatment::standard19:
    case TaxTreatment::reduced7: return "S";
    case TaxTreatment::zero: return "Z";
    case TaxTreatment::reverseCharge13b: return "AE";
    case TaxTreatment::kleinunternehmer: return "E";
    }
    return "S";
}

// Only reverse charge and Kleinunternehmer carry a note.
std::optional<std::string> legalNote(TaxTreatment treatment) {
    switch (treatment) {
    case TaxTreatment::reverseCharge13b: return "Steuerschuldnerschaft des Leistungsempf\u00E4ngers, \u00A7 13b UStG";
    case TaxTreatment::kleinunternehmer: return "Gem\u00E4\u00DF \u00A7 19 UStG wird keine Umsatzsteuer berechnet";
    case TaxTreatment::standard19:
    case TaxTreatment::reduced7:
    case TaxTreatment::zero: return std::nullopt;
    }
    return std::nullopt;
}

nlohmann::ordered_json toJson(TaxTreatment treatment) { return rawValue(treatment); }

namespace {

template <class J>
TaxTreatment decodeTaxTreatment(const J& json) {
    return core_detail::enumFromJsonString<TaxTreatment>(json, taxTreatmentFromRawValue, "tax treatment");
}

} // namespace

TaxTreatment taxTreatmentFromJson(const nlohmann::json& json) { return decodeTaxTreatment(json); }
TaxTreatment taxTreatmentFromJson(const nlohmann::ordered_json& json) { return decodeTaxTreatment(json); }

} // namespace ledra
