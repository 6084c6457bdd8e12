// Projection stores and the graph reader on real files: the FTS5 index kept in
// step by the triggers, bm25 search across projections, row mapping of foreign
// rows, neighbours and the directory.
#include "ContainerFixture.h"

#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/ProjectionStore.h"
#include "SarvoGraph/Sarvo.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace ledra;
using namespace ledra::graph;
using ledra::testing::ContainerTest;

namespace {

// Parses a stored time text and dereferences the result, so each literal must be a form
// parseStoredTime accepts.
TimePoint at(const char* stored) { return *parseStoredTime(stored); }

// Every helper node shares one fixed updatedAt, so nodes built again with the same arguments
// compare equal to stored ones.
Node node(App app, const std::string& type, const std::string& id, const std::string& title,
          const std::string& searchText = "") {
    return makeNode({.urn = URN(app, type, id),
                     .title = title,
                     .searchText = searchText,
                     .updatedAt = at("2025-01-01 00:00:00.000")});
}

// Titles in result order, for comparing search results.
std::vector<std::string> titles(const std::vector<Node>& nodes) {
    std::vector<std::string> result;
    for (const auto& n : nodes)
        result.push_back(n.title);
    return result;
}

class GraphTest : public ContainerTest {
protected:
    // Writes to an application's projection file on a connection of its own, as another writer
    // would.
    void execute(App app, const std::string& statements) {
        sql::Connection connection(SarvoContainer::projectionDatabaseURL(app).string(), sql::OpenMode::readWrite);
        connection.execute(statements);
    }
    void executeOnCore(const std::string& statements) {
        sql::Connection connection(SarvoContainer::coreDatabaseURL().string(), sql::OpenMode::readWrite);
        connection.execute(statements);
    }
    // The rowid of the node row for a URN; the row must exist, as the result is dereferenced.
    int64_t rowidOf(App app, const URN& urn) {
        sql::Connection connection(SarvoContainer::projectionDatabaseURL(app).string(), sql::OpenMode::readOnly);
        return *connection.fetchValue<int64_t>("SELECT rowid FROM nodes WHERE urn = ?", {urn.description()});
    }
};

} // namespace

TEST_F(GraphTest, ProjectionSchemaHasTheIndexAndItsTriggers) {
    ProjectionStore store(App::ledra);
    // The projection file is the application key plus .projection.sqlite inside the container.
    EXPECT_EQ(store.url(), container / "ledra.projection.sqlite");
    sql::Connection c(store.url().string(), sql::OpenMode::readOnly);
    // The nodes table, its FTS5 index and three triggers for insert, delete and update must all
    // exist.
    EXPECT_EQ(c.fetchValue<std::string>("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE name IN "
                                        "('nodes', 'nodes_fts', 'nodes_ai', 'nodes_ad', 'nodes_au') ORDER BY name)"),
              "nodes,nodes_ad,nodes_ai,nodes_au,nodes_fts");
    // A projection has one migration, proj-v1.
    EXPECT_EQ(c.fetchValue<std::string>("SELECT group_concat(identifier) FROM schema_migrations"), "proj-v1");
}

TEST_F(GraphTest, UpsertReindexesTheNodeInPlace) {
    ProjectionStore store(App::vamo);
    Node entry = node(App::vamo, "timeentry", "t1", "Workshop", "alpha beta Workshop");
    store.upsert(entry);
    const int64_t rowid = rowidOf(App::vamo, entry.urn);
    {
        GraphReader reader;
        // Search finds the node through a word of its searchText.
        EXPECT_EQ(titles(reader.search("beta", 10)), std::vector<std::string>{"Workshop"});
        auto stored = reader.node(entry.urn);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, entry); // subtitle and timestamp stay absent
    }
    sql::Connection c(store.url().string(), sql::OpenMode::readOnly);
    // Unset subtitle and timestamp are stored as SQL NULL, not as empty text or zero.
    EXPECT_TRUE(*c.fetchValue<int64_t>("SELECT subtitle IS NULL AND timestamp IS NULL FROM nodes"));

    Node changed = entry;
    changed.searchText = "gamma";
    changed.subtitle = "2 h";
    changed.timestamp = at("2025-02-03 04:05:06.789");
    store.upsert(changed);
    GraphReader reader;
    // The old searchText words are gone from the index after the second upsert.
    EXPECT_TRUE(reader.search("beta", 10).empty());
    EXPECT_EQ(titles(reader.search("gamma", 10)), std::vector<std::string>{"Workshop"});
    EXPECT_EQ(reader.node(entry.urn), changed);
    // The rowid is unchanged, so the upsert updates the row in place instead of deleting and
    // inserting it.
    EXPECT_EQ(rowidOf(App::vamo, entry.urn), rowid);
}

