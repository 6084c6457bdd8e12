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

TimeEntrySnapshot::TimeEntrySnapshot(std::string urn, std::string description, TimePoint startTime,
                                     int64_t billedMinutes, int64_t effectiveRateCents,
                                     std::string currencyCode, bool billable,
                                     std::optional<std::string> engagementId,
                                     std::optional<std::string> orgId, std::optional<std::string> invoiceRef,
                                     std::optional<std::string> meetingURN, std::optional<int64_t> rawMinutes,
                                     std::optional<int64_t> roundingIncrementMinutes,
                                     std::optional<std::string> roundingMode)
    : urn_(std::move(urn)), description_(std::move(description)), startTime_(startTime),
      billedMinutes_(billedMinutes), effectiveRateCents_(effectiveRateCents),
      currencyCode_(std::move(currencyCode)), billable_(billable), engagementId_(std::move(engagementId)),
      orgId_(std::move(orgId)), invoiceRef_(std::move(invoiceRef)), meetingURN_(std::move(meetingURN)),
      rawMinutes_(rawMinutes), roundingIncrementMinutes_(roundingIncrementMinutes),
      roundingMode_(std::move(roundingMode)) {}

bool operator==(const TimeEntrySnapshot& a, const TimeEntrySnapshot& b) {
    return sameText(a.urn_, b.urn_) && sameText(a.description_, b.description_)
        && a.startTime_ == b.startTime_ && a.billedMinutes_ == b.billedMinutes_
        && a.effectiveRateCents_ == b.effectiveRateCents_ && sameText(a.currencyCode_, b.currencyCode_)
        && a.billable_ == b.billable_ && sameText(a.engagementId_, b.engagementId_)
        && sameText(a.orgId_, b.orgId_) && sameText(a.invoiceRef_, b.invoiceRef_)
        && sameText(a.meetingURN_, b.meetingURN_) && a.rawMinutes_ == b.rawMinutes_
        && a.roundingIncrementMinutes_ == b.roundingIncrementMinutes_
        && sameText(a.roundingMode_, b.roundingMode_);
}

BillingRules::BillingRules(Grouping grouping, LineGranularity lineGranularity, TaxTreatment taxTreatment,
                           int64_t paymentTermsDays, int64_t roundingIncrementMinutes,
                           RoundingMode roundingMode)
    : grouping_(grouping), lineGranularity_(lineGranularity), taxTreatment_(taxTreatment),
      paymentTermsDays_(paymentTermsDays), roundingIncrementMinutes_(roundingIncrementMinutes),
      roundingMode_(roundingMode) {}

ExistingDraftLine::ExistingDraftLine(std::string id, LineOrigin origin, std::optional<std::string> key,
                                     std::vector<std::string> sourceTimeEntryURNs)
    : id_(std::move(id)), origin_(origin), key_(std::move(key)),
      sourceTimeEntryURNs_(std::move(sourceTimeEntryURNs)) {}

bool operator==(const ExistingDraftLine& a, const ExistingDraftLine& b) {
    return sameText(a.id_, b.id_) && a.origin_ == b.origin_ && sameText(a.key_, b.key_)
        && sameText(a.sourceTimeEntryURNs_, b.sourceTimeEntryURNs_);
}

DraftLineProposal::DraftLineProposal(std::string key, std::optional<std::string> title,
                                     std::string description, int64_t quantityMinutes,
                                     int64_t unitPriceCents, TaxTreatment taxTreatment, int64_t netCents,
                                     std::vector<std::string> sourceTimeEntryURNs,
                                     std::vector<std::string> sourceMeetingURNs)
    : key_(std::move(key)), title_(std::move(title)), description_(std::move(description)),
      quantityMinutes_(quantityMinutes), unitPriceCents_(unitPriceCents), taxTreatment_(taxTreatment),
      netCents_(netCents), sourceTimeEntryURNs_(std::move(sourceTimeEntryURNs)),
      sourceMeetingURNs_(std::move(sourceMeetingURNs)) {}

bool operator==(const DraftLineProposal& a, const DraftLineProposal& b) {
    return sameText(a.key_, b.key_) && sameText(a.title_, b.title_)
        && sameText(a.description_, b.description_) && a.quantityMinutes_ == b.quantityMinutes_
        && a.unitPriceCents_ == b.unitPriceCents_ && a.taxTreatment_ == b.taxTreatment_
        && a.netCents_ == b.netCents_ && sameText(a.sourceTimeEntryURNs_, b.sourceTimeEntryURNs_)
        && sameText(a.sourceMeetingURNs_, b.sourceMeetingURNs_);
}

DraftProposal::DraftProposal(std::string orgId, std::vector<std::string> engagementIds,
                             std::string currencyCode, TimePoint deliveryPeriodStart,
                             TimePoint deliveryPeriodEnd, std::vector<DraftLineProposal> lines)
    : orgId_(std::move(orgId)), engagementIds_(std::move(engagementIds)),
      currencyCode_(std::move(currencyCode)), deliveryPeriodStart_(deliveryPeriodStart),
      deliveryPeriodEnd_(deliveryPeriodEnd), lines_(std::move(lines)) {}

bool operator==(const DraftProposal& a, const DraftProposal& b) {
    return sameText(a.orgId_, b.orgId_) && sameText(a.engagementIds_, b.engagementIds_)
        && sameText(a.currencyCode_, b.currencyCode_) && a.deliveryPeriodStart_ == b.deliveryPeriodStart_
        && a.deliveryPeriodEnd_ == b.deliveryPeriodEnd_ && a.lines_ == b.lines_;
}

DraftRefreshResult::AutoLine::AutoLine(std::optional<std::string> existingId, DraftLineProposal proposal)
    : existingId_(std::move(existingId)), proposal_(std::move(proposal)) {}

bool operator==(const DraftRefreshResult::AutoLine& a, const DraftRefreshResult::AutoLine& b) {
    return sameText(a.existingId_, b.existingId_) && a.proposal_ == b.proposal_;
}

DraftRefreshResult::DraftRefreshResult(std::vector<AutoLine> autoLines,
                                       std::vector<std::string> removedAutoLineIds)
    : autoLines_(std::move(autoLines)), removedAutoLineIds_(std::move(removedAutoLineIds)) {}

bool operator==(const DraftRefreshResult& a, const DraftRefreshResult& b) {
    return a.autoLines_ == b.autoLines_ && sameText(a.removedAutoLineIds_, b.removedAutoLineIds_);
}

} // namespace ledra
