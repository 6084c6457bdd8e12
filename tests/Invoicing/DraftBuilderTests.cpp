/*
 * Tests DraftBuilder, which turns time-entry snapshots into invoice draft proposals. candidates
 * filters entries. buildLines rounds each entry's minutes and groups entries into lines by
 * granularity, or into one bundle, with keys and amounts. buildProposals splits the lines into
 * drafts by org, currency and engagement, and refresh matches fresh lines to a draft's existing
 * lines by key. Every day boundary comes from the Calendar the caller passes in, here Berlin.
 */
#include "Invoicing/DraftBuilder.h"
#include "Invoicing/TotalsCalculator.h"

#include "Platform/Checked.h"
#include "Platform/Json.h"
#include "Platform/Time.h"

#include <gtest/gtest.h>

#include <limits>

namespace ledra {
namespace {

using RM = RoundingMode;
using LG = LineGranularity;
using Strings = std::vector<std::string>;

const Calendar& berlin() {
    // A function-local static, so the calendar is built once and shared by every test.
    static const Calendar calendar = DraftBuilder::berlinCalendar();
    return calendar;
}

TimePoint utc(const char* iso) {
    // A parse failure is recorded and the epoch returned, so the test goes on with the failure
    // reported.
    auto time = parseISO8601(iso);
    EXPECT_TRUE(time.has_value()) << iso;
    return time.value_or(TimePoint{});
}

TimePoint local(int year, int month, int day, int hour, int minute = 0) {
    // Turns a Berlin wall-clock time into a TimePoint.
    return berlin().date(year, month, day, hour, minute);
}

// A test-side builder whose defaults (engagement e1, org o1, rate 9000 cents, EUR, billable) let
// each snapshot state only what differs.
struct Entry {
    std::string urn{};
    TimePoint start{};
    std::optional<int64_t> rawMinutes{};
    int64_t billedMinutes = 0;
    std::string description{};
    std::optional<std::string> meeting{};
    std::optional<std::string> engagement = "e1";
    std::optional<std::string> org = "o1";
    int64_t rate = 9000;
    std::string currency = "EUR";
    bool billable = true;
    std::optional<std::string> invoiceRef{};

