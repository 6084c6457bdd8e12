/*
 * Converts line items, VAT buckets, invoice totals and quantity units to and from JSON, and gives
 * them equality and hashing. Each toJson builds an ordered object whose keys come out in insertion
 * order, and encodeJson dumps that object compactly. Decoding either takes a JSON value of either
 * flavour or parses text first; both paths go through the same readers in the anonymous namespace.
 * Enum fields travel as their raw strings, so rawValue and the FromRawValue lookups must stay in
 * step.
 */
#include "Core/LineItem.h"

#include "CoreDetail.h"

#include <utility>

namespace ledra {

// The return after the switch covers a value outside the enum, so the result is never empty.
std::string rawValue(QuantityUnit unit) {
    switch (unit) {
    case QuantityUnit::hours: return "hours";
    case QuantityUnit::piece: return "piece";
    }
    return "hours";
}

// Compares against rawValue for each unit in allQuantityUnits, so matching is exact and
// case-sensitive: "piece" gives piece, "Piece" gives nullopt. A new unit must be added to both
// allQuantityUnits and rawValue before it can be read.
std::optional<QuantityUnit> quantityUnitFromRawValue(std::string_view text) {
    for (QuantityUnit unit : allQuantityUnits) {
        if (text == rawValue(unit)) {
            return unit;
        }
    }
    return std::nullopt;
}

// Like rawValue, falls back to the hours code for a value outside the enum.
std::string unitCode(QuantityUnit unit) {
    switch (unit) {
    case QuantityUnit::hours: return "HUR";
    case QuantityUnit::piece: return "C62";
    }
    return "HUR";
}

// Title and description go through textEqual rather than ==, and netCents is compared as stored,
// not recomputed from quantity and price.
bool operator==(const LineItem& a, const LineItem& b) {
    return a.position == b.position && core_detail::textEqual(a.title, b.title)
           && core_detail::textEqual(a.description, b.description) && a.quantityMinutes == b.quantityMinutes
           && a.unit == b.unit && a.unitPriceCents == b.unitPriceCents && a.taxTreatment == b.taxTreatment
           && a.netCents == b.netCents;
}

std::size_t hashValue(const LineItem& item) {
    using core_detail::hashInto;
    // Fields are folded in the same order and set as operator== compares them; a field added to
    // LineItem belongs in both places.
    std::size_t seed = 0;
    hashInto(seed, item.position);
    hashInto(seed, item.title);
    hashInto(seed, item.description);
    hashInto(seed, item.quantityMinutes);
    hashInto(seed, item.unit);
    hashInto(seed, item.unitPriceCents);
    hashInto(seed, item.taxTreatment);
    hashInto(seed, item.netCents);
    return seed;
}

std::size_t hashValue(const VATBucket& bucket) {
    using core_detail::hashInto;
    std::size_t seed = 0;
    hashInto(seed, bucket.taxTreatment);
    hashInto(seed, bucket.baseCents);
    hashInto(seed, bucket.taxCents);
    return seed;
}

std::size_t hashValue(const InvoiceTotals& totals) {
    using core_detail::hashInto;
    std::size_t seed = 0;
    hashInto(seed, totals.netCents);
    hashInto(seed, totals.taxCents);
    hashInto(seed, totals.grossCents);
    return seed;
}

nlohmann::ordered_json toJson(QuantityUnit unit) { return rawValue(unit); }

// A missing title leaves the key out instead of writing null, which matches the reader's
// optionalString; unit and taxTreatment are written as raw strings.
nlohmann::ordered_json toJson(const LineItem& item) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["position"] = item.position;
    if (item.title) {
        json["title"] = *item.title;
    }
    json["description"] = item.description;
    json["quantityMinutes"] = item.quantityMinutes;
    json["unit"] = rawValue(item.unit);
    json["unitPriceCents"] = item.unitPriceCents;
    json["taxTreatment"] = rawValue(item.taxTreatment);
    json["netCents"] = item.netCents;
    return json;
}

nlohmann::ordered_json toJson(const VATBucket& bucket) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["taxTreatment"] = rawValue(bucket.taxTreatment);
    json["baseCents"] = bucket.baseCents;
    json["taxCents"] = bucket.taxCents;
    return json;
}

