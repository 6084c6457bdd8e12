#pragma once

// What goes into draft building (time-entry snapshots, a customer's billing rules,
// the lines a draft already has) and what comes out (proposed drafts and lines, the
// refreshed automatic lines of one draft). Records are immutable values with one
// constructor taking every field in declared order and equality over every field
// (texts under canonical equivalence). Enumerations are exchanged as their texts.

#include "Core/TaxTreatment.h"
#include "Platform/Time.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// Which time entries share one draft.
enum class Grouping { perEngagement, perClient };
inline constexpr std::array<Grouping, 2> allGroupings = {Grouping::perEngagement, Grouping::perClient};
std::string rawValue(Grouping grouping);
std::optional<Grouping> groupingFromRawValue(std::string_view text);

// Which time entries of a draft share one line.
enum class LineGranularity { perEntry, perDay, perEngagementSummary };
inline constexpr std::array<LineGranularity, 3> allLineGranularities = {
    LineGranularity::perEntry, LineGranularity::perDay, LineGranularity::perEngagementSummary};
std::string rawValue(LineGranularity granularity);
std::optional<LineGranularity> lineGranularityFromRawValue(std::string_view text);

// Direction of the minute rounding; nearest takes halves away from zero.
enum class RoundingMode { up, down, nearest };
inline constexpr std::array<RoundingMode, 3> allRoundingModes = {RoundingMode::up, RoundingMode::down,
                                                                 RoundingMode::nearest};
std::string rawValue(RoundingMode mode);
std::optional<RoundingMode> roundingModeFromRawValue(std::string_view text);

// Where a line of a draft invoice comes from.
//   auto: computed from time entries; a refresh replaces or removes it.
//   user: added or edited by the user; a refresh leaves it and its entries alone.
//   tombstone: an automatic line the user hid; keeps its entries from coming back.
enum class LineOrigin { automatic, user, tombstone };
inline constexpr std::array<LineOrigin, 3> allLineOrigins = {LineOrigin::automatic, LineOrigin::user,
                                                             LineOrigin::tombstone};
// "auto", "user", "tombstone".
std::string rawValue(LineOrigin origin);
std::optional<LineOrigin> lineOriginFromRawValue(std::string_view text);
// JSON: a single string; any other value throws JsonDecodeError.
nlohmann::ordered_json toJson(LineOrigin origin);
LineOrigin lineOriginFromJson(const nlohmann::json& json);
LineOrigin lineOriginFromJson(const nlohmann::ordered_json& json);

// One time entry of the time tracker as the draft builder sees it.
class TimeEntrySnapshot {
public:
    TimeEntrySnapshot(std::string urn, std::string description, TimePoint startTime, int64_t billedMinutes,
                      int64_t effectiveRateCents, std::string currencyCode, bool billable,
                      std::optional<std::string> engagementId, std::optional<std::string> orgId,
                      std::optional<std::string> invoiceRef, std::optional<std::string> meetingURN,
                      std::optional<int64_t> rawMinutes, std::optional<int64_t> roundingIncrementMinutes,
                      std::optional<std::string> roundingMode);

    const std::string& urn() const { return urn_; }
    const std::string& description() const { return description_; }
    TimePoint startTime() const { return startTime_; }
    // After the time tracker's own rounding.
    int64_t billedMinutes() const { return billedMinutes_; }
    // Hourly rate in cents.
    int64_t effectiveRateCents() const { return effectiveRateCents_; }
    const std::string& currencyCode() const { return currencyCode_; }
    bool billable() const { return billable_; }
    const std::optional<std::string>& engagementId() const { return engagementId_; }
    const std::optional<std::string>& orgId() const { return orgId_; }
    // Present once an invoice has billed the entry.
    const std::optional<std::string>& invoiceRef() const { return invoiceRef_; }
    const std::optional<std::string>& meetingURN() const { return meetingURN_; }
    // Whole minutes before any rounding.
    const std::optional<int64_t>& rawMinutes() const { return rawMinutes_; }
    // The time tracker's own rounding (a hint only; drafts use the billing rules).
    const std::optional<int64_t>& roundingIncrementMinutes() const { return roundingIncrementMinutes_; }
    const std::optional<std::string>& roundingMode() const { return roundingMode_; }

    friend bool operator==(const TimeEntrySnapshot& a, const TimeEntrySnapshot& b);

private:
    std::string urn_;
    std::string description_;
    TimePoint startTime_;
    int64_t billedMinutes_;
    int64_t effectiveRateCents_;
    std::string currencyCode_;
    bool billable_;
    std::optional<std::string> engagementId_;
    std::optional<std::string> orgId_;
    std::optional<std::string> invoiceRef_;
    std::optional<std::string> meetingURN_;
    std::optional<int64_t> rawMinutes_;
    std::optional<int64_t> roundingIncrementMinutes_;
    std::optional<std::string> roundingMode_;
};

// How one customer is billed. Values are not checked: an increment below 1 means
// "use the time tracker's billed minutes".
class BillingRules {
public:
    BillingRules(Grouping grouping, LineGranularity lineGranularity, TaxTreatment taxTreatment,
                 int64_t paymentTermsDays, int64_t roundingIncrementMinutes, RoundingMode roundingMode);

    Grouping grouping() const { return grouping_; }
    LineGranularity lineGranularity() const { return lineGranularity_; }
    TaxTreatment taxTreatment() const { return taxTreatment_; }
    int64_t paymentTermsDays() const { return paymentTermsDays_; }
    int64_t roundingIncrementMinutes() const { return roundingIncrementMinutes_; }
    RoundingMode roundingMode() const { return roundingMode_; }

