#include "Invoicing/DraftTypes.h"

#include "TextEquality.h"

#include "Platform/Json.h"

#include <utility>

namespace ledra {

using detail::sameText;

namespace {

template <class Enum, std::size_t N>
std::optional<Enum> fromText(std::string_view text, const std::array<Enum, N>& all) {
    for (Enum value : all) {
        if (rawValue(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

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
    return {};
}

std::optional<Grouping> groupingFromRawValue(std::string_view text) {
    return fromText(text, allGroupings);
}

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

std::optional<RoundingMode> roundingModeFromRawValue(std::string_view text) {
    return fromText(text, allRoundingModes);
}

std::string rawValue(LineOrigin origin) {
    switch (origin) {
    case LineOrigin::automatic: return "auto";
    case LineOrigin::user: return "user";
    case LineOrigin::tombstone: return "tombstone";
    }
    return {};
}

std::optional<LineOrigin> lineOriginFromRawValue(std::string_view text) {
    return fromText(text, allLineOrigins);
}

nlohmann::ordered_json toJson(LineOrigin origin) {
    return rawValue(origin);
}

LineOrigin lineOriginFromJson(const nlohmann::json& json) {
    return decodeLineOrigin(json);
}

LineOrigin lineOriginFromJson(const nlohmann::ordered_json& json) {
    return decodeLineOrigin(json);
}


bool operator==(const TimeEntrySnapshot& a, const TimeEntrySnapshot& b) {
    return sameText(a.urn, b.urn) && sameText(a.description, b.description)
        && a.startTime == b.startTime && a.billedMinutes == b.billedMinutes
        && a.effectiveRateCents == b.effectiveRateCents && sameText(a.currencyCode, b.currencyCode)
        && a.billable == b.billable && sameText(a.engagementId, b.engagementId)
        && sameText(a.orgId, b.orgId) && sameText(a.invoiceRef, b.invoiceRef)
        && sameText(a.meetingURN, b.meetingURN) && a.rawMinutes == b.rawMinutes
        && a.roundingIncrementMinutes == b.roundingIncrementMinutes
        && sameText(a.roundingMode, b.roundingMode);
}



bool operator==(const ExistingDraftLine& a, const ExistingDraftLine& b) {
    return sameText(a.id, b.id) && a.origin == b.origin && sameText(a.key, b.key)
        && sameText(a.sourceTimeEntryURNs, b.sourceTimeEntryURNs);
}


bool operator==(const DraftLineProposal& a, const DraftLineProposal& b) {
    return sameText(a.key, b.key) && sameText(a.title, b.title)
        && sameText(a.description, b.description) && a.quantityMinutes == b.quantityMinutes
        && a.unitPriceCents == b.unitPriceCents && a.taxTreatment == b.taxTreatment
        && a.netCents == b.netCents && sameText(a.sourceTimeEntryURNs, b.sourceTimeEntryURNs)
        && sameText(a.sourceMeetingURNs, b.sourceMeetingURNs);
}


bool operator==(const DraftProposal& a, const DraftProposal& b) {
    return sameText(a.orgId, b.orgId) && sameText(a.engagementIds, b.engagementIds)
        && sameText(a.currencyCode, b.currencyCode) && a.deliveryPeriodStart == b.deliveryPeriodStart
        && a.deliveryPeriodEnd == b.deliveryPeriodEnd && a.lines == b.lines;
}


bool operator==(const DraftRefreshResult::AutoLine& a, const DraftRefreshResult::AutoLine& b) {
    return sameText(a.existingId, b.existingId) && a.proposal == b.proposal;
}


bool operator==(const DraftRefreshResult& a, const DraftRefreshResult& b) {
    return a.autoLines == b.autoLines && sameText(a.removedAutoLineIds, b.removedAutoLineIds);
}

} // namespace ledra
