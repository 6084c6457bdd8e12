// The suite context over a fixture container: time entries with their meetings,
// directory options, node titles and recap files.
#include "Support/SuiteFixture.h"

#include "LedraSarvo/LedraSarvoContext.h"

namespace ledra::testing {
namespace {

// Adds nothing to SuiteContainerTest; the `container` path used below comes from that base.
class ContextTest : public SuiteContainerTest {};

// Before any database file exists, both calls return an empty value instead of throwing.
TEST_F(ContextTest, WithoutTheTimeTrackersProjectionThereAreNoEntries) {
    EXPECT_EQ(LedraSarvoContext().timeEntries(), TimeEntryQueryResult{});
    EXPECT_EQ(RecapReader::url("sarvo:brena/meeting/m1"), std::nullopt);

    // The suite being created: the files exist, their tables not yet.
    std::filesystem::create_directories(container);
    // Each pool is a temporary destroyed at the end of its statement, so only what it leaves on
    // disk matters here.
    sql::DatabasePool(graph::SarvoContainer::projectionDatabaseURL(graph::App::vamo));
    sql::DatabasePool(graph::SarvoContainer::coreDatabaseURL());
    // With the files present but no tables in them, every query still answers empty rather than
    // failing.
    const LedraSarvoContext context;
    EXPECT_EQ(context.timeEntries(), TimeEntryQueryResult{});
    EXPECT_TRUE(context.organizations().empty());
    EXPECT_TRUE(context.engagements(false).empty());
    EXPECT_TRUE(context.engagementTitles().empty());
}

// One organization, one engagement, two meetings, two tracked entries and one unreadable raw
// entry, then checks how the context links them.
TEST_F(ContextTest, TimeEntriesMeetingsDirectoryAndTitles) {
    SuiteFixtureBuilder suite;
    suite.organization("acme", "ACME GmbH", "Werkstr. 5", "DE1")
        .engagement("web", "Website", "acme", 95.5)
        .meeting("m1", "Kick-off", "# Kick-off\n")
        .meeting("m2", "Review")
        .timeEntry({.id = "t1",
                    .orgId = "acme",
                    .engagementId = "web",
                    .startTime = "2025-03-03T09:00:00Z",
                    .description = "Kick-off",
                    .meetingId = "m1"})
        .timeEntry({.id = "t2", .orgId = "acme", .startTime = "2025-03-04T09:00:00Z"})
        .rawTimeEntry("bad", "{}");
    // write must run before anything reads, because the context and the CoreStore below both work
    // from what it puts into the container.
    suite.write();
    {
        // t2: a tracked_as edge to a non-meeting first, then one from a meeting to the entry.
        graph::CoreStore core;
        // t2 has no meetingId in its fixture, so its meeting can only come from the edges written
        // here.
        auto t2 = SuiteFixtureBuilder::timeEntryURN("t2");
        // e1 points from t2 to an organization and is the older edge; the expected result shows
        // the context does not take it as t2's meeting.
        core.upsert(graph::Edge{.id = "e1",
                                .from = t2,
                                .to = graph::URN(graph::App::core, "org", "acme"),
                                .type = graph::EdgeType::trackedAs,
                                .propsJSON = std::nullopt,
                                .createdBy = graph::App::vamo,
                                .createdAt = TimePoint{}});
        // e2 runs from meeting m2 to t2, the opposite direction from e1; the expected meetingURN
        // m2 shows the context accepts an edge in this direction.
        core.upsert(graph::Edge{.id = "e2",
                                .from = SuiteFixtureBuilder::meetingURN("m2"),
                                .to = t2,
                                .type = graph::EdgeType::trackedAs,
                                .propsJSON = std::nullopt,
                                .createdBy = graph::App::vamo,
                                .createdAt = TimePoint{} + std::chrono::seconds(1)});
    }

    // The "bad" raw entry holds only "{}", so it is counted in skipped instead of failing the
    // whole call.
    auto result = LedraSarvoContext().timeEntries();
    EXPECT_EQ(result.skipped, 1);
    ASSERT_EQ(result.entries.size(), 2u);
    // Entries are keyed by URN so the checks do not depend on the order timeEntries returns them
    // in.
    std::map<std::string, TimeEntrySnapshot> byURN;
    for (const auto& entry : result.entries)
        byURN[entry.urn] = entry;
    // t1's meeting comes from its own meetingId m1, turned into the brena meeting URN form.
    EXPECT_EQ(byURN["sarvo:vamo/timeentry/t1"].meetingURN, "sarvo:brena/meeting/m1");
    EXPECT_EQ(byURN["sarvo:vamo/timeentry/t1"].engagementId, "web");
    EXPECT_EQ(byURN["sarvo:vamo/timeentry/t2"].meetingURN, "sarvo:brena/meeting/m2");

    // The option carries the fixture's name, VAT id and address, and no color.
    LedraSarvoContext context;
    EXPECT_EQ(
        context.organizations(),
        (std::vector<OrgOption>{
            {.id = "acme", .name = "ACME GmbH", .color = std::nullopt, .vatId = "DE1", .address = "Werkstr. 5"}}));
    auto engagements = context.engagements(false);
    ASSERT_EQ(engagements.size(), 1u);
    // The fixture sets no status, yet the engagement comes back "active"; its 95.5 rate passes
    // through unchanged.
    EXPECT_EQ(engagements[0].status, "active");
    EXPECT_EQ(engagements[0].defaultHourlyRate, 95.5);
    // engagementTitles maps each engagement id to its title.
    EXPECT_EQ(context.engagementTitles(), (std::map<std::string, std::string>{{"web", "Website"}}));

    // The duplicate m1 collapses into one key, while the string that is no URN and the URN without
    // a node are left out.
    EXPECT_EQ(
        context.nodeTitles({"sarvo:brena/meeting/m1", "sarvo:brena/meeting/m1", "no urn", "sarvo:brena/meeting/none"}),
        (std::map<std::string, std::string>{{"sarvo:brena/meeting/m1", "Kick-off"}}));
    // An empty input gives an empty map.
    EXPECT_TRUE(context.nodeTitles({}).empty());

    // Recap files: the id lowercased, nothing for a trailing slash or a missing file.
    EXPECT_EQ(RecapReader::url("sarvo:brena/meeting/M1"), container / "recaps" / "m1.md");
    EXPECT_EQ(RecapReader::url("sarvo:brena/meeting/"), std::nullopt);
    // m2 was built without recap text, so no file exists and url gives nullopt even though the
    // meeting does.
    EXPECT_EQ(RecapReader::url("sarvo:brena/meeting/m2"), std::nullopt);
    // read returns the file name and its contents; the name carries a "recap-" prefix although the
    // path on disk is m1.md.
    auto recap = RecapReader::read("sarvo:brena/meeting/m1");
    ASSERT_TRUE(recap);
    EXPECT_EQ(recap->first, "recap-m1.md");
    EXPECT_EQ(recap->second, "# Kick-off\n");
}

} // namespace
} // namespace ledra::testing
