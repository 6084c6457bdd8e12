// Builds a realistic suite container through the suite-graph code: the time
// tracker's projection with time-entry nodes, the meeting-recap application's
// meetings with their recap files, the shared directory, and tracked_as edges.
// Header-only; link SarvoGraph.
#pragma once

#include "Platform/Files.h"
#include "Platform/Time.h"
#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/DirectoryRecords.h"
#include "SarvoGraph/GraphRecords.h"
#include "SarvoGraph/ProjectionStore.h"
#include "SarvoGraph/Sarvo.h"
#include "SarvoGraph/URN.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ledra::testing {

// One time entry as the time tracker stores it.
struct FixtureTimeEntry {
    // Used in the node's URN and in the id of its tracked_as edge.
    std::string id;
    std::string orgId;
    std::optional<std::string> engagementId{};
    // ISO 8601, such as "2025-03-03T09:00:00.000Z".
    std::string startTime;
    // Written both as "billedMinutes" and as "durationMinutes", so the two always agree in the
    // fixture.
    int64_t billedMinutes = 60;
    // Stored under the property name "effectiveRateCents".
    int64_t rateCents = 10000;
    std::string currencyCode = "EUR";
    std::string description{};
    bool billable = true;
    // When unset, the "invoiceRef" key is left out of the properties altogether, which is how an
    // entry stays unbilled.
    std::optional<std::string> invoiceRef{};
    // A meeting of the fixture the entry was tracked as.
    std::optional<std::string> meetingId{};
};

// Collects the container's content; write() makes the files say exactly that.
class SuiteFixtureBuilder {
public:
    static graph::URN timeEntryURN(const std::string& id) { return graph::URN(graph::App::vamo, "timeentry", id); }
    static graph::URN meetingURN(const std::string& id) { return graph::URN(graph::App::brena, "meeting", id); }
    // Returns the URN's text form rather than a URN, for comparing with the orgId and engagementId
    // strings that records carry.
    static std::string orgURN(const std::string& id) { return graph::URN(graph::App::core, "org", id).description(); }
    static std::string engagementURN(const std::string& id) {
        return graph::URN(graph::App::core, "engagement", id).description();
    }

    // The domain is always empty, and both timestamps are the fixed epoch(), so repeated runs
    // write identical rows.
    SuiteFixtureBuilder& organization(const std::string& id, const std::string& name,
                                      std::optional<std::string> address = std::nullopt,
                                      std::optional<std::string> vatId = std::nullopt,
                                      std::optional<std::string> color = std::nullopt) {
        organizations_.push_back(graph::Organization{.id = id,
                                                     .name = name,
                                                     .domain = std::nullopt,
                                                     .vatId = vatId,
                                                     .address = address,
                                                     .color = color,
                                                     .createdAt = epoch(),
                                                     .updatedAt = epoch()});
        return *this;
    }

    // Every engagement is active and in EUR, whatever the organisation's other data.
    SuiteFixtureBuilder& engagement(const std::string& id, const std::string& title, const std::string& orgId,
                                    std::optional<double> rate = std::nullopt) {
        engagements_.push_back(graph::Engagement{.id = id,
                                                 .title = title,
                                                 .orgId = orgId,
                                                 .contactId = std::nullopt,
                                                 .status = graph::Engagement::Status::active,
                                                 .defaultHourlyRate = rate,
                                                 .currencyCode = "EUR",
                                                 .createdAt = epoch(),
                                                 .updatedAt = epoch()});
        return *this;
    }

    // A meeting node in brena's projection, with a recap file when markdown is given.
    SuiteFixtureBuilder& meeting(const std::string& id, const std::string& title,
                                 std::optional<std::string> markdown = std::nullopt) {
        // Meeting nodes carry empty properties "{}"; only the title and URN identify them.
        meetings_.push_back(node(meetingURN(id), title, "{}"));
        if (markdown) recaps_.push_back({id, *markdown});
        return *this;
    }

    SuiteFixtureBuilder& timeEntry(const FixtureTimeEntry& entry) {
        // Keys engagementId and invoiceRef are added below only when present, so readers must cope
        // with their absence.
        nlohmann::json props = {
            {"startTime", entry.startTime},
            {"billedMinutes", entry.billedMinutes},
            {"effectiveRateCents", entry.rateCents},
            {"currencyCode", entry.currencyCode},
            {"description", entry.description},
            {"billable", entry.billable},
            {"orgId", entry.orgId},
            {"durationMinutes", entry.billedMinutes},
        };
        if (entry.engagementId) props["engagementId"] = *entry.engagementId;
        if (entry.invoiceRef) props["invoiceRef"] = *entry.invoiceRef;
        // The node title is the entry's description, which may be empty.
        timeEntryNodes_.push_back(node(timeEntryURN(entry.id), entry.description, props.dump()));
        // An edge is recorded only when meetingId is set; it runs from the time entry to the
        // meeting.
        if (entry.meetingId) trackedAs_.push_back({timeEntryURN(entry.id), meetingURN(*entry.meetingId)});
        return *this;
    }