TEST_F(GraphTest, DeleteAndReplaceAllKeepTheIndexInStep) {
    ProjectionStore store(App::ledra);
    store.upsert(node(App::ledra, "invoice", "1", "RE-2025-001", "acme one"));
    store.upsert(node(App::ledra, "invoice", "2", "RE-2025-002", "acme two"));
    // Removing a URN that is not stored is no error.
    store.remove(URN(App::ledra, "invoice", "missing"));
    store.remove(URN(App::ledra, "invoice", "1"));
    {
        GraphReader reader;
        EXPECT_EQ(titles(reader.search("acme", 10)), std::vector<std::string>{"RE-2025-002"});
    }

    // A later node of the same URN wins; a failing node rolls the whole list back.
    store.replaceAll({node(App::ledra, "invoice", "3", "first", "x"), node(App::ledra, "invoice", "3", "second", "x")});
    // The trigger aborts any insert of a node titled bad.
    execute(App::ledra, "CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN new.title = 'bad' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The second replaceAll fails at its second node, and the earlier contents stay.
    ledra::testing::expectSqlError([&] {
        store.replaceAll({node(App::ledra, "invoice", "4", "fine", "x"), node(App::ledra, "invoice", "5", "bad", "x")});
    });
    {
        GraphReader reader;
        // Only second remains: the failing list left neither fine nor bad behind.
        EXPECT_EQ(titles(reader.search("x", 10)), std::vector<std::string>{"second"});
    }
    // An empty list clears the projection.
    store.replaceAll({});
    GraphReader reader;
    EXPECT_TRUE(reader.search("x", 10).empty());
    // A checkpoint after the changes; TearDown then runs the integrity checks on the file.
    store.checkpoint();
}

TEST_F(GraphTest, SearchRanksAcrossProjectionsByBm25) {
    ProjectionStore vamo(App::vamo);
    // Three long texts with design once each; the brena node below has a short text with design
    // twice, which bm25 scores higher.
    for (int i = 1; i <= 3; ++i) {
        vamo.upsert(node(App::vamo, "timeentry", std::to_string(i), "entry " + std::to_string(i),
                         "design review with the whole team and many other words number " + std::to_string(i)));
    }
    vamo.upsert(node(App::vamo, "timeentry", "other", "unrelated", "accounting"));
    ProjectionStore brena(App::brena);
    brena.upsert(node(App::brena, "meeting", "m1", "Design sprint", "design design"));
    brena.upsert(node(App::brena, "meeting", "m2", "Budget", "budget"));

    GraphReader reader;
    // A limit of 2 applies to the merged results of both projections, so the brena node leads and
    // only one vamo entry follows.
    EXPECT_EQ(titles(reader.search("design", 2)), (std::vector<std::string>{"Design sprint", "entry 1"}));
    // Four hits: three entries and the sprint; the nodes without design are left out.
    EXPECT_EQ(reader.search("design", 10).size(), 4u);
    // A limit of 0 returns nothing.
    EXPECT_TRUE(reader.search("design", 0).empty());
    // The sprint lacks team, so only the three entries match both terms.
    EXPECT_EQ(titles(reader.search("design team", 10)).size(), 3u); // every term must match
}

TEST_F(GraphTest, SearchFoldsDiacriticsMatchesPrefixesAndTakesOperatorsAsWords) {
    ProjectionStore store(App::ledra);
    store.upsert(node(App::ledra, "invoice", "1", "Müller", "Müller GmbH Köln"));
    store.upsert(node(App::ledra, "invoice", "2", "Tom", "Tom and Jerry"));
    store.upsert(node(App::ledra, "invoice", "3", "Plea", "NOT guilty OR near"));
    store.upsert(node(App::ledra, "invoice", "4", "Quote", "say \"hello\" there"));

    GraphReader reader;
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // Diacritics are folded and case ignored, so Muller, MÜL and koln gmbh find the Müller node;
    // Mueller does not. Operator words and quotes match as plain words or separators, and queries
    // of nothing but a quote, a parenthesis or a star find nothing.
    const Case cases[] = {
        {"Muller", {"Müller"}},
        {"Muller*", {"Müller"}},
        {"MÜL", {"Müller"}},
        {"koln gmbh", {"Müller"}},
        {"Mueller", {}},
        {"Tom AND Jerry", {"Tom"}},
        {"and", {"Tom"}},
        {"NOT", {"Plea"}},
        {"OR", {"Plea"}},
        {"NEAR", {"Plea"}},
        {"guilty NOT", {"Plea"}},
        {"\"hello", {"Quote"}},
        {"say \"hello\"", {"Quote"}},
        {"\"", {}},
        {"(", {}},
        {"*", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titles(reader.search(c.query, 10)), c.expected) << c.query;
}

TEST_F(GraphTest, NodeRowsOfOtherWritersMapByTheirURN) {
    ProjectionStore store(App::vamo);
    // Foreign rows: t1 names a type and application unlike its URN and has an empty searchText; t2
    // lacks the sarvo: prefix; t3 has an unreadable date; t4 a numeric one.
    execute(App::vamo, "INSERT INTO nodes (urn, type, app, title, searchText, updatedAt) VALUES "
                       "('sarvo:vamo/timeentry/t1', 'other', 'brena', 'Empty search', '', '2025-01-01 00:00:00.000'),"
                       "('vamo/timeentry/t2', 'timeentry', 'vamo', 'No prefix', 'orphan', '2025-01-01 00:00:00.000'),"
                       "('sarvo:vamo/timeentry/t3', 'timeentry', 'vamo', 'Bad date', 'orphan', 'soon'),"
                       "('sarvo:vamo/timeentry/t4', 'timeentry', 'vamo', 'Numeric date', 'orphan', 86400);");

    GraphReader reader;
    auto first = reader.node(URN(App::vamo, "timeentry", "t1"));
    ASSERT_TRUE(first);
    // Type and application come from the URN, not from the row's columns.
    EXPECT_EQ(first->type, "timeentry");
    EXPECT_EQ(first->app, App::vamo);
    // An empty searchText is read as the title.
    EXPECT_EQ(first->searchText, "Empty search");
    EXPECT_EQ(first->propsJSON, "{}");
    // Only t4 is found: t2 and t3 match the word but their rows are dropped, t2 for its URN and t3
    // for its date.
    EXPECT_EQ(titles(reader.search("orphan", 10)), std::vector<std::string>{"Numeric date"});
    // 86400 is read as seconds, one day after the epoch.
    EXPECT_EQ(reader.node(URN(App::vamo, "timeentry", "t4"))->updatedAt, at("1970-01-02 00:00:00.000"));
    // The row with the unreadable date is not returned at all.
    EXPECT_FALSE(reader.node(URN(App::vamo, "timeentry", "t3")));
}

TEST_F(GraphTest, NeighboursPairEachEdgeWithTheNodeAtItsOtherEnd) {
    ProjectionStore vamo(App::vamo);
    ProjectionStore brena(App::brena);
    Node entry = node(App::vamo, "timeentry", "t1", "Entry");
    Node meeting = node(App::brena, "meeting", "m1", "Kick-off");
    vamo.upsert(entry);
    brena.upsert(meeting);
    // An organisation URN in core, which no projection holds.
    URN org(App::core, "org", "o1");
    CoreStore core;
    auto created = at("2025-01-01 00:00:00.000");
    core.upsert(Edge{.id = "e1",
                     .from = entry.urn,
                     .to = meeting.urn,
                     .type = EdgeType::trackedAs,
                     .createdBy = App::vamo,
                     .createdAt = created});
    core.upsert(Edge{.id = "e2",
                     .from = entry.urn,
                     .to = org,
                     .type = EdgeType::forEngagement,
                     .createdBy = App::vamo,
                     .createdAt = created});
    core.upsert(Edge{.id = "e3",
                     .from = entry.urn,
                     .to = entry.urn,
                     .type = EdgeType::about,
                     .createdBy = App::vamo,
                     .createdAt = created});
    // Foreign edges with an unknown type, an unknown creating application, or an unreadable end
    // URN are all skipped.
    executeOnCore("INSERT INTO edges (id, fromUrn, toUrn, type, createdBy, createdAt) VALUES "
                  "('x1', 'sarvo:vamo/timeentry/t1', 'sarvo:core/org/o2', 'employs', 'vamo', 0),"
                  "('x2', 'sarvo:vamo/timeentry/t1', 'sarvo:core/org/o3', 'for', 'mail', 0),"
                  "('x3', 'sarvo:vamo/timeentry/t1', 'nonsense', 'for', 'vamo', 0);");

    GraphReader reader;
    auto all = reader.neighbors(entry.urn);
    // Three: e1, e2 and e3; the foreign edges are left out.
    ASSERT_EQ(all.size(), 3u);
    std::map<std::string, std::optional<Node>> byEdge;
    for (const auto& neighbor : all)
        byEdge.emplace(neighbor.edge.id, neighbor.node);
    EXPECT_EQ(byEdge.at("e1"), meeting);
    EXPECT_EQ(byEdge.at("e2"), std::nullopt); // organisations have no node
    EXPECT_EQ(byEdge.at("e3"), entry);        // an edge to itself
    // An empty type list means no filter, not no match.
    EXPECT_EQ(reader.neighbors(entry.urn, std::vector<EdgeType>{}).size(), 3u);

    // Edges are found from their to end as well: the meeting's incoming edge yields the entry.
    auto tracked = reader.neighbors(meeting.urn, std::vector<EdgeType>{EdgeType::trackedAs});
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].node, entry);
    // Filtering to types the meeting has no edge of returns nothing.
    EXPECT_TRUE(reader.neighbors(meeting.urn, std::vector<EdgeType>{EdgeType::covers, EdgeType::billedTo}).empty());
}