    // The per-entry rounding fields are always nullopt here. Only EnumerationTexts builds a
    // snapshot with a rounding mode.
    operator TimeEntrySnapshot() const {
        return TimeEntrySnapshot{
            .urn = urn,
            .description = description,
            .startTime = start,
            .billedMinutes = billedMinutes,
            .effectiveRateCents = rate,
            .currencyCode = currency,
            .billable = billable,
            .engagementId = engagement,
            .orgId = org,
            .invoiceRef = invoiceRef,
            .meetingURN = meeting,
            .rawMinutes = rawMinutes,
            .roundingIncrementMinutes = std::nullopt,
            .roundingMode = std::nullopt,
        };
    }
};

// Each Entry converts to a snapshot through the implicit operator, by way of the vector's range
// constructor.
std::vector<TimeEntrySnapshot> snapshots(const std::vector<Entry>& entries) { return {entries.begin(), entries.end()}; }

// Tax treatment and payment terms are fixed, so cases vary only grouping, granularity, increment
// and mode.
BillingRules rules(LG granularity, int64_t increment, RM mode, Grouping grouping = Grouping::perEngagement) {
    return BillingRules{
        .grouping = grouping,
        .lineGranularity = granularity,
        .taxTreatment = TaxTreatment::standard19,
        .paymentTermsDays = 14,
        .roundingIncrementMinutes = increment,
        .roundingMode = mode,
    };
}

// Only e1 and e2 have names, so any other engagement id tests the unnamed fallback.
const EngagementNames kNames = {{"e1", "Website"}, {"e2", "App"}};

// The three entries of the reference example.
std::vector<TimeEntrySnapshot> referenceEntries() {
    // t1 has 50 raw and 60 billed minutes plus a meeting, t2 has 7 and 10, t3 has 100 and 100.
    // t3's description differs from t1's only in case and a trailing space.
    return snapshots({
        {.urn = "t1",
         .start = local(2025, 3, 3, 9),
         .rawMinutes = 50,
         .billedMinutes = 60,
         .description = "Konzept",
         .meeting = "m1"},
        {.urn = "t2", .start = local(2025, 3, 3, 14), .rawMinutes = 7, .billedMinutes = 10, .description = "Review"},
        {.urn = "t3",
         .start = local(2025, 3, 4, 10),
         .rawMinutes = 100,
         .billedMinutes = 100,
         .description = "konzept "},
    });
}

// Builds the expected line. Title and rate default to those of a Website entry at 9000 cents per
// hour.
DraftLineProposal proposal(std::string key, std::string description, int64_t minutes, int64_t net, Strings urns,
                           Strings meetings, std::optional<std::string> title = "Website", int64_t rate = 9000) {
    return DraftLineProposal{
        .key = std::move(key),
        .title = std::move(title),
        .description = std::move(description),
        .quantityMinutes = minutes,
        .unitPriceCents = rate,
        .taxTreatment = TaxTreatment::standard19,
        .netCents = net,
        .sourceTimeEntryURNs = std::move(urns),
        .sourceMeetingURNs = std::move(meetings),
    };
}

// Keys are auto|engagement|segment|rate, where the segment is the URN, the Berlin day, empty for a
// summary, or "bundle".
TEST(DraftBuilder, ReferenceExampleLines) {
    struct Case {
        const char* name;
        BillingRules rules;
        LineBundling bundle;
        std::vector<DraftLineProposal> lines;
    };
    // perEntry 15 up rounds the raw minutes 50, 7 and 100 to 60, 15 and 105. perDay 30 nearest
    // gives 60+0 and 90. Summary 15 down gives 45+0+90=135, which is 2,25 h × 9000 = 20250.
    // Increment 0 uses the billed minutes instead: 60+10+100=170. A bundle ignores the
    // granularity.
    const Case cases[] = {
        {"perEntry, 15, up",
         rules(LG::perEntry, 15, RM::up),
         LineBundling::byGranularity,
         {proposal("auto|e1|t1|9000", "Konzept", 60, 9000, {"t1"}, {"m1"}),
          proposal("auto|e1|t2|9000", "Review", 15, 2250, {"t2"}, {}),
          proposal("auto|e1|t3|9000", "konzept ", 105, 15750, {"t3"}, {})}},
        {"perDay, 30, nearest",
         rules(LG::perDay, 30, RM::nearest),
         LineBundling::byGranularity,
         {proposal("auto|e1|2025-03-03|9000", "Website \u00B7 03.03.2025", 60, 9000, {"t1", "t2"}, {"m1"}),
          proposal("auto|e1|2025-03-04|9000", "Website \u00B7 04.03.2025", 90, 13500, {"t3"}, {})}},
        {"summary, 15, down",
         rules(LG::perEngagementSummary, 15, RM::down),
         LineBundling::byGranularity,
         {proposal("auto|e1||9000", "Website \u00B7 03.03.2025 \u2013 04.03.2025", 135, 20250, {"t1", "t2", "t3"},
                   {"m1"})}},
        {"bundle, increment 0 (perEntry)",
         rules(LG::perEntry, 0, RM::up),
         LineBundling::bundled,
         // 170 minutes are 2,83 hours on the invoice.
         {proposal("auto|e1|bundle|9000", "Konzept, Review", 170, 25470, {"t1", "t2", "t3"}, {"m1"})}},
        {"bundle, increment 0 (perDay)",
         rules(LG::perDay, 0, RM::nearest),
         LineBundling::bundled,
         // 170 minutes are 2,83 hours on the invoice.
         {proposal("auto|e1|bundle|9000", "Konzept, Review", 170, 25470, {"t1", "t2", "t3"}, {"m1"})}},
        {"summary, 1, down",
         rules(LG::perEngagementSummary, 1, RM::down),
         LineBundling::byGranularity,
         // 157 minutes are 2,62 hours on the invoice: 2,62 × 90,00 €.
         {proposal("auto|e1||9000", "Website \u00B7 03.03.2025 \u2013 04.03.2025", 157, 23580, {"t1", "t2", "t3"},
                   {"m1"})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given in reverse order: lines and their URNs follow the start times.
        auto entries = referenceEntries();
        // Reversed input, while the expected lines follow start times, so the builder sorts.
        std::reverse(entries.begin(), entries.end());
        const auto lines = DraftBuilder::buildLines(entries, c.rules, kNames, berlin(), c.bundle);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].key, c.lines[i].key);
            EXPECT_EQ(lines[i].description, c.lines[i].description);
            EXPECT_EQ(lines[i].quantityMinutes, c.lines[i].quantityMinutes);
            EXPECT_EQ(lines[i].netCents, c.lines[i].netCents);
            EXPECT_EQ(lines[i].sourceTimeEntryURNs, c.lines[i].sourceTimeEntryURNs);
            // The field-wise checks point at the differing field. Whole equality also covers
            // title, rate, tax treatment and meetings.
            EXPECT_EQ(lines[i], c.lines[i]);
        }
    }
}

TEST(DraftBuilder, ReferenceExampleProposals) {
    auto entries = referenceEntries();
    const auto one = DraftBuilder::buildProposals(entries, rules(LG::perDay, 30, RM::nearest), kNames, berlin(),
                                                  LineBundling::byGranularity);
    // One org, one currency and one engagement give one draft.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].orgId, "o1");
    EXPECT_EQ(one[0].currencyCode, "EUR");
    EXPECT_EQ(one[0].engagementIds, Strings{"e1"});
    // Both bounds are Berlin midnights in UTC. The end is the midnight starting the last day (4
    // March), not that day's end.
    EXPECT_EQ(formatISO8601(one[0].deliveryPeriodStart), "2025-03-02T23:00:00Z");
    EXPECT_EQ(formatISO8601(one[0].deliveryPeriodEnd), "2025-03-03T23:00:00Z");
    // A proposal carries exactly the lines buildLines makes from the same entries.
    EXPECT_EQ(one[0].lines, DraftBuilder::buildLines(entries, rules(LG::perDay, 30, RM::nearest), kNames, berlin(),
                                                     LineBundling::byGranularity));

    entries.push_back(Entry{.urn = "t5",
                            .start = local(2025, 3, 5, 9),
                            .rawMinutes = 60,
                            .billedMinutes = 60,
                            .description = "App",
                            .engagement = "e2"});
    // Given with t5 first: proposals are sorted, not taken in input order.
    std::rotate(entries.begin(), entries.end() - 1, entries.end());

    const auto perEngagement = DraftBuilder::buildProposals(entries, rules(LG::perEngagementSummary, 15, RM::down),
                                                            kNames, berlin(), LineBundling::byGranularity);
    // Under perEngagement there is one draft per engagement, with e1 before e2 despite the input
    // order.
    ASSERT_EQ(perEngagement.size(), 2u);
    EXPECT_EQ(perEngagement[0].engagementIds, Strings{"e1"});
    EXPECT_EQ(perEngagement[1].engagementIds, Strings{"e2"});
    // The e2 draft covers only t5's day, whose Berlin midnight is 23:00 UTC on 4 March.
    EXPECT_EQ(formatISO8601(perEngagement[1].deliveryPeriodStart), "2025-03-04T23:00:00Z");

    const auto perClient =
        DraftBuilder::buildProposals(entries, rules(LG::perEngagementSummary, 15, RM::down, Grouping::perClient),
                                     kNames, berlin(), LineBundling::byGranularity);
    // perClient merges both engagements into one draft, and its lines are sorted by key.
    ASSERT_EQ(perClient.size(), 1u);
    EXPECT_EQ(perClient[0].engagementIds, (Strings{"e1", "e2"}));
    EXPECT_EQ(formatISO8601(perClient[0].deliveryPeriodEnd), "2025-03-04T23:00:00Z");
    ASSERT_EQ(perClient[0].lines.size(), 2u);
    EXPECT_EQ(perClient[0].lines[0].key, "auto|e1||9000");
    // 60 minutes rounded down to 15 stay 60, and e2's line takes the title App.
    EXPECT_EQ(perClient[0].lines[1], proposal("auto|e2||9000", "App \u00B7 05.03.2025", 60, 9000, {"t5"}, {}, "App"));
}

TEST(DraftBuilder, DaysAreBerlinDays) {
    // One entry each; perDay shows the Berlin day in key, description and period.
    struct Case {
        const char* start;       // UTC
        const char* day;         // Berlin day key
        const char* shown;       // date in the description
        const char* periodStart; // midnight starting that Berlin day, UTC
    };
    const Case cases[] = {
        {"2025-03-03T23:30:00Z", "2025-03-04", "04.03.2025", "2025-03-03T23:00:00Z"}, // 00:30 in Berlin
        {"2025-03-03T22:59:59Z", "2025-03-03", "03.03.2025", "2025-03-02T23:00:00Z"},
        // Spring forward: 30 March 2025 has 23 hours.
        {"2025-03-29T23:30:00Z", "2025-03-30", "30.03.2025", "2025-03-29T23:00:00Z"},
        {"2025-03-30T01:30:00Z", "2025-03-30", "30.03.2025", "2025-03-29T23:00:00Z"}, // 03:30 CEST
        {"2025-03-30T21:59:00Z", "2025-03-30", "30.03.2025", "2025-03-29T23:00:00Z"}, // 23:59 CEST
        {"2025-03-30T22:30:00Z", "2025-03-31", "31.03.2025", "2025-03-30T22:00:00Z"}, // 00:30 CEST
        // Fall back: 26 October 2025 has 25 hours.
        {"2025-10-25T22:30:00Z", "2025-10-26", "26.10.2025", "2025-10-25T22:00:00Z"}, // 00:30 CEST
        {"2025-10-26T00:30:00Z", "2025-10-26", "26.10.2025", "2025-10-25T22:00:00Z"}, // first 02:30
        {"2025-10-26T01:30:00Z", "2025-10-26", "26.10.2025", "2025-10-25T22:00:00Z"}, // second 02:30
        {"2025-10-26T22:59:00Z", "2025-10-26", "26.10.2025", "2025-10-25T22:00:00Z"}, // 23:59 CET
        {"2025-10-26T23:00:00Z", "2025-10-27", "27.10.2025", "2025-10-26T23:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // dayKey alone must already give the Berlin day.
        EXPECT_EQ(berlin().dayKey(utc(c.start)), c.day);
        const auto proposals = DraftBuilder::buildProposals(
            snapshots({{.urn = "t1", .start = utc(c.start), .rawMinutes = 60, .billedMinutes = 60}}),
            rules(LG::perDay, 15, RM::up), kNames, berlin(), LineBundling::byGranularity);
        ASSERT_EQ(proposals.size(), 1u);
        EXPECT_EQ(formatISO8601(proposals[0].deliveryPeriodStart), c.periodStart);
        // With a single entry, the first and last day are the same, so both bounds are one
        // midnight.
        EXPECT_EQ(formatISO8601(proposals[0].deliveryPeriodEnd), c.periodStart);
        ASSERT_EQ(proposals[0].lines.size(), 1u);
        EXPECT_EQ(proposals[0].lines[0].key, std::string("auto|e1|") + c.day + "|9000");
        EXPECT_EQ(proposals[0].lines[0].description, std::string("Website \u00B7 ") + c.shown);
    }

    // The first and the last minute of the long October day share one day line.
    const auto lines =
        DraftBuilder::buildLines(snapshots({{.urn = "late", .start = utc("2025-10-26T22:59:00Z"), .rawMinutes = 30},
                                            {.urn = "early", .start = utc("2025-10-25T22:00:00Z"), .rawMinutes = 30}}),
                                 rules(LG::perDay, 15, RM::up), kNames, berlin(), LineBundling::byGranularity);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sourceTimeEntryURNs, (Strings{"early", "late"}));
    EXPECT_EQ(lines[0].quantityMinutes, 60);

    // Another zone counts other days: the calendar is the caller's.
    const Calendar newYork("America/New_York");
    // 23:30 UTC on 3 March is the evening of 3 March in New York, while in Berlin it is already 4
    // March.
    EXPECT_EQ(newYork.dayKey(utc("2025-03-03T23:30:00Z")), "2025-03-03");
}

TEST(DraftBuilder, MinutesOfOneEntry) {
    struct Case {
        int64_t increment;
        RM mode;
        std::optional<int64_t> raw;
        int64_t billed;
        int64_t expected;
    };
    // When increment > 0 and raw minutes are present, the raw minutes are rounded, and a negative
    // raw gives 0. When increment <= 0 or raw is absent, the billed minutes are used as they are,
    // even if negative. With nearest, 45 of 30 goes up and 44 goes down. With 7, 10 gives 7 (10/7
    // ≈ 1,43) and 11 gives 14 (≈ 1,57).
    const Case cases[] = {
        {30, RM::nearest, 45, 99, 60},
        {30, RM::down, 45, 99, 30},
        {30, RM::up, 45, 99, 60},
        {30, RM::nearest, 44, 99, 30},
        {30, RM::up, 31, 99, 60},
        {30, RM::up, 30, 99, 30},
        {30, RM::up, 0, 99, 0},
        {30, RM::up, -5, 99, 0},
        {1, RM::up, -5, 99, 0},
        {1, RM::nearest, 7, 99, 7},
        {0, RM::up, 45, 99, 99},
        {-5, RM::up, 45, 99, 99},
        {30, RM::up, std::nullopt, 99, 99},
        {0, RM::up, 45, -10, -10},
        {7, RM::nearest, 10, 0, 7},
        {7, RM::nearest, 11, 0, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "increment " << c.increment << " " << rawValue(c.mode) << " raw "
                                          << (c.raw ? std::to_string(*c.raw) : "-") << " billed " << c.billed);
        const auto lines = DraftBuilder::buildLines(snapshots({{.urn = "t",
                                                                .start = local(2025, 3, 3, 9),
                                                                .rawMinutes = c.raw,
                                                                .billedMinutes = c.billed,
                                                                .rate = 6000}}),
                                                    rules(LG::perEngagementSummary, c.increment, c.mode), kNames,
                                                    berlin(), LineBundling::byGranularity);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].quantityMinutes, c.expected);
        // The net is compared with TotalsCalculator's own formula, so the builder and the
        // calculator cannot drift apart.
        EXPECT_EQ(lines[0].netCents, TotalsCalculator::lineNetCents(c.expected, 6000));
    }

    // Each entry is rounded on its own, never the sum: 3 x 10 minutes up to 15 is 45, not 30.
    const auto summed = DraftBuilder::buildLines(
        snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .rawMinutes = 10},
                   {.urn = "b", .start = local(2025, 3, 3, 10), .rawMinutes = 10},
                   {.urn = "c", .start = local(2025, 3, 3, 11), .rawMinutes = 10}}),
        rules(LG::perEngagementSummary, 15, RM::up), kNames, berlin(), LineBundling::byGranularity);
    EXPECT_EQ(summed.at(0).quantityMinutes, 45);

}