nlohmann::ordered_json toJson(const InvoiceTotals& totals) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["netCents"] = totals.netCents;
    json["taxCents"] = totals.taxCents;
    json["grossCents"] = totals.grossCents;
    return json;
}

namespace {

// A template over the JSON type, so one body serves both the nlohmann::json and ordered_json
// overloads below.
template <class J>
QuantityUnit readUnit(const J& json) {
    return core_detail::enumFromJsonString<QuantityUnit>(json, quantityUnitFromRawValue, "quantity unit");
}

template <class J>
LineItem readLineItem(const J& json) {
    // Every field is read into a local before the struct is built, in this fixed key order.
    requireObject(json, "LineItem");
    int64_t position = requireInt64(json, "position");
    auto title = optionalString(json, "title");
    std::string description = requireString(json, "description");
    int64_t quantityMinutes = requireInt64(json, "quantityMinutes");
    // Unit and tax treatment are read as text and mapped through the raw-value lookups, so only
    // the exact strings rawValue writes are accepted.
    auto unit = core_detail::requireEnumText<QuantityUnit>(json, "unit", quantityUnitFromRawValue, "quantity unit");
    int64_t unitPriceCents = requireInt64(json, "unitPriceCents");
    auto taxTreatment =
        core_detail::requireEnumText<TaxTreatment>(json, "taxTreatment", taxTreatmentFromRawValue, "tax treatment");
    // netCents is taken as stored; nothing here checks it against quantityMinutes and
    // unitPriceCents.
    int64_t netCents = requireInt64(json, "netCents");
    return LineItem{
        .position = position,
        .title = std::move(title),
        .description = std::move(description),
        .quantityMinutes = quantityMinutes,
        .unit = unit,
        .unitPriceCents = unitPriceCents,
        .taxTreatment = taxTreatment,
        .netCents = netCents,
    };
}

template <class J>
VATBucket readBucket(const J& json) {
    requireObject(json, "VATBucket");
    auto taxTreatment =
        core_detail::requireEnumText<TaxTreatment>(json, "taxTreatment", taxTreatmentFromRawValue, "tax treatment");
    int64_t baseCents = requireInt64(json, "baseCents");
    int64_t taxCents = requireInt64(json, "taxCents");
    return VATBucket{.taxTreatment = taxTreatment, .baseCents = baseCents, .taxCents = taxCents};
}

template <class J>
InvoiceTotals readTotals(const J& json) {
    requireObject(json, "InvoiceTotals");
    int64_t netCents = requireInt64(json, "netCents");
    int64_t taxCents = requireInt64(json, "taxCents");
    int64_t grossCents = requireInt64(json, "grossCents");
    return InvoiceTotals{.netCents = netCents, .taxCents = taxCents, .grossCents = grossCents};
}

} // namespace

// Each pair forwards both JSON flavours to the same template reader.
QuantityUnit quantityUnitFromJson(const nlohmann::json& json) { return readUnit(json); }
QuantityUnit quantityUnitFromJson(const nlohmann::ordered_json& json) { return readUnit(json); }
LineItem lineItemFromJson(const nlohmann::json& json) { return readLineItem(json); }
LineItem lineItemFromJson(const nlohmann::ordered_json& json) { return readLineItem(json); }
VATBucket vatBucketFromJson(const nlohmann::json& json) { return readBucket(json); }
VATBucket vatBucketFromJson(const nlohmann::ordered_json& json) { return readBucket(json); }
InvoiceTotals invoiceTotalsFromJson(const nlohmann::json& json) { return readTotals(json); }
InvoiceTotals invoiceTotalsFromJson(const nlohmann::ordered_json& json) { return readTotals(json); }

std::string encodeJson(const LineItem& item) { return core_detail::dumpCompact(toJson(item)); }
std::string encodeJson(const VATBucket& bucket) { return core_detail::dumpCompact(toJson(bucket)); }
std::string encodeJson(const InvoiceTotals& totals) { return core_detail::dumpCompact(toJson(totals)); }

// Text is parsed first and then goes through the same readers as the fromJson functions.
LineItem decodeLineItem(std::string_view text) { return readLineItem(core_detail::parseText(text)); }
VATBucket decodeVATBucket(std::string_view text) { return readBucket(core_detail::parseText(text)); }
InvoiceTotals decodeInvoiceTotals(std::string_view text) { return readTotals(core_detail::parseText(text)); }

} // namespace ledra