TEST_F(GraphTest, DirectoryListsInTheirOrder) {
    CoreStore core;
    auto created = at("2025-01-01 00:00:00.000");
    core.upsert(
        Organization{.id = "o2", .name = "Beta KG", .color = "#ff0000", .createdAt = created, .updatedAt = created});
    core.upsert(
        Organization{.id = "o1", .name = "Acme GmbH", .vatId = "DE123", .createdAt = created, .updatedAt = created});
    core.upsert(Engagement{.id = "e1",
                           .title = "Website",
                           .orgId = "o1",
                           .defaultHourlyRate = 95.5,
                           .currencyCode = "EUR",
                           .createdAt = created,
                           .updatedAt = created});
    core.upsert(Engagement{.id = "e2",
                           .title = "Audit",
                           .orgId = "o2",
                           .status = Engagement::Status::archived,
                           .createdAt = created,
                           .updatedAt = created});
    // A foreign engagement with the unknown status paused, no organisation and numeric dates.
    executeOnCore("INSERT INTO engagements (id, title, status, createdAt, updatedAt) "
                  "VALUES ('e3', 'Beratung', 'paused', 0, 0)");

    GraphReader reader;
    auto organizations = reader.organizations();
    ASSERT_EQ(organizations.size(), 2u);
    // Organisations come back sorted by name.
    EXPECT_EQ(organizations[0].name, "Acme GmbH");
    EXPECT_EQ(organizations[1].color, "#ff0000");

    std::vector<std::string> all, active;
    for (const auto& e : reader.engagements(false))
        all.push_back(e.title + ":" + std::string(statusText(e.status)));
    for (const auto& e : reader.engagements(true))
        active.push_back(e.title);
    // Engagements are sorted by title; the unknown status reads as active.
    EXPECT_EQ(all, (std::vector<std::string>{"Audit:archived", "Beratung:active", "Website:active"}));
    // The active list holds only Website: Audit is archived and Beratung is left out although its
    // status reads as active.
    EXPECT_EQ(active, std::vector<std::string>{"Website"});
    EXPECT_EQ(reader.engagement("e1")->defaultHourlyRate, 95.5);
    // Engagement lookup by id is case-sensitive.
    EXPECT_FALSE(reader.engagement("E1"));
    EXPECT_FALSE(reader.contact("nobody"));
}