// A line's amount is the one its invoice prints: the quantity in hundredth hours
// (as printed) times the rate, rounded half away from zero; never the exact minutes.
TEST(DraftBuilder, LineAmountIsThePrintedQuantityTimesTheRate) {
    const struct {
        int64_t minutes;
        int64_t rate;
        int64_t net;
        const char* why;
    } cases[] = {
        {284, 9500, 44935, "4,73 h x 95,00 EUR, not 449,67 EUR from the minutes"},
        {20, 9999, 3300, "0,33 h, not 3333"},
        {10, 9003, 1531, "0,17 h: 1530,51 rounds up, not 1501"},
        {-10, 9003, -1531, "negative quantities round away from zero"},
        {1, 3000, 60, "one minute is 0,02 h"},
        {90, 10000, 15000, "exact quarter hours agree either way"},
        {7, 6000, 720, "0,12 h, not 700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto lines = DraftBuilder::buildLines(
            snapshots({{.urn = "t", .start = local(2025, 3, 3, 9), .billedMinutes = c.minutes, .rate = c.rate}}),
            rules(LG::perEntry, 0, RM::up), kNames, berlin(), LineBundling::byGranularity);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].netCents, c.net);
        // The document's item of the same line carries the same amount.
        const auto printed = TotalsCalculator::calculate({LineInput{.position = 1,
                                                                    .title = std::nullopt,
                                                                    .description = lines[0].description,
                                                                    .quantityMinutes = lines[0].quantityMinutes,
                                                                    .unit = QuantityUnit::hours,
                                                                    .unitPriceCents = lines[0].unitPriceCents,
                                                                    .taxTreatment = lines[0].taxTreatment}});
        EXPECT_EQ(printed.items.at(0).netCents, lines[0].netCents);
    }
}