    // A time-entry node with the given properties text, as another program may write it.
    SuiteFixtureBuilder& rawTimeEntry(const std::string& id, const std::string& propsJSON) {
        // With no description available, the id doubles as the title, and propsJSON goes in
        // untouched, even if malformed.
        timeEntryNodes_.push_back(node(timeEntryURN(id), id, propsJSON));
        return *this;
    }

    // Writes the container (the override must point at it): projections replaced
    // whole, directory rows and edges upserted, recap files written.
    void write() const {
        {
            // The braces close the vamo store before the other stores open. Its projection is
            // replaced even with no entries, so write() always clears earlier time entries, while
            // brena's projection is touched only when meetings were added.
            graph::ProjectionStore vamo(graph::App::vamo);
            vamo.replaceAll(timeEntryNodes_);
        }
        if (!meetings_.empty()) {
            graph::ProjectionStore brena(graph::App::brena);
            brena.replaceAll(meetings_);
        }
        graph::CoreStore core;
        for (const auto& org : organizations_)
            core.upsert(org);
        for (const auto& engagement : engagements_)
            core.upsert(engagement);
        for (const auto& [from, to] : trackedAs_) {
            // The edge id joins the two URN ids with "-", so the same entry and meeting always
            // give the same id.
            core.upsert(graph::Edge{.id = from.id() + "-" + to.id(),
                                    .from = from,
                                    .to = to,
                                    .type = graph::EdgeType::trackedAs,
                                    .propsJSON = std::nullopt,
                                    .createdBy = graph::App::vamo,
                                    .createdAt = epoch()});
        }
        if (!recaps_.empty()) {
            // Recaps land in the container's "recaps" folder as <meetingId>.md, with the markdown
            // written byte for byte.
            auto folder = graph::SarvoContainer::url() / "recaps";
            std::filesystem::create_directories(folder);
            for (const auto& [id, markdown] : recaps_)
                std::ofstream(folder / (id + ".md")) << markdown;
        }
    }

private:
    // A fixed instant 481,800 hours (55 × 365 days) after TimePoint's zero, shared by every
    // record.
    static TimePoint epoch() { return TimePoint{} + std::chrono::hours(24 * 365 * 55); }

    // Search text is empty and subtitle and timestamp are unset for every fixture node.
    static graph::Node node(const graph::URN& urn, const std::string& title, const std::string& props) {
        return graph::makeNode({.urn = urn,
                                .title = title,
                                .subtitle = std::nullopt,
                                .timestamp = std::nullopt,
                                .propsJSON = props,
                                .searchText = "",
                                .updatedAt = epoch()});
    }

    std::vector<graph::Organization> organizations_;
    std::vector<graph::Engagement> engagements_;
    std::vector<graph::Node> timeEntryNodes_;
    std::vector<graph::Node> meetings_;
    // Pairs of (time-entry URN, meeting URN), turned into tracked_as edges by write().
    std::vector<std::pair<graph::URN, graph::URN>> trackedAs_;
    // Pairs of (meeting id, markdown), one recap file each.
    std::vector<std::pair<std::string, std::string>> recaps_;
};

// A year of unbilled time: organisations "org0", "org1", … ("Kunde 0", …), each with
// `entriesPerCustomer` billable entries on its engagements "-app" and "-web", spread
// over the days of 2025, at five hourly rates.
inline void addUnbilledYear(SuiteFixtureBuilder& suite, int customers, int entriesPerCustomer) {
    // Entries keep the default billable flag and have no invoiceRef, so all of them count as
    // unbilled.
    for (int c = 0; c < customers; ++c) {
        std::string org = "org" + std::to_string(c);
        suite.organization(org, "Kunde " + std::to_string(c));
        for (int e = 0; e < entriesPerCustomer; ++e) {
            char start[32];
            // For e = 13: month 1 + 13 % 12 = 2, day 1 + 13 % 28 = 14, hour 8 + 13 % 9 = 12,
            // giving "2025-02-14T12:00:00.000Z". Days stop at 28, so every date exists, and hours
            // run from 8 to 16.
            std::snprintf(start, sizeof start, "2025-%02d-%02dT%02d:00:00.000Z", 1 + e % 12, 1 + e % 28, 8 + e % 9);
            // For c = 2, e = 13 this gives id "org2-13", engagement "org2-web" (odd e), 15 + 13 =
            // 28 minutes and 9000 + 500 × 2 = 10000 cents.
            suite.timeEntry({.id = org + "-" + std::to_string(e),
                             .orgId = org,
                             .engagementId = org + (e % 2 ? "-web" : "-app"),
                             .startTime = start,
                             .billedMinutes = 15 + e % 120,
                             .rateCents = 9000 + 500 * (c % 5),
                             .description = "Arbeit " + std::to_string(e % 7)});
        }
    }
}

// A test with its own suite container (the process-wide override) in a temporary folder.
class SuiteContainerTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    // Initialised from folder, so folder must stay declared above it.
    std::filesystem::path container = folder.path() / "container";

    // Points every graph store and SarvoContainer::url() at this test's container before the test
    // body builds anything.
    void SetUp() override { graph::SarvoContainer::setOverrideURL(container); }
    // Clears the process-wide override so later tests do not write into a folder that has already
    // been removed.
    void TearDown() override { graph::SarvoContainer::setOverrideURL(std::nullopt); }
};

} // namespace ledra::testing