TEST_F(GraphTest, DatesOutsideTheClocksRangeAreUnreadableNeverWrapped) {
    // Rows as another suite application writes them: a year the clock cannot
    // hold, milliseconds where seconds belong, and the last and first readable days.
    CoreStore core;
    // One row beyond the clock's range, one before it, one in milliseconds, and one holding the
    // last and first readable days.
    executeOnCore("INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES "
                  "('far', 'Zukunft AG', '2300-01-01 00:00:00.000', '2300-01-01 00:00:00.000'), "
                  "('past', 'Vorzeit KG', '1600-01-01T00:00:00Z', 0), "
                  "('ms', 'Millis GmbH', 1751360400000, 1751360400000), "
                  "('edge', 'Rand OHG', '2262-04-11 00:00:00.000', '1677-09-22 00:00:00')");
    std::vector<std::string> names;
    // Only the row within range is returned, its boundary dates read exactly; the others are
    // dropped whole, not read with a wrapped date.
    for (const auto& org : GraphReader().organizations()) {
        names.push_back(org.name);
        EXPECT_EQ(org.createdAt, *parseStoredTime("2262-04-11 00:00:00.000"));
        EXPECT_EQ(org.updatedAt, *parseStoredTime("1677-09-22 00:00:00.000"));
    }
    EXPECT_EQ(names, std::vector<std::string>{"Rand OHG"});
}