TEST(DraftBuilder, KeysDescriptionsAndTitles) {
    // An absent engagement is written as "-", an empty one stays empty, and a negative rate is
    // written with its sign.
    EXPECT_EQ(DraftBuilder::lineKeyString("e1", "2025-03-03", 9000), "auto|e1|2025-03-03|9000");
    EXPECT_EQ(DraftBuilder::lineKeyString(std::nullopt, "", 9000), "auto|-||9000");
    EXPECT_EQ(DraftBuilder::lineKeyString("", "bundle", -250), "auto||bundle|-250");

    // Keys sort as text: rate 10000 before 9000, URN t10 before t2.
    const auto byRate = DraftBuilder::buildLines(
        snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = 60, .rate = 9000},
                   {.urn = "b", .start = local(2025, 3, 3, 10), .billedMinutes = 60, .rate = 10000}}),
        rules(LG::perEngagementSummary, 0, RM::up), kNames, berlin(), LineBundling::byGranularity);
    ASSERT_EQ(byRate.size(), 2u);
    EXPECT_EQ(byRate[0].key, "auto|e1||10000");
    EXPECT_EQ(byRate[1].key, "auto|e1||9000");
    const auto byUrn =
        DraftBuilder::buildLines(snapshots({{.urn = "t2", .start = local(2025, 3, 3, 9), .billedMinutes = 60},
                                            {.urn = "t10", .start = local(2025, 3, 3, 10), .billedMinutes = 60}}),
                                 rules(LG::perEntry, 0, RM::up), kNames, berlin(), LineBundling::byGranularity);
    ASSERT_EQ(byUrn.size(), 2u);
    // As text, "t10" sorts before "t2".
    EXPECT_EQ(byUrn[0].key, "auto|e1|t10|9000");

    // No engagement, or an engagement without name: no title, label "Projekt".
    const auto unnamed = DraftBuilder::buildLines(
        snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = 60, .engagement = std::nullopt},
                   {.urn = "b", .start = local(2025, 3, 3, 9), .billedMinutes = 60, .engagement = "e9"}}),
        rules(LG::perDay, 0, RM::up), kNames, berlin(), LineBundling::byGranularity);
    ASSERT_EQ(unnamed.size(), 2u);
    EXPECT_EQ(unnamed[0],
              proposal("auto|-|2025-03-03|9000", "Projekt \u00B7 03.03.2025", 60, 9000, {"a"}, {}, std::nullopt));
    EXPECT_EQ(unnamed[1],
              proposal("auto|e9|2025-03-03|9000", "Projekt \u00B7 03.03.2025", 60, 9000, {"b"}, {}, std::nullopt));

    // Bundling trims and merges descriptions that differ in case and inner spacing.
    const auto bundled = DraftBuilder::buildLines(
        snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = 30, .description = "  Erste Skizze "},
                   {.urn = "b", .start = local(2025, 3, 4, 9), .billedMinutes = 30, .description = "erste skizze"},
                   {.urn = "c", .start = local(2025, 3, 5, 9), .billedMinutes = 30, .description = "ERSTE  SKIZZE"},
                   {.urn = "d", .start = local(2025, 3, 6, 9), .billedMinutes = 30, .description = "Abnahme\n"}}),
        rules(LG::perEntry, 0, RM::up), kNames, berlin(), LineBundling::bundled);
    ASSERT_EQ(bundled.size(), 1u);
    EXPECT_EQ(bundled[0].description, "Erste Skizze, Abnahme");

    // Without bundling a per-entry description stays exactly as entered.
    const auto padded = DraftBuilder::buildLines(
        snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = 30, .description = "  Erste Skizze "}}),
        rules(LG::perEntry, 0, RM::up), kNames, berlin(), LineBundling::byGranularity);
    EXPECT_EQ(padded.at(0).description, "  Erste Skizze ");

    // Bundling with only blank descriptions falls back to the period; one day shows one date.
    const auto blank = DraftBuilder::buildLines(
        snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = 30, .description = " \t"},
                   {.urn = "b", .start = local(2025, 3, 3, 18), .billedMinutes = 30, .description = ""}}),
        rules(LG::perEntry, 0, RM::up), kNames, berlin(), LineBundling::bundled);
    EXPECT_EQ(blank.at(0).description, "Website \u00B7 03.03.2025");

    EXPECT_EQ(DraftBuilder::dedupedDescriptions(snapshots(
                  {{.description = "Ä b"}, {.description = "ä\u00A0B"}, {.description = "\n"}, {.description = "c"}})),
              (Strings{"Ä b", "c"}));
    // Words are cut at white space only: an inner line break is part of a word.
    EXPECT_EQ(
        DraftBuilder::dedupedDescriptions(snapshots(
            {{.description = "Erste\nSkizze"}, {.description = "erste  skizze"}, {.description = "ERSTE\tSKIZZE"}})),
        (Strings{"Erste\nSkizze", "erste  skizze"}));
}

