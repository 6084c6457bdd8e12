/*
 * Checks computeUnbilledSummary, which turns time-entry snapshots, an engagement-title reader and
 * the known organizations into totals per customer and per engagement. The helpers build billable
 * EUR entries dated in March in Berlin time, each with its own URN. The tests cover which entries
 * are left out and rounding per entry to hundredth hours. They also cover grouping, ordering
 * customers by amount and then by code-point name, mixed currencies, and skipping entries whose
 * amount overflows, which are reported through an optional callback.
 */
#include "LedraModel/UnbilledSummary.h"

#include "Platform/Calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

using namespace ledra;
using namespace ledra::app;

namespace {

// Dates are built in Berlin time, at 09:00 unless another hour is given.
TimePoint march(int day, int hour = 9) { return Calendar::berlin().date(2026, 3, day, hour); }

// The defaults give a billable EUR entry on 3 March. The static counter gives every call its own
// URN, which the overflow test relies on to tell skipped entries apart.
TimeEntrySnapshot entry(std::string org, int64_t minutes, int64_t rate, std::optional<std::string> engagement = {},
                        TimePoint start = march(3)) {
    static int counter = 0;
    return TimeEntrySnapshot{.urn = "sarvo:vamo/timeentry/" + std::to_string(++counter),
                             .startTime = start,
                             .billedMinutes = minutes,
                             .effectiveRateCents = rate,
                             .currencyCode = "EUR",
                             .billable = true,
                             .engagementId = std::move(engagement),
                             .orgId = std::move(org)};
}

// A title reader that knows no engagement.
const auto noTitles = []() { return std::map<std::string, std::string>{}; };

} // namespace

TEST(UnbilledSummary, NothingCountedIsEmpty) {
    bool titlesRead = false;
    // With no entries the title reader is never called, and the result equals the empty summary.
    EXPECT_EQ(computeUnbilledSummary({},
                                     [&]() {
                                         titlesRead = true;
                                         return std::map<std::string, std::string>{};
                                     },
                                     {}),
              UnbilledSummary::empty());
    EXPECT_FALSE(titlesRead) << "no entries: titles are not read";

    // Each of these is left out for one reason: not billable, already on an invoice, or without an
    // organization. Together they still give the empty summary.
    TimeEntrySnapshot nonBillable = entry("o1", 60, 10000);
    nonBillable.billable = false;
    TimeEntrySnapshot invoiced = entry("o1", 60, 10000);
    invoiced.invoiceRef = "inv-1";
    TimeEntrySnapshot withoutOrg = entry("o1", 60, 10000);
    withoutOrg.orgId.reset();
    EXPECT_EQ(computeUnbilledSummary({nonBillable, invoiced, withoutOrg}, noTitles, {}), UnbilledSummary::empty());
}

TEST(UnbilledSummary, EachEntryRoundedOnItsOwnAndGroupedByEngagement) {
    // A zero-minute entry whose engagement has no title. It adds no money, yet it still counts for
    // the date range and forms its own group.
    TimeEntrySnapshot zero = entry("o1", 0, 10000, std::string("e-untitled"), march(17, 18));
    const UnbilledSummary summary =
        computeUnbilledSummary({entry("o1", 20, 10000, std::string("e1"), march(3)),
                                entry("o1", 20, 10000, std::string("e1"), march(5)), entry("o1", 30, 5000), zero},
                               []() {
                                   return std::map<std::string, std::string>{{"e1", "Relaunch"}};
                               },
                               {OrgOption{.id = "o1", .name = "Acme GmbH"}});

    ASSERT_EQ(summary.byOrg.size(), 1u);
    const OrgUnbilledInfo& org = summary.byOrg[0];
    EXPECT_EQ(org.orgName, "Acme GmbH");
    // The 70 minutes are 20 + 20 + 30 + 0.
    EXPECT_EQ(org.totalMinutes, 70);
    // Rounding happens per entry: 20 minutes is 0.33 hours, which at 10000 cents is 3300, and 30
    // minutes at 5000 is 0.5 hours, which is 2500. Summing the two 20-minute entries first would
    // give 0.67 hours, which is 6700 rather than 6600.
    EXPECT_EQ(org.totalAmountCents, 3300 + 3300 + 2500) << "20 minutes at 100 € are 33 hundredth hours each";
    ASSERT_TRUE(org.dateRange);
    EXPECT_EQ(org.dateRange->first, march(3));
    EXPECT_EQ(org.dateRange->second, march(17, 18)) << "a 0-minute entry widens the range";
    // Groups come in the order 6600, 2500 and 0. The last two both read as Ohne Projekt but keep
    // separate ids.
    ASSERT_EQ(org.byEngagement.size(), 3u);
    EXPECT_EQ(org.byEngagement[0].title, "Relaunch");
    EXPECT_EQ(org.byEngagement[0].totalAmountCents, 6600);
    EXPECT_EQ(org.byEngagement[1].title, "Ohne Projekt");
    EXPECT_EQ(org.byEngagement[1].id(), "\u2014");
    EXPECT_EQ(org.byEngagement[2].title, "Ohne Projekt");
    EXPECT_EQ(org.byEngagement[2].id(), "e-untitled");
    EXPECT_EQ(org.byEngagement[2].totalMinutes, 0);
    EXPECT_EQ(summary.totalAmountCents, 9100);
    EXPECT_EQ(summary.orgCount, 1);
    EXPECT_EQ(summary.periodStart, march(3));
    EXPECT_EQ(summary.periodEnd, march(17, 18));
}

