/*
 * Holds the text and JSON forms of the draft option enums and of line origins, plus equality for
 * the draft types. Each enum becomes its stored text through rawValue and is read back by a linear
 * search over its list of all values, so parsing accepts exactly the texts rawValue writes.
 * Equality compares text fields through textEqual and numbers, times and enums exactly.
 */
#include "Invoicing/DraftTypes.h"

#include "Platform/Json.h"
#include "Platform/Text.h"

#include <utility>

namespace ledra {

namespace {

// Returns the first value whose stored text equals `text` byte for byte, and nullopt for anything
// else, including text that differs only in case.
template <class Enum, std::size_t N>
std::optional<Enum> fromText(std::string_view text, const std::array<Enum, N>& all) {
    for (Enum value : all) {
        if (rawValue(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

// Shared by both JSON types. A non-string, or a text other than the three origin names, throws
// JsonDecodeError with the type or value found.
template <class J>
LineOrigin decodeLineOrigin(const J& json) {
    if (!json.is_string()) {
        throw JsonDecodeError(std::string("line origin: expected a string, found ") + json.type_name());
    }
    const auto& text = json.template get_ref<const std::string&>();
    auto origin = lineOriginFromRawValue(text);
    if (!origin) {
        throw JsonDecodeError("line origin: unknown value \"" + text
                              + "\" (expected \"auto\", \"user\" or \"tombstone\")");
    }
    return *origin;
}

} // namespace

std::string rawValue(Grouping grouping) {
    switch (grouping) {
    case Grouping::perEngagement: return "perEngagement";
    case Grouping::perClient: return "perClient";
    }
    // Reached only for a value outside the declared enumerators; the empty text it returns matches
    // no value when parsed.
    return {};
}

std::optional<Grouping> groupingFromRawValue(std::string_view text) { return fromText(text, allGroupings); }

std::string rawValue(LineGranularity granularity) {
    switch (granularity) {
    case LineGranularity::perEntry: return "perEntry";
    case LineGranularity::perDay: return "perDay";
    case LineGranularity::perEngagementSummary: return "perEngagementSummary";
    }
    return {};
}

std::optional<LineGranularity> lineGranularityFromRawValue(std::string_view text) {
    return fromText(text, allLineGranularities);
}

std::string rawValue(RoundingMode mode) {
    switch (mode) {
    case RoundingMode::up: return "up";
    case RoundingMode::down: return "down";
    case RoundingMode::nearest: return "nearest";
    }
    return {};
}

std::optional<RoundingMode> roundingModeFromRawValue(std::string_view text) { return fromText(text, allRoundingModes); }

std::string rawValue(LineOrigin origin) {
    switch (origin) {
    // The automatic origin is stored as "auto", not under its enumerator name.
    case LineOrigin::automatic: return "auto";
    case LineOrigin::user: return "user";
    case LineOrigin::tombstone: return "tombstone";
    }
    return {};
}

std::optional<LineOrigin> lineOriginFromRawValue(std::string_view text) { return fromText(text, allLineOrigins); }

// A bare JSON string: the text that lineOriginFromJson reads back.
nlohmann::ordered_json toJson(LineOrigin origin) { return rawValue(origin); }

LineOrigin lineOriginFromJson(const nlohmann::json& json) { return decodeLineOrigin(json); }

LineOrigin lineOriginFromJson(const nlohmann::ordered_json& json) { return decodeLineOrigin(json); }

// Equal only when every field listed here is equal; text fields, optional or not, compare through
// textEqual and the others exactly.
bool operator==(const TimeEntrySnapshot& a, const TimeEntrySnapshot& b) {
    return textEqual(a.urn, b.urn) && textEqual(a.description, b.description) && a.startTime == b.startTime
           && a.billedMinutes == b.billedMinutes && a.effectiveRateCents == b.effectiveRateCents
           && textEqual(a.currencyCode, b.currencyCode) && a.billable == b.billable
           && textEqual(a.engagementId, b.engagementId) && textEqual(a.orgId, b.orgId)
           && textEqual(a.invoiceRef, b.invoiceRef) && textEqual(a.meetingURN, b.meetingURN)
           && a.rawMinutes == b.rawMinutes && a.roundingIncrementMinutes == b.roundingIncrementMinutes
           && textEqual(a.roundingMode, b.roundingMode);
}

bool operator==(const ExistingDraftLine& a, const ExistingDraftLine& b) {
    return textEqual(a.id, b.id) && a.origin == b.origin && textEqual(a.key, b.key)
           && textEqual(a.sourceTimeEntryURNs, b.sourceTimeEntryURNs);
}

bool operator==(const DraftLineProposal& a, const DraftLineProposal& b) {
    return textEqual(a.key, b.key) && textEqual(a.title, b.title) && textEqual(a.description, b.description)
           && a.quantityMinutes == b.quantityMinutes && a.unitPriceCents == b.unitPriceCents
           && a.taxTreatment == b.taxTreatment && a.netCents == b.netCents
           && textEqual(a.sourceTimeEntryURNs, b.sourceTimeEntryURNs)
           && textEqual(a.sourceMeetingURNs, b.sourceMeetingURNs);
}

// Lines are compared element by element in order, with the DraftLineProposal operator.
bool operator==(const DraftProposal& a, const DraftProposal& b) {
    return textEqual(a.orgId, b.orgId) && textEqual(a.engagementIds, b.engagementIds)
           && textEqual(a.currencyCode, b.currencyCode) && a.deliveryPeriodStart == b.deliveryPeriodStart
           && a.deliveryPeriodEnd == b.deliveryPeriodEnd && a.lines == b.lines;
}

bool operator==(const DraftRefreshResult::AutoLine& a, const DraftRefreshResult::AutoLine& b) {
    return textEqual(a.existingId, b.existingId) && a.proposal == b.proposal;
}

bool operator==(const DraftRefreshResult& a, const DraftRefreshResult& b) {
    return a.autoLines == b.autoLines && textEqual(a.removedAutoLineIds, b.removedAutoLineIds);
}

} // namespace ledra
