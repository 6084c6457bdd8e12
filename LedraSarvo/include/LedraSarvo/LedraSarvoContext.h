// The invoicing application's read access to the suite graph: the time tracker's
// time entries as draft-building snapshots, the shared directory as option
// records, node titles, change subscriptions, and the meeting recap files.
#pragma once

#include "Invoicing/DraftTypes.h"
#include "SarvoGraph/ChangeBus.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledra {

namespace graph {
class GraphReader;
}

// One organisation of the shared directory.
struct OrgOption {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> vatId;
    std::optional<std::string> address;
    friend bool operator==(const OrgOption&, const OrgOption&) = default;
};

// One engagement of the shared directory; status is "active" or "archived".
struct EngagementOption {
    std::string id;
    std::string title;
    std::optional<std::string> orgId;
    std::string status;
    std::optional<double> defaultHourlyRate;
    std::optional<std::string> currencyCode;
    friend bool operator==(const EngagementOption&, const EngagementOption&) = default;
};

// The decoded time entries and the number of time-entry nodes that gave none.
struct TimeEntryQueryResult {
    std::vector<TimeEntrySnapshot> entries;
    int64_t skipped = 0;
    friend bool operator==(const TimeEntryQueryResult&, const TimeEntryQueryResult&) = default;
};

// One time-entry row of the time tracker's projection before decoding.
struct TimeEntryRow {
    std::string urn;
    std::string propsJSON;
};

// Stateless: every call opens its own connections and readers and releases them.
// Suite-graph errors (graph::SarvoError, sql::SqlError) pass through unchanged.
class LedraSarvoContext {
public:
    // All time-entry nodes of vamo's projection, decoded; no projection file gives
    // no entries. Rows that do not decode (also values outside int64) are counted
    // in `skipped` and logged, never fatal.
    TimeEntryQueryResult timeEntries() const;
    // The same entries handed to `sink` one by one as they are decoded, inside the
    // read of the projection; returns the number skipped. `reader` (may be null)
    // serves the meeting lookup. A stop ends the read where it is with the
    // sql::SqlError of code ResultCode::interrupted.
    int64_t forEachTimeEntry(const std::function<void(TimeEntrySnapshot&&)>& sink, graph::GraphReader* reader = nullptr,
                             std::stop_token stop = {}) const;
    // Engagement id to title over active and archived engagements.
    std::map<std::string, std::string> engagementTitles() const;
    std::map<std::string, std::string> engagementTitles(graph::GraphReader& reader) const;
    // The directory's organisations by name.
    std::vector<OrgOption> organizations() const;
    // The directory's engagements by title; activeOnly keeps the active ones.
    std::vector<EngagementOption> engagements(bool activeOnly) const;
    // URN text to node title for the texts that parse and name a node.
    std::map<std::string, std::string> nodeTitles(const std::vector<std::string>& urns) const;
    // Calls `handler` after each debounced change notification while the result lives.
    std::unique_ptr<graph::ChangeBus::Subscription> observeChanges(std::function<void()> handler) const;

    // One row decoded into a snapshot, or nullopt when the row must be skipped;
    // `reader` (may be null) serves the meeting lookup.
    static std::optional<TimeEntrySnapshot> decodeTimeEntry(const TimeEntryRow& row, graph::GraphReader* reader);
};

// The Markdown recaps "recaps/<meeting id>.md" of the suite container.
struct RecapReader {
    RecapReader() = delete;
    // The recap file of the meeting (id = last "/"-part, lowercased) when it exists.
    static std::optional<std::filesystem::path> url(std::string_view meetingURN);
    // ("recap-<id>.md", file bytes) when the recap exists and reads.
    static std::optional<std::pair<std::string, std::string>> read(std::string_view meetingURN);
};

} // namespace ledra