TEST(DraftBuilder, GroupingIntoDrafts) {
    // perEngagement: no engagement and the empty engagement share a draft (sorted
    // first, with no engagement ids) but not a line; currencies and customers split drafts.
    const auto entries = snapshots({
        {.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = 60, .engagement = std::nullopt},
        {.urn = "b", .start = local(2025, 3, 4, 9), .billedMinutes = 60, .engagement = ""},
        {.urn = "c", .start = local(2025, 3, 5, 9), .billedMinutes = 60},
        {.urn = "d", .start = local(2025, 3, 6, 9), .billedMinutes = 60, .currency = "CHF"},
        {.urn = "e", .start = local(2025, 3, 2, 9), .billedMinutes = 60, .org = "o0"},
    });
    const auto drafts = DraftBuilder::buildProposals(entries, rules(LG::perEngagementSummary, 0, RM::up), kNames,
                                                     berlin(), LineBundling::byGranularity);
    ASSERT_EQ(drafts.size(), 4u);
    EXPECT_EQ(drafts[0].orgId, "o0");
    EXPECT_EQ(drafts[1].orgId, "o1");
    EXPECT_EQ(drafts[1].engagementIds, Strings{""}); // the empty id is an id; the absent one adds nothing
    ASSERT_EQ(drafts[1].lines.size(), 2u);
    // The absent engagement and the empty one share a draft, but their keys ("-" versus empty)
    // keep separate lines.
    EXPECT_EQ(drafts[1].lines[0].key, "auto|-||9000");
    EXPECT_EQ(drafts[1].lines[1].key, "auto|||9000");
    EXPECT_EQ(drafts[2].currencyCode, "CHF");
    EXPECT_EQ(drafts[3].currencyCode, "EUR");
    EXPECT_EQ(drafts[3].engagementIds, Strings{"e1"});

    // Engagement ids that are canonically equivalent are one engagement.
    const auto composed = DraftBuilder::buildProposals(
        snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = 60, .engagement = "caf\u00E9"},
                   {.urn = "b", .start = local(2025, 3, 3, 10), .billedMinutes = 60, .engagement = "cafe\u0301"}}),
        rules(LG::perEngagementSummary, 0, RM::up, Grouping::perClient), kNames, berlin(), LineBundling::byGranularity);
    ASSERT_EQ(composed.size(), 1u);
    EXPECT_EQ(composed[0].engagementIds.size(), 1u);
    EXPECT_EQ(composed[0].lines.size(), 1u);

    // Empty input gives no drafts and no lines, not an error.
    EXPECT_TRUE(
        DraftBuilder::buildProposals({}, rules(LG::perEntry, 0, RM::up), kNames, berlin(), LineBundling::byGranularity)
            .empty());
    EXPECT_TRUE(
        DraftBuilder::buildLines({}, rules(LG::perEntry, 0, RM::up), kNames, berlin(), LineBundling::byGranularity)
            .empty());
}

