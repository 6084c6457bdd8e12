// What the model reads of the suite graph and how it rebuilds the automatic drafts.
// The suite integration provides the real implementation; tests provide their own.
#pragma once

#include "Invoicing/DraftTypes.h"
#include "Storage/AppDatabase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ledra::app {

// An organisation of the suite directory.
struct OrgOption {
    std::string id;
    std::string name;
    std::optional<std::string> vatId{};
    std::optional<std::string> address{};

    friend bool operator==(const OrgOption&, const OrgOption&) = default;
};

// An engagement of the suite directory.
struct EngagementOption {
    std::string id;
    std::string title;
    std::optional<std::string> orgId{};
    bool archived = false;

    friend bool operator==(const EngagementOption&, const EngagementOption&) = default;
};

struct TimeEntryQueryResult {
    std::vector<TimeEntrySnapshot> entries;
    int64_t skipped = 0;
};

// Read access to the suite graph plus the draft refresh. Every call opens what it
// reads anew and may throw the suite's errors (std::exception, what() in English).
// Implementations are safe to call from several threads at once.
class SuiteAccess {
public:
    virtual ~SuiteAccess() = default;
    virtual std::vector<OrgOption> organizations() const = 0;
    virtual std::vector<EngagementOption> engagements(bool activeOnly) const = 0;
    // Engagement id -> title over all engagements, active or archived.
    virtual std::map<std::string, std::string> engagementTitles() const = 0;
    virtual TimeEntryQueryResult timeEntries() const = 0;
    // Rebuilds the automatic drafts of `db` from the unbilled time entries; one write
    // per draft group. Runs on a pool thread.
    virtual void refreshDrafts(const AppDatabase& db) const = 0;
};

// Follows the suite graph's event log on its own thread and calls onChanged (on that
// thread) after every relevant change. Destruction stops it and waits for its thread,
// so onChanged never runs afterwards.
class GraphFollower {
public:
    virtual ~GraphFollower() = default;
    virtual void start() = 0;
};

using GraphFollowerFactory =
    std::function<std::unique_ptr<GraphFollower>(std::function<void()> onChanged)>;

} // namespace ledra::app