TEST_F(GraphTest, MissingDatabasesReadAsEmpty) {
    {
        GraphReader empty; // the container folder does not even exist
        // Without a core file, hasCore is false and every lookup is empty instead of an error.
        EXPECT_FALSE(empty.hasCore());
        EXPECT_TRUE(empty.organizations().empty());
        EXPECT_TRUE(empty.engagements(false).empty());
        EXPECT_TRUE(empty.actions().empty());
        EXPECT_FALSE(empty.contact("c"));
        EXPECT_TRUE(empty.neighbors(URN(App::vamo, "timeentry", "t")).empty());
        EXPECT_TRUE(empty.search("anything", 10).empty());
    }
    // Creating a core store makes the core file only, with no projection.
    CoreStore core;
    core.upsert(Edge{.id = "e",
                     .from = URN(App::ledra, "invoice", "i"),
                     .to = URN(App::vamo, "timeentry", "t"),
                     .type = EdgeType::covers,
                     .createdBy = App::ledra,
                     .createdAt = at("2025-01-01 00:00:00.000")});
    GraphReader onlyCore;
    EXPECT_TRUE(onlyCore.hasCore());
    // No vamo projection exists yet.
    EXPECT_FALSE(onlyCore.hasProjection(App::vamo));
    EXPECT_TRUE(onlyCore.search("anything", 10).empty());
    // A node lookup without its projection gives nullopt.
    EXPECT_FALSE(onlyCore.node(URN(App::vamo, "timeentry", "t")));
    auto neighbors = onlyCore.neighbors(URN(App::ledra, "invoice", "i"));
    ASSERT_EQ(neighbors.size(), 1u);
    // The edge is still listed, paired with no node since the other end's projection is missing.
    EXPECT_FALSE(neighbors[0].node);
}

// A store that another process has just created, its marker already gone or never
// seen: an empty file, or a write-ahead-log file without tables.
TEST_F(GraphTest, StoresBeingCreatedReadAsEmpty) {
    std::filesystem::create_directories(container);
    // An empty core file, as a creating process leaves before writing its schema.
    writeFileAtomically(SarvoContainer::coreDatabaseURL(), "");
    // The temporary pool creates the projection file without tables and closes at the end of the
    // statement.
    sql::DatabasePool(SarvoContainer::projectionDatabaseURL(App::vamo));
    {
        // A migrationWait of 0 makes the reader take the unmigrated files as they are instead of
        // waiting.
        GraphReader reader(GraphReaderOptions{.migrationWait = std::chrono::milliseconds(0)});
        EXPECT_FALSE(reader.hasCore());
        EXPECT_FALSE(reader.hasProjection(App::vamo));
        EXPECT_TRUE(reader.organizations().empty());
        EXPECT_TRUE(reader.engagements(false).empty());
        EXPECT_TRUE(reader.search("anything", 10).empty());
        EXPECT_FALSE(reader.node(URN(App::vamo, "timeentry", "t")));
    }
    std::filesystem::remove(SarvoContainer::coreDatabaseURL());
    sql::DatabasePool(SarvoContainer::coreDatabaseURL());
    // A core file without tables also reads as an empty directory.
    EXPECT_TRUE(GraphReader().organizations().empty());

    // Once migrated, the same files read as stores.
    CoreStore core;
    ProjectionStore vamo(App::vamo);
    GraphReader migrated;
    // After the stores have migrated, the same files are found as core and projection.
    EXPECT_TRUE(migrated.hasCore());
    EXPECT_TRUE(migrated.hasProjection(App::vamo));
}