TEST(DraftBuilder, Candidates) {
    // Dropped: entries that are not billable, that carry any invoiceRef (even an empty one) or
    // that have no org. An empty org string is kept, and the input order survives.
    const auto kept = DraftBuilder::candidates(snapshots({
        {.urn = "plain"},
        {.urn = "not billable", .billable = false},
        {.urn = "billed", .invoiceRef = "inv-1"},
        {.urn = "billed empty", .invoiceRef = ""},
        {.urn = "no org", .org = std::nullopt},
        {.urn = "empty org", .org = ""},
    }));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].urn, "plain");
    EXPECT_EQ(kept[1].urn, "empty org");
}

TEST(DraftBuilder, Refresh) {
    const auto perEntry = rules(LG::perEntry, 15, RM::up);
    std::vector<TimeEntrySnapshot> entries = referenceEntries();
    // t2 now carries an invoice reference, so it is no longer fresh. t4 is new, with 30 raw
    // minutes that stay 30, giving 0,50 h × 9000 = 4500.
    entries[1] = Entry{.urn = "t2",
                       .start = local(2025, 3, 3, 14),
                       .rawMinutes = 7,
                       .billedMinutes = 10,
                       .description = "Review",
                       .invoiceRef = "RE-2025-003"};
    entries.push_back(Entry{.urn = "t4", .start = local(2025, 3, 5, 9), .rawMinutes = 30, .description = "Neu"});
    const std::vector<ExistingDraftLine> existing = {
        ExistingDraftLine{
            .id = "L1", .origin = LineOrigin::automatic, .key = "auto|e1|t1|9000", .sourceTimeEntryURNs = {"t1"}},
        ExistingDraftLine{
            .id = "L2", .origin = LineOrigin::automatic, .key = "auto|e1|t2|9000", .sourceTimeEntryURNs = {"t2"}},
        ExistingDraftLine{
            .id = "L3", .origin = LineOrigin::tombstone, .key = std::nullopt, .sourceTimeEntryURNs = {"t3"}},
        ExistingDraftLine{.id = "L4", .origin = LineOrigin::user, .key = std::nullopt, .sourceTimeEntryURNs = {}},
    };
    const auto result =
        DraftBuilder::refresh(existing, entries, perEntry, kNames, berlin(), LineBundling::byGranularity);
    // L1's key matches a fresh line, so it keeps its id. L2's key has no fresh line, so it is
    // removed. The tombstone L3 still covers t3, so t3 is not proposed. The tombstone and the user
    // line are never removed.
    const DraftRefreshResult expected{
        .autoLines = {DraftRefreshResult::AutoLine{
                          .existingId = "L1",
                          .proposal = proposal("auto|e1|t1|9000", "Konzept", 60, 9000, {"t1"}, {"m1"}),
                      },
                      DraftRefreshResult::AutoLine{
                          .existingId = std::nullopt,
                          .proposal = proposal("auto|e1|t4|9000", "Neu", 30, 4500, {"t4"}, {}),
                      }},
        .removedAutoLineIds = {"L2"},
    };
    EXPECT_EQ(result, expected);

    // A user line's entries are not proposed again either.
    const auto userCovers = DraftBuilder::refresh(
        {ExistingDraftLine{
            .id = "U", .origin = LineOrigin::user, .key = std::nullopt, .sourceTimeEntryURNs = {"t1", "t4"}}},
        entries, perEntry, kNames, berlin(), LineBundling::byGranularity);
    ASSERT_EQ(userCovers.autoLines.size(), 1u);
    EXPECT_EQ(userCovers.autoLines[0].proposal.sourceTimeEntryURNs, Strings{"t3"});

    // Switching bundling changes every key: all old automatic lines go.
    const auto bundled = DraftBuilder::refresh(existing, entries, perEntry, kNames, berlin(), LineBundling::bundled);
    ASSERT_EQ(bundled.autoLines.size(), 1u);
    EXPECT_EQ(bundled.autoLines[0].existingId, std::nullopt);
    EXPECT_EQ(bundled.removedAutoLineIds, (Strings{"L1", "L2"}));

    // Two automatic lines with one key: the later takes over; keyless auto lines go.
    const auto duplicate = DraftBuilder::refresh(
        {ExistingDraftLine{
             .id = "A", .origin = LineOrigin::automatic, .key = "auto|e1|t1|9000", .sourceTimeEntryURNs = {}},
         ExistingDraftLine{
             .id = "K", .origin = LineOrigin::automatic, .key = std::nullopt, .sourceTimeEntryURNs = {"t1"}},
         ExistingDraftLine{
             .id = "B", .origin = LineOrigin::automatic, .key = "auto|e1|t1|9000", .sourceTimeEntryURNs = {}}},
        snapshots({{.urn = "t1", .start = local(2025, 3, 3, 9), .rawMinutes = 50}}), perEntry, kNames, berlin(),
        LineBundling::byGranularity);
    ASSERT_EQ(duplicate.autoLines.size(), 1u);
    EXPECT_EQ(duplicate.autoLines[0].existingId, "B");
    EXPECT_EQ(duplicate.removedAutoLineIds, (Strings{"A", "K"}));

    // Nothing fresh: every automatic line is removed.
    const auto empty = DraftBuilder::refresh(existing, {}, perEntry, kNames, berlin(), LineBundling::byGranularity);
    EXPECT_TRUE(empty.autoLines.empty());
    EXPECT_EQ(empty.removedAutoLineIds, (Strings{"L1", "L2"}));
}