    friend bool operator==(const BillingRules& a, const BillingRules& b) = default;

private:
    Grouping grouping_;
    LineGranularity lineGranularity_;
    TaxTreatment taxTreatment_;
    int64_t paymentTermsDays_;
    int64_t roundingIncrementMinutes_;
    RoundingMode roundingMode_;
};

// One line a draft invoice has now, as a refresh needs it.
class ExistingDraftLine {
public:
    ExistingDraftLine(std::string id, LineOrigin origin, std::optional<std::string> key,
                      std::vector<std::string> sourceTimeEntryURNs);

    const std::string& id() const { return id_; }
    LineOrigin origin() const { return origin_; }
    // The key an automatic line was created with.
    const std::optional<std::string>& key() const { return key_; }
    const std::vector<std::string>& sourceTimeEntryURNs() const { return sourceTimeEntryURNs_; }

    friend bool operator==(const ExistingDraftLine& a, const ExistingDraftLine& b);

private:
    std::string id_;
    LineOrigin origin_;
    std::optional<std::string> key_;
    std::vector<std::string> sourceTimeEntryURNs_;
};

// One proposed automatic line.
class DraftLineProposal {
public:
    DraftLineProposal(std::string key, std::optional<std::string> title, std::string description,
                      int64_t quantityMinutes, int64_t unitPriceCents, TaxTreatment taxTreatment,
                      int64_t netCents, std::vector<std::string> sourceTimeEntryURNs,
                      std::vector<std::string> sourceMeetingURNs);

    // Ties the automatic line to its proposal from one refresh to the next.
    const std::string& key() const { return key_; }
    // The engagement's name.
    const std::optional<std::string>& title() const { return title_; }
    const std::string& description() const { return description_; }
    int64_t quantityMinutes() const { return quantityMinutes_; }
    int64_t unitPriceCents() const { return unitPriceCents_; }
    TaxTreatment taxTreatment() const { return taxTreatment_; }
    int64_t netCents() const { return netCents_; }
    // In the order of the entries' start.
    const std::vector<std::string>& sourceTimeEntryURNs() const { return sourceTimeEntryURNs_; }
    // One per entry that has a meeting, same order, repeats included.
    const std::vector<std::string>& sourceMeetingURNs() const { return sourceMeetingURNs_; }

    friend bool operator==(const DraftLineProposal& a, const DraftLineProposal& b);

private:
    std::string key_;
    std::optional<std::string> title_;
    std::string description_;
    int64_t quantityMinutes_;
    int64_t unitPriceCents_;
    TaxTreatment taxTreatment_;
    int64_t netCents_;
    std::vector<std::string> sourceTimeEntryURNs_;
    std::vector<std::string> sourceMeetingURNs_;
};

// One proposed draft invoice.
class DraftProposal {
public:
    DraftProposal(std::string orgId, std::vector<std::string> engagementIds, std::string currencyCode,
                  TimePoint deliveryPeriodStart, TimePoint deliveryPeriodEnd,
                  std::vector<DraftLineProposal> lines);

    const std::string& orgId() const { return orgId_; }
    // Distinct, ascending.
    const std::vector<std::string>& engagementIds() const { return engagementIds_; }
    const std::string& currencyCode() const { return currencyCode_; }
    // Midnight starting the day of the earliest entry.
    TimePoint deliveryPeriodStart() const { return deliveryPeriodStart_; }
    // Midnight starting the day of the latest entry.
    TimePoint deliveryPeriodEnd() const { return deliveryPeriodEnd_; }
    // Ascending by key.
    const std::vector<DraftLineProposal>& lines() const { return lines_; }

    friend bool operator==(const DraftProposal& a, const DraftProposal& b);

private:
    std::string orgId_;
    std::vector<std::string> engagementIds_;
    std::string currencyCode_;
    TimePoint deliveryPeriodStart_;
    TimePoint deliveryPeriodEnd_;
    std::vector<DraftLineProposal> lines_;
};

// What one draft's automatic lines should become.
class DraftRefreshResult {
public:
    class AutoLine {
    public:
        AutoLine(std::optional<std::string> existingId, DraftLineProposal proposal);

        // The existing automatic line with the proposal's key; absent for a new line.
        const std::optional<std::string>& existingId() const { return existingId_; }
        const DraftLineProposal& proposal() const { return proposal_; }

        friend bool operator==(const AutoLine& a, const AutoLine& b);

    private:
        std::optional<std::string> existingId_;
        DraftLineProposal proposal_;
    };

    DraftRefreshResult(std::vector<AutoLine> autoLines, std::vector<std::string> removedAutoLineIds);

    // Ascending by proposal key.
    const std::vector<AutoLine>& autoLines() const { return autoLines_; }
    // Existing automatic lines no proposal took over, in their order.
    const std::vector<std::string>& removedAutoLineIds() const { return removedAutoLineIds_; }

    friend bool operator==(const DraftRefreshResult& a, const DraftRefreshResult& b);

private:
    std::vector<AutoLine> autoLines_;
    std::vector<std::string> removedAutoLineIds_;
};

} // namespace ledra

template <> struct std::hash<ledra::Grouping> {
    std::size_t operator()(ledra::Grouping v) const noexcept { return std::hash<std::string>()(rawValue(v)); }
};
template <> struct std::hash<ledra::LineGranularity> {
    std::size_t operator()(ledra::LineGranularity v) const noexcept {
        return std::hash<std::string>()(rawValue(v));
    }
};
template <> struct std::hash<ledra::RoundingMode> {
    std::size_t operator()(ledra::RoundingMode v) const noexcept {
        return std::hash<std::string>()(rawValue(v));
    }
};
template <> struct std::hash<ledra::LineOrigin> {
    std::size_t operator()(ledra::LineOrigin v) const noexcept { return std::hash<std::string>()(rawValue(v)); }
};