TEST(UnbilledSummary, CustomerOrderAmountThenCodePointName) {
    // o4 has 1000 EUR plus 1000 USD, 2000 in all, so it leads. The three customers at 1000 follow
    // by code point, where Z comes before a and Ä comes after both. The unknown org, which has no
    // name, shows its id and comes last at 500.
    TimeEntrySnapshot usd = entry("o4", 60, 1000, {}, march(20));
    usd.currencyCode = "USD";
    const UnbilledSummary summary =
        computeUnbilledSummary({entry("o1", 60, 1000, {}, march(2)), entry("o2", 60, 1000), entry("o3", 60, 1000),
                                entry("o4", 60, 1000), usd, entry("unknown", 60, 500)},
                               []() -> std::map<std::string, std::string> { throw std::runtime_error("graph gone"); },
                               {{.id = "o1", .name = "aber"},
                                {.id = "o2", .name = "Zeta"},
                                {.id = "o3", .name = "Äpfel"},
                                {.id = "o4", .name = "klein"}});
    std::vector<std::string> names;
    for (const auto& org : summary.byOrg) {
        names.push_back(org.orgName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"klein", "Zeta", "aber", "Äpfel", "unknown"}));
    EXPECT_EQ(summary.byOrg[0].totalAmountCents, 2000) << "the order adds currencies up";
    EXPECT_EQ(summary.byOrg[0].amounts.text(), "10,00\u00A0€ + 10,00\u00A0$") << "the customer's figure does not";
    EXPECT_EQ(summary.periodStart, march(2));
    EXPECT_EQ(summary.periodEnd, march(20));
    EXPECT_EQ(summary.byOrg[0].byEngagement[0].title, "Ohne Projekt");
}

TEST(UnbilledSummary, OverflowingEntriesAreSkippedAndReported) {
    std::vector<std::string> skipped;
    // INT64_MAX / 50 minutes at 10000 cents goes past int64, and so does 60 minutes at INT64_MAX.
    // Both entries are skipped, and their URNs are reported in input order.
    TimeEntrySnapshot huge = entry("o1", INT64_MAX / 50, 10000);
    TimeEntrySnapshot hugeRate = entry("o1", 60, INT64_MAX);
    // INT64_MAX / 100 cents for one hour fits, so this entry stays and puts o2 ahead of o1. o1
    // keeps only its ordinary 60 minutes and 10000 cents.
    TimeEntrySnapshot big = entry("o2", 60, INT64_MAX / 100);
    const UnbilledSummary summary = computeUnbilledSummary({huge, entry("o1", 60, 10000), hugeRate, big}, noTitles, {},
                                                           [&](const std::string& urn) { skipped.push_back(urn); });
    EXPECT_EQ(skipped, (std::vector<std::string>{huge.urn, hugeRate.urn}));
    ASSERT_EQ(summary.byOrg.size(), 2u);
    EXPECT_EQ(summary.byOrg[1].totalAmountCents, 10000);
    EXPECT_EQ(summary.byOrg[1].totalMinutes, 60);
    EXPECT_EQ(summary.byOrg[0].totalAmountCents, INT64_MAX / 100);
}