TEST(DraftBuilder, OverflowIsAnError) {
    // Rates of 0 in the quantity cases keep the amount from overflowing first.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const auto summary = rules(LG::perEngagementSummary, 0, RM::up);
    // rate x minutes
    EXPECT_THROW(DraftBuilder::buildLines(
                     snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = 60, .rate = kMax / 10}}),
                     summary, kNames, berlin(), LineBundling::byGranularity),
                 ArithmeticOverflow);
    // sum of minutes
    EXPECT_THROW(DraftBuilder::buildLines(
                     snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .billedMinutes = kMax, .rate = 0},
                                {.urn = "b", .start = local(2025, 3, 3, 10), .billedMinutes = 1, .rate = 0}}),
                     summary, kNames, berlin(), LineBundling::byGranularity),
                 ArithmeticOverflow);
    // rounding up past the range
    EXPECT_THROW(DraftBuilder::buildLines(
                     snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .rawMinutes = kMax - 1, .rate = 0}}),
                     rules(LG::perEngagementSummary, 15, RM::up), kNames, berlin(), LineBundling::byGranularity),
                 ArithmeticOverflow);
    // hundredth hours of the quantity
    EXPECT_THROW(DraftBuilder::buildLines(
                     snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .rawMinutes = kMax, .rate = 0}}),
                     rules(LG::perEngagementSummary, 1, RM::up), kNames, berlin(), LineBundling::byGranularity),
                 ArithmeticOverflow);
    // the largest quantity whose hundredth hours fit still works
    const auto fits = DraftBuilder::buildLines(
        snapshots({{.urn = "a", .start = local(2025, 3, 3, 9), .rawMinutes = kMax / 100, .rate = 0}}),
        rules(LG::perEngagementSummary, 1, RM::up), kNames, berlin(), LineBundling::byGranularity);
    EXPECT_EQ(fits.at(0).quantityMinutes, kMax / 100);
}

