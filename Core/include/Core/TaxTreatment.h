#pragma once

// VAT treatment of an invoice line.
//
// Conventions of all Core headers:
// - Records are aggregates built with designated initialisers, one public field per
//   value in declared order; equality over every field (texts compare under Unicode
//   canonical equivalence), std::hash where noted.
// - Enumerations: rawValue(x) gives the stored text (or number); <name>FromRawValue
//   parses exactly and case-sensitively and gives std::nullopt for anything else;
//   all<Name>s lists the cases in declared order.
// - JSON: toJson(x) gives nlohmann::ordered_json with the keys in declared order;
//   <name>FromJson(j) accepts nlohmann::json or nlohmann::ordered_json and decodes
//   strictly (missing/null required key, wrong type, unknown enum text/number ->
//   ledra::JsonDecodeError; unknown keys ignored; absent optionals are omitted when
//   encoding and read as absent when missing or null). encodeJson(x) gives the
//   compact text, decode<Name>(text) parses text (malformed text -> JsonDecodeError).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledra {

enum class TaxTreatment {
    standard19,
    reduced7,
    zero,
    reverseCharge13b,
    kleinunternehmer,
};

inline constexpr std::array<TaxTreatment, 5> allTaxTreatments = {
    TaxTreatment::standard19,       TaxTreatment::reduced7,         TaxTreatment::zero,
    TaxTreatment::reverseCharge13b, TaxTreatment::kleinunternehmer,
};

// "standard19", "reduced7", "zero", "reverseCharge13b", "kleinunternehmer".
std::string rawValue(TaxTreatment treatment);
std::optional<TaxTreatment> taxTreatmentFromRawValue(std::string_view text);

// VAT rate in hundredths of a percent: 1900, 700, 0, 0, 0.
int64_t rateBasisPoints(TaxTreatment treatment);
// VAT category code (UNTDID 5305): "S", "S", "Z", "AE", "E".
std::string categoryCode(TaxTreatment treatment);
// The statement an invoice of this treatment must carry; present only for
// reverseCharge13b and kleinunternehmer.
std::optional<std::string> legalNote(TaxTreatment treatment);

// JSON: a single string, the raw value.
nlohmann::ordered_json toJson(TaxTreatment treatment);
TaxTreatment taxTreatmentFromJson(const nlohmann::json& json);
TaxTreatment taxTreatmentFromJson(const nlohmann::ordered_json& json);

} // namespace ledra
