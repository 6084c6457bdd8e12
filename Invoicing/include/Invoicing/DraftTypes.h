#pragma once

// What goes into draft building (time-entry snapshots, a customer's billing rules,
// the lines a draft already has) and what comes out (proposed drafts and lines, the
// refreshed automatic lines of one draft). Records are aggregates built with
// designated initialisers; equality covers every field (texts under canonical
// equivalence). Enumerations are exchanged as their texts.

#include "Core/TaxTreatment.h"
#include "Platform/Time.h"

#include <nlohmann/json_fwd.hpp>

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
struct TimeEntrySnapshot {
    std::string urn;
    std::string description;
    TimePoint startTime;
    // After the time tracker's own rounding.
    int64_t billedMinutes = 0;
    // Hourly rate in cents.
    int64_t effectiveRateCents = 0;
    std::string currencyCode;
    bool billable = false;
    std::optional<std::string> engagementId;
    std::optional<std::string> orgId;
    // Present once an invoice has billed the entry.
    std::optional<std::string> invoiceRef;
    std::optional<std::string> meetingURN;
    // Whole minutes before any rounding.
    std::optional<int64_t> rawMinutes;
    // The time tracker's own rounding (a hint only; drafts use the billing rules).
    std::optional<int64_t> roundingIncrementMinutes;
    std::optional<std::string> roundingMode;

    friend bool operator==(const TimeEntrySnapshot& a, const TimeEntrySnapshot& b);
};

// How one customer is billed. Values are not checked: an increment below 1 means
// "use the time tracker's billed minutes".
struct BillingRules {
    Grouping grouping = Grouping::perEngagement;
    LineGranularity lineGranularity = LineGranularity::perEntry;
    TaxTreatment taxTreatment = TaxTreatment::standard19;
    int64_t paymentTermsDays = 0;
    int64_t roundingIncrementMinutes = 0;
    RoundingMode roundingMode = RoundingMode::up;

    friend bool operator==(const BillingRules& a, const BillingRules& b) = default;
};

// One line a draft invoice has now, as a refresh needs it.
struct ExistingDraftLine {
    std::string id;
    LineOrigin origin = LineOrigin::automatic;
    // The key an automatic line was created with.
    std::optional<std::string> key;
    std::vector<std::string> sourceTimeEntryURNs;

    friend bool operator==(const ExistingDraftLine& a, const ExistingDraftLine& b);
};

// One proposed automatic line.
struct DraftLineProposal {
    // Ties the automatic line to its proposal from one refresh to the next.
    std::string key;
    // The engagement's name.
    std::optional<std::string> title;
    std::string description;
    int64_t quantityMinutes = 0;
    int64_t unitPriceCents = 0;
    TaxTreatment taxTreatment = TaxTreatment::standard19;
    int64_t netCents = 0;
    // In the order of the entries' start.
    std::vector<std::string> sourceTimeEntryURNs;
    // One per entry that has a meeting, same order, repeats included.
    std::vector<std::string> sourceMeetingURNs;

    friend bool operator==(const DraftLineProposal& a, const DraftLineProposal& b);
};

// One proposed draft invoice.
struct DraftProposal {
    std::string orgId;
    // Distinct, ascending.
    std::vector<std::string> engagementIds;
    std::string currencyCode;
    // Midnight starting the day of the earliest entry.
    TimePoint deliveryPeriodStart;
    // Midnight starting the day of the latest entry.
    TimePoint deliveryPeriodEnd;
    // Ascending by key.
    std::vector<DraftLineProposal> lines;

    friend bool operator==(const DraftProposal& a, const DraftProposal& b);
};

// What one draft's automatic lines should become.
struct DraftRefreshResult {
    struct AutoLine {
        // The existing automatic line with the proposal's key; absent for a new line.
        std::optional<std::string> existingId;
        DraftLineProposal proposal;

        friend bool operator==(const AutoLine& a, const AutoLine& b);
    };

    // Ascending by proposal key.
    std::vector<AutoLine> autoLines;
    // Existing automatic lines no proposal took over, in their order.
    std::vector<std::string> removedAutoLineIds;

    friend bool operator==(const DraftRefreshResult& a, const DraftRefreshResult& b);
};

} // namespace ledra