TEST(DraftTypes, EnumerationTexts) {
    // Raw values match exactly: case, leading spaces and underscores all fail.
    EXPECT_EQ(lineGranularityFromRawValue("perDay"), LG::perDay);
    for (const char* text : {"PerDay", " perDay", "per_day", "perday", ""}) {
        EXPECT_EQ(lineGranularityFromRawValue(text), std::nullopt) << text;
    }
    for (auto g : allGroupings)
        EXPECT_EQ(groupingFromRawValue(rawValue(g)), g);
    for (auto g : allLineGranularities)
        EXPECT_EQ(lineGranularityFromRawValue(rawValue(g)), g);
    // Pins the order of allRoundingModes: up, down, nearest.
    EXPECT_EQ(rawValue(allRoundingModes[0]) + rawValue(allRoundingModes[1]) + rawValue(allRoundingModes[2]),
              "updownnearest");
    for (auto m : allRoundingModes)
        EXPECT_EQ(roundingModeFromRawValue(rawValue(m)), m);

    // The automatic origin's raw value is "auto", not its enumerator name.
    EXPECT_EQ(rawValue(LineOrigin::automatic), "auto");
    EXPECT_EQ(lineOriginFromJson(nlohmann::json("tombstone")), LineOrigin::tombstone);
    // Decoding accepts both nlohmann::json and nlohmann::ordered_json.
    EXPECT_EQ(lineOriginFromJson(nlohmann::ordered_json("auto")), LineOrigin::automatic);
    EXPECT_EQ(toJson(LineOrigin::user), nlohmann::ordered_json("user"));
    // A wrong spelling, wrong case, empty string, number or null must each throw JsonDecodeError.
    for (const auto& bad : {nlohmann::json("automatic"), nlohmann::json("Auto"), nlohmann::json(""), nlohmann::json(1),
                            nlohmann::json(nullptr)}) {
        EXPECT_THROW(lineOriginFromJson(bad), JsonDecodeError) << bad.dump();
    }

    const Entry base{.urn = "t", .start = local(2025, 3, 3, 9)};
    const TimeEntrySnapshot plain = base;
    const TimeEntrySnapshot withMode{
        .urn = base.urn,
        .description = "",
        .startTime = base.start,
        .billedMinutes = 0,
        .effectiveRateCents = 9000,
        .currencyCode = "EUR",
        .billable = true,
        .engagementId = "e1",
        .orgId = "o1",
        .invoiceRef = std::nullopt,
        .meetingURN = std::nullopt,
        .rawMinutes = std::nullopt,
        .roundingIncrementMinutes = std::nullopt,
        .roundingMode = "up",
    };
    // The snapshots differ only in roundingMode, a plain string here, and equality takes it into
    // account.
    EXPECT_FALSE(plain == withMode);
    // BillingRules keeps a negative increment as given. The builder treats it as no rounding, as
    // MinutesOfOneEntry shows.
    EXPECT_EQ((BillingRules{
                   .grouping = Grouping::perClient,
                   .lineGranularity = LG::perDay,
                   .taxTreatment = TaxTreatment::zero,
                   .paymentTermsDays = 30,
                   .roundingIncrementMinutes = -5,
                   .roundingMode = RM::down,
               })
                  .roundingIncrementMinutes,
              -5);
}

} // namespace
} // namespace ledra
