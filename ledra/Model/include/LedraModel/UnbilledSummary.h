// Unbilled billable time of the time tracker per customer and engagement. Qt-free.
#pragma once

#include "LedraModel/Formatters.h"
#include "LedraModel/SuiteAccess.h"
#include "Platform/Time.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ledra::app {

struct EngagementUnbilledInfo {
    std::optional<std::string> engagementId{};
    std::string title{};
    int64_t totalMinutes = 0;
    int64_t totalAmountCents = 0;

    // engagementId, or "—" without one.
    std::string id() const;
    friend bool operator==(const EngagementUnbilledInfo&, const EngagementUnbilledInfo&) = default;
};

struct OrgUnbilledInfo {
    std::string orgId;
    std::string orgName{};
    int64_t totalMinutes = 0;
    // The amounts of all currencies added up: an order of customers, not a figure.
    int64_t totalAmountCents = 0;
    // The amount per currency, which the customer's figure shows.
    CurrencySums amounts{};
    // Earliest and latest start time of the counted entries.
    std::optional<std::pair<TimePoint, TimePoint>> dateRange{};
    std::vector<EngagementUnbilledInfo> byEngagement{};

    friend bool operator==(const OrgUnbilledInfo&, const OrgUnbilledInfo&) = default;
};

struct UnbilledSummary {
    int64_t totalMinutes = 0;
    int64_t totalAmountCents = 0;
    int64_t orgCount = 0;
    std::optional<TimePoint> periodStart{};
    std::optional<TimePoint> periodEnd{};
    std::vector<OrgUnbilledInfo> byOrg{};

    static UnbilledSummary empty() { return {}; }
    friend bool operator==(const UnbilledSummary&, const UnbilledSummary&) = default;
};

inline constexpr const char* withoutEngagementTitle = "Ohne Projekt";

// Counts every entry with an organisation, billable and not invoiced. Amounts use
// checked arithmetic: an entry whose amount or sums would overflow is skipped and
// reported through `skippedEntry` (its urn). readTitles is called only when there
// are entries; a failing read counts as no titles. Customers by amount (larger
// first) then name; engagements by amount then title; texts compared by code points
// after NFC.
UnbilledSummary computeUnbilledSummary(const std::vector<TimeEntrySnapshot>& entries,
                                       const std::function<std::map<std::string, std::string>()>& readTitles,
                                       const std::vector<OrgOption>& organizations,
                                       const std::function<void(const std::string& urn)>& skippedEntry = {});

} // namespace ledra::app
