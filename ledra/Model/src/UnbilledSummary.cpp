/*
 * Turns time-entry snapshots into an unbilled summary per customer. Entries
 * DraftBuilder::isCandidate accepts are summed into one bucket per orgId, with per-engagement sums
 * and a date range. An entry whose sums would overflow is reported through skippedEntry and left
 * out whole. Buckets become OrgUnbilledInfo rows with engagement titles from readTitles and names
 * from organizations, sorted by amount descending with name order among equals. Totals across
 * customers are summed last, leaving out any customer that would overflow them.
 */
#include "LedraModel/UnbilledSummary.h"

#include "Invoicing/DraftBuilder.h"
#include "Invoicing/TotalsCalculator.h"
#include "Platform/Checked.h"
#include "Platform/Text.h"

#include <algorithm>

namespace ledra::app {

// An entry without an engagement uses a fixed dash text as its id.
std::string EngagementUnbilledInfo::id() const { return engagementId.value_or("\u2014"); }

namespace {

struct EngagementSums {
    int64_t minutes = 0;
    int64_t cents = 0;
};

struct Bucket {
    int64_t minutes = 0;
    int64_t cents = 0;
    CurrencySums amounts;
    std::optional<TimePoint> minDate;
    std::optional<TimePoint> maxDate;
    // Kept in first-seen order so equal sort keys keep a fixed order.
    std::vector<std::pair<std::optional<std::string>, EngagementSums>> byEngagement;
};

// The amount of an invoice line, with overflow as an error.
int64_t netCents(int64_t minutes, int64_t rateCents) { return TotalsCalculator::lineNetCents(minutes, rateCents); }

} // namespace

UnbilledSummary computeUnbilledSummary(const std::vector<TimeEntrySnapshot>& entries,
                                       const std::function<std::map<std::string, std::string>()>& readTitles,
                                       const std::vector<OrgOption>& organizations,
                                       const std::function<void(const std::string& urn)>& skippedEntry) {
    if (entries.empty()) {
        // No entries returns early without calling readTitles. Entries with no candidate among
        // them still run through and give an empty byOrg.
        return UnbilledSummary::empty();
    }
    // A vector with linear search rather than a map, so customers keep first-seen order until the
    // final stable sorts.
    std::vector<std::pair<std::string, Bucket>> buckets;
    for (const TimeEntrySnapshot& entry : entries) {
        if (!DraftBuilder::isCandidate(entry)) {
            continue;
        }
        auto bucketIt =
            std::find_if(buckets.begin(), buckets.end(), [&](const auto& b) { return b.first == *entry.orgId; });
        // The sums are built on a copy, so an entry that overflows midway leaves the stored bucket
        // untouched. The copy is written back only after every sum succeeded.
        Bucket candidate = bucketIt != buckets.end() ? bucketIt->second : Bucket{};
        try {
            const int64_t cents = netCents(entry.billedMinutes, entry.effectiveRateCents);
            candidate.minutes = checkedAdd(candidate.minutes, entry.billedMinutes);
            candidate.cents = checkedAdd(candidate.cents, cents);
            candidate.amounts.add(entry.currencyCode, cents);
            auto engagementIt = std::find_if(candidate.byEngagement.begin(), candidate.byEngagement.end(),
                                             [&](const auto& e) { return e.first == entry.engagementId; });
            if (engagementIt == candidate.byEngagement.end()) {
                candidate.byEngagement.push_back({entry.engagementId, {}});
                engagementIt = std::prev(candidate.byEngagement.end());
            }
            engagementIt->second.minutes = checkedAdd(engagementIt->second.minutes, entry.billedMinutes);
            engagementIt->second.cents = checkedAdd(engagementIt->second.cents, cents);
        } catch (const ArithmeticOverflow&) {
            if (skippedEntry) {
                skippedEntry(entry.urn);
            }
            continue;
        }
        // minDate takes the earliest start. maxDate also replaces an equal start, because it tests
        // !(max > start), so the latest start wins.
        if (!candidate.minDate || *candidate.minDate > entry.startTime) {
            candidate.minDate = entry.startTime;
        }
        if (!candidate.maxDate || !(*candidate.maxDate > entry.startTime)) {
            candidate.maxDate = entry.startTime;
        }
        if (bucketIt != buckets.end()) {
            bucketIt->second = std::move(candidate);
        } else {
            buckets.emplace_back(*entry.orgId, std::move(candidate));
        }
    }

    std::map<std::string, std::string> titles;
    try {
        // A missing callback or a failing read gives no titles, and every engagement then shows
        // withoutEngagementTitle.
        titles = readTitles ? readTitles() : std::map<std::string, std::string>{};
    } catch (const std::exception&) {
        titles.clear();
    }
    std::map<std::string, std::string> names;
    for (const OrgOption& org : organizations) {
        // emplace keeps the first name for a duplicate id.
        names.emplace(org.id, org.name);
    }

    UnbilledSummary summary;
    for (auto& [orgId, bucket] : buckets) {
        OrgUnbilledInfo info{.orgId = orgId};
        for (const auto& [engagementId, sums] : bucket.byEngagement) {
            std::string title = withoutEngagementTitle;
            if (engagementId) {
                if (auto it = titles.find(*engagementId); it != titles.end()) {
                    title = it->second;
                }
            }
            info.byEngagement.push_back({.engagementId = engagementId,
                                         .title = std::move(title),
                                         .totalMinutes = sums.minutes,
                                         .totalAmountCents = sums.cents});
        }
        stableSortByNFC(info.byEngagement,
                        [](const EngagementUnbilledInfo& e) -> const std::string& { return e.title; });
        // The stable amount sort after the title sort keeps equal amounts in title order. Example:
        // titles ordered A, B, C with 500, 900, 500 end as B, A, C.
        std::stable_sort(info.byEngagement.begin(), info.byEngagement.end(),
                         [](const auto& a, const auto& b) { return a.totalAmountCents > b.totalAmountCents; });
        // Every stored bucket took at least one entry past the date updates, so both dates are
        // set.
        info.dateRange = std::pair{*bucket.minDate, *bucket.maxDate};
        auto name = names.find(orgId);
        // An organization missing from the list shows its id as its name.
        info.orgName = name != names.end() ? name->second : orgId;
        info.totalMinutes = bucket.minutes;
        info.totalAmountCents = bucket.cents;
        info.amounts = std::move(bucket.amounts);
        summary.byOrg.push_back(std::move(info));
    }
    stableSortByNFC(summary.byOrg, [](const OrgUnbilledInfo& o) -> const std::string& { return o.orgName; });
    std::stable_sort(summary.byOrg.begin(), summary.byOrg.end(),
                     [](const auto& a, const auto& b) { return a.totalAmountCents > b.totalAmountCents; });

    std::vector<OrgUnbilledInfo> counted;
    // Customers are tried in sorted order. One that would overflow the totals is reported as
    // "org:" plus its id and dropped, while a later, smaller one may still fit.
    for (OrgUnbilledInfo& info : summary.byOrg) {
        // Sums across customers: a customer that would overflow them is left out.
        try {
            // Both sums are computed before either is stored, so a customer counts in both totals
            // or in neither.
            const int64_t minutes = checkedAdd(summary.totalMinutes, info.totalMinutes);
            const int64_t cents = checkedAdd(summary.totalAmountCents, info.totalAmountCents);
            summary.totalMinutes = minutes;
            summary.totalAmountCents = cents;
        } catch (const ArithmeticOverflow&) {
            if (skippedEntry) {
                skippedEntry("org:" + info.orgId);
            }
            continue;
        }
        // periodStart and periodEnd cover only the customers that were counted.
        if (!summary.periodStart || info.dateRange->first < *summary.periodStart) {
            summary.periodStart = info.dateRange->first;
        }
        if (!summary.periodEnd || info.dateRange->second > *summary.periodEnd) {
            summary.periodEnd = info.dateRange->second;
        }
        counted.push_back(std::move(info));
    }
    summary.byOrg = std::move(counted);
    // orgCount counts the customers kept, not all buckets.
    summary.orgCount = static_cast<int64_t>(summary.byOrg.size());
    return summary;
}

} // namespace ledra::app
