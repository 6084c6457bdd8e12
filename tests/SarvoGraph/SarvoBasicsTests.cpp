// URNs, the container location, suite dates, list texts, errors, vocabularies,
// node construction and the full-text expression.
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/GraphRecords.h"
#include "SarvoGraph/Sarvo.h"
#include "SarvoGraph/URN.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

using namespace ledra;
using namespace ledra::graph;

namespace {

// Parses a stored time text and dereferences the result at once, so every literal handed to it
// must be a form parseStoredTime accepts.
TimePoint at(const char* stored) { return *parseStoredTime(stored); }

// Sets (or, for nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // Remembers the earlier value before changing it, so the destructor can put back exactly what
    // was there; the overwrite flag 1 makes setenv replace an existing value.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The text getenv points to may change with the setenv below, so it is copied into a
        // std::string straight away.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Nested ScopedEnv objects for the same name are destroyed in reverse order of construction,
    // so each restores the value the one before it saw and the outermost one leaves the process as
    // it found it.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals at the
    // call sites do.
    const char* name_;
    // Empty when the variable was absent before, which the destructor turns back into unsetenv
    // rather than setting an empty value.
    std::optional<std::string> old_;
};

} // namespace

// Each text is parsed and compared with the expected URN, or with nullopt where parsing must fail.
TEST(URN, ParsesTheTextForm) {
    struct Case {
        const char* text;
        std::optional<URN> expected;
    };
    // The scheme and application key must match exactly in case, an unknown application fails, and
    // type and id must both be non-empty. The id takes everything after the second slash, further
    // slashes and trailing spaces included, and is lowercased while the type keeps its case. A
    // leading space also fails.
    const Case cases[] = {
        {"sarvo:vamo/timeentry/A1/B2", URN(App::vamo, "timeentry", "a1/b2")},
        {"sarvo:vamo/TimeEntry/x", URN(App::vamo, "TimeEntry", "x")},
        {"sarvo:vamo/x/y/", URN(App::vamo, "x", "y/")},
        {"sarvo:core/org/ÄRGER ", URN(App::core, "org", "ärger ")},
        {"sarvo:Vamo/x/y", std::nullopt},
        {"SARVO:vamo/x/y", std::nullopt},
        {"sarvo:mail/x/y", std::nullopt},
        {"sarvo:vamo/x", std::nullopt},
        {"sarvo:vamo//y", std::nullopt},
        {"sarvo:vamo/x/", std::nullopt},
        {"sarvo:/x/y", std::nullopt},
        {" sarvo:vamo/x/y", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = URN::parse(c.text);
        EXPECT_EQ(parsed, c.expected) << c.text;
        if (parsed) {
            // The id is checked on its own so that a failure shows the stored text, for example
            // a1/b2 from A1/B2.
            EXPECT_EQ(parsed->id(), c.expected->id()) << c.text;
        }
    }
}

TEST(URN, LowercasesOnlyTheIdAndPrintsWithoutEscaping) {
    URN urn(App::ledra, "Invoice", "ABC");
    EXPECT_EQ(urn.type(), "Invoice");
    EXPECT_EQ(urn.id(), "abc");
    EXPECT_EQ(urn.description(), "sarvo:ledra/Invoice/abc");
    // Construction and parsing both lowercase the id, so 7F3A and 7f3a give equal URNs.
    EXPECT_EQ(URN(App::core, "org", "7F3A"), *URN::parse("sarvo:core/org/7f3a"));
    // The type is not folded: org and Org give different URNs.
    EXPECT_NE(URN(App::core, "org", "x"), URN(App::core, "Org", "x"));
    // The hash agrees with equality on ids that differ only in case, as unordered containers need.
    EXPECT_EQ(std::hash<URN>()(URN(App::core, "org", "X")), std::hash<URN>()(URN(App::core, "org", "x")));

    // A type holding a slash does not survive printing and parsing.
    URN slashed(App::ledra, "a/b", "c");
    // Printing joins the app, type and id with slashes and does not escape a slash inside the
    // type.
    EXPECT_EQ(slashed.description(), "sarvo:ledra/a/b/c");
    // Parsing splits at the first two slashes only, so type a/b with id c reads back as type a
    // with id b/c.
    EXPECT_EQ(URN::parse(slashed.description()), URN(App::ledra, "a", "b/c"));
}

TEST(Sarvo, NamesFilesAndApplications) {
    // A projection file name is the application key followed by .projection.sqlite.
    EXPECT_EQ(Sarvo::projectionFileName(App::vamo), "vamo.projection.sqlite");
    EXPECT_EQ(Sarvo::projectionFileName(App::core), "core.projection.sqlite");
    EXPECT_EQ(appFromKey("brena"), App::brena);
    // appFromKey is case-sensitive: Ledra is not ledra.
    EXPECT_EQ(appFromKey("Ledra"), std::nullopt);
    EXPECT_EQ(edgeTypeFromText("tracked_as"), EdgeType::trackedAs);
    // The stored text of forEngagement is for, not the enumerator's name; edgeTypeFromText accepts
    // only stored texts, in exact case and untrimmed.
    EXPECT_EQ(edgeTypeFromText("for"), EdgeType::forEngagement);
    EXPECT_EQ(edgeTypeFromText("billedTo"), std::nullopt);
    EXPECT_EQ(edgeTypeFromText("Covers"), std::nullopt);
    EXPECT_EQ(edgeTypeFromText(" covers"), std::nullopt);
    // Every listed edge type survives edgeTypeText followed by edgeTypeFromText, so the two
    // mappings stay inverse.
    for (EdgeType type : allEdgeTypes)
        EXPECT_EQ(edgeTypeFromText(edgeTypeText(type)), type);
}

// The container folder is chosen from the override first, then SARVO_CONTAINER, then the user's
// data folder.
TEST(SarvoContainer, OverrideThenEnvironmentThenDataHome) {
    // Both variables are set so the environment branch is taken; the ScopedEnv objects restore
    // them when the test ends.
    ScopedEnv container("SARVO_CONTAINER", "/srv/suite");
    ScopedEnv dataHome("XDG_DATA_HOME", "/home/u/data");
    EXPECT_EQ(SarvoContainer::url(), "/srv/suite");
    // The core database lies directly in the container as core.sqlite.
    EXPECT_EQ(SarvoContainer::coreDatabaseURL(), "/srv/suite/core.sqlite");

    // The override wins even for a folder that does not exist: url() does not look at the disk.
    SarvoContainer::setOverrideURL("/does/not/exist");
    EXPECT_EQ(SarvoContainer::url(), "/does/not/exist");
    EXPECT_EQ(SarvoContainer::projectionDatabaseURL(App::ledra), "/does/not/exist/ledra.projection.sqlite");
    // The override is process-wide, so it is cleared before the environment cases below.
    SarvoContainer::setOverrideURL(std::nullopt);

    {
        // A relative container lies below the working folder, never in the user's real suite.
        ScopedEnv relative("SARVO_CONTAINER", "relative/./suite");
        // A relative value is made absolute against the working folder and normalised, so
        // relative/./suite becomes that folder plus relative/suite.
        EXPECT_EQ(SarvoContainer::url(), std::filesystem::current_path() / "relative/suite");
        // An empty value counts as no value and falls through to XDG_DATA_HOME; this object
        // shadows the relative one and is destroyed first.
        ScopedEnv empty("SARVO_CONTAINER", "");
        EXPECT_EQ(SarvoContainer::url(), "/home/u/data/QF7KX3ZMW8.sarvo");
    }
    {
        // With neither SARVO_CONTAINER nor XDG_DATA_HOME set, the folder comes from HOME plus
        // .local/share.
        ScopedEnv unset("SARVO_CONTAINER", nullptr);
        ScopedEnv noDataHome("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(SarvoContainer::url(), "/home/u/.local/share/QF7KX3ZMW8.sarvo");
        // With HOME gone as well no path can be formed, and url() throws instead of returning one.
        ScopedEnv noHome("HOME", nullptr);
        try {
            SarvoContainer::url();
            // Reached only when url() returned normally.
            ADD_FAILURE() << "expected containerUnavailable";
        } catch (const SarvoError& error) {
            EXPECT_EQ(error, SarvoError::containerUnavailable());
        }
    }
}

TEST(SarvoDate, WritesMillisecondsAndReadsSeveralForms) {
    // Output always carries three fractional digits and a Z, also when the milliseconds are zero.
    EXPECT_EQ(SarvoDate::string(at("2025-03-04 09:15:00.250")), "2025-03-04T09:15:00.250Z");
    EXPECT_EQ(SarvoDate::string(at("2025-03-04 09:15:00.000")), "2025-03-04T09:15:00.000Z");

    struct Case {
        std::optional<std::string_view> text;
        std::optional<TimePoint> expected;
    };
    // ISO texts with or without fraction are read, an offset is turned into UTC (10:15 at +01:00
    // gives 09:15), and plain numbers are seconds since the epoch: -1.5 is 1.5 seconds before it,
    // 1e3 is 1000 seconds, or 16 minutes 40 seconds, after it. Surrounding space, trailing
    // letters, inf, empty and absent texts give nullopt.
    const Case cases[] = {
        {"2025-03-04T09:15:00.250Z", at("2025-03-04 09:15:00.250")},
        {"2025-03-04T09:15:00Z", at("2025-03-04 09:15:00.000")},
        {"2025-03-04T10:15:00+01:00", at("2025-03-04 09:15:00.000")},
        {"86400", at("1970-01-02 00:00:00.000")},
        {"-1.5", at("1969-12-31 23:59:58.500")},
        {"1e3", at("1970-01-01 00:16:40.000")},
        {"9000000000", at("2255-03-14 16:00:00.000")},
        // Milliseconds read as seconds lie beyond the clock's range: no date, never a wrapped one.
        {"1751360400000", std::nullopt},
        {"-9300000000", std::nullopt},
        {"1e300", std::nullopt},
        {"2300-01-01T00:00:00.000Z", std::nullopt},
        {" 86400", std::nullopt},
        {"86400abc", std::nullopt},
        {"inf", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // value_or gives the failure message a text for the absent case as well.
        EXPECT_EQ(SarvoDate::date(c.text), c.expected) << c.text.value_or("(none)");
    }
}

TEST(StringList, EncodesAndDecodesLeniently) {
    EXPECT_EQ(encodeStringList({}), "[]");
    // The list is written as compact JSON, with the inner quote escaped.
    EXPECT_EQ(encodeStringList({"a@b.de", "x\"y"}), R"(["a@b.de","x\"y"])");
    // An element that is not valid UTF-8 makes the whole result the empty list instead of an
    // exception.
    EXPECT_EQ(encodeStringList({"\xff"}), "[]");
    EXPECT_EQ(decodeStringList(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
    // Anything but an array of only strings decodes to the empty list; one number among strings
    // discards the strings too.
    for (const char* bad : {"[1,2]", R"({"a":"b"})", "not json", R"(["a",1])"}) {
        EXPECT_TRUE(decodeStringList(bad).empty()) << bad;
    }
    // An absent column value also decodes to an empty list.
    EXPECT_TRUE(decodeStringList(std::nullopt).empty());
}

TEST(SarvoError, ComparesCaseAndValue) {
    EXPECT_EQ(SarvoError::lockTimeout("core.lock"), SarvoError::lockTimeout("core.lock"));
    EXPECT_FALSE(SarvoError::lockTimeout("core.lock") == SarvoError::storeUnavailable("core.lock"));
    // Errors compare by case and by carried value, so gaps at 5 and 6 differ.
    EXPECT_FALSE(SarvoError::eventGap(5) == SarvoError::eventGap(6));
    // The carried value of an eventGap is read back through minSeq().
    EXPECT_EQ(SarvoError::eventGap(5).minSeq(), 5);
}

TEST(Node, TakesTypeAndAppFromItsURNAndFallsBackToTheTitle) {
    auto updated = at("2025-01-01 00:00:00.000");
    // The type and application come from the URN, searchText falls back to the title when none is
    // given, and propsJSON defaults to {}.
    Node node = makeNode({.urn = URN(App::ledra, "invoice", "1"), .title = "RE-2025-001", .updatedAt = updated});
    EXPECT_EQ(node.type, "invoice");
    EXPECT_EQ(node.app, App::ledra);
    EXPECT_EQ(node.searchText, "RE-2025-001");
    EXPECT_EQ(node.propsJSON, "{}");
    // A searchText of only a space is kept as given and not replaced by the title.
    EXPECT_EQ(makeNode({.urn = node.urn, .title = "t", .searchText = " ", .updatedAt = updated}).searchText, " ");
    // With an empty title the fallback gives an empty searchText.
    EXPECT_EQ(makeNode({.urn = node.urn, .title = "", .updatedAt = updated}).searchText, "");

    Node later = node;
    later.updatedAt += std::chrono::milliseconds(1);
    // Node equality includes updatedAt, down to a single millisecond.
    EXPECT_FALSE(node == later);

    Edge edge{.id = "e",
              .from = node.urn,
              .to = node.urn,
              .type = EdgeType::covers,
              .createdBy = App::ledra,
              .createdAt = updated};
    Edge withEmptyProps = edge;
    withEmptyProps.propsJSON = "";
    // Edge equality compares propsJSON as text, so an empty text differs from whatever the
    // initializer left there.
    EXPECT_FALSE(edge == withEmptyProps);
}

TEST(GraphReader, QuotesEveryTermOfTheSearchText) {
    struct Case {
        const char* query;
        std::optional<std::string> expected;
    };
    // Terms are split at characters such as hyphen, comma, space, quote and parenthesis; each is
    // put in double quotes with a trailing * for prefix matching, so AND, NOT and OR are searched
    // as words, not as FTS5 operators. A combining accent stays inside its term, and a query
    // without any term gives nullopt.
    const Case cases[] = {
        {"Müller-GmbH, 2024", R"("Müller"* "GmbH"* "2024"*)"},
        {"ab-cd", R"("ab"* "cd"*)"},
        {"Tom AND Jerry", R"("Tom"* "AND"* "Jerry"*)"},
        {"NOT \"quoted\" OR (x", R"("NOT"* "quoted"* "OR"* "x"*)"},
        {"e\u0301t\u00e9", "\"e\u0301t\u00e9\"*"},
        {"--- ,;!", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphReader::ftsQuery(c.query), c.expected) << c.query;
}
