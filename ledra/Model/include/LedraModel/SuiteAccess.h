// What the model reads of the suite graph and how it rebuilds the automatic drafts.
// The suite integration provides the real implementation; tests provide their own.
#pragma once

#include "Invoicing/DraftTypes.h"
#include "LedraSarvo/LedraSarvoContext.h"
#include "Storage/AppDatabase.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ledra::app {

// The suite directory's records as the suite integration reads them.
using ledra::EngagementOption;
using ledra::OrgOption;
using ledra::TimeEntryQueryResult;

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
    // per draft group. Runs on a pool thread; a stop ends it between two writes.
    virtual void refreshDrafts(const AppDatabase& db, std::stop_token stop) const = 0;
    // URN text -> node title for the texts that name a node; by default none.
    virtual std::map<std::string, std::string> nodeTitles(const std::vector<std::string>& urns) const {
        (void)urns;
        return {};
    }
    // The meeting's recap file when it exists (the suite container's "recaps" folder).
    virtual std::optional<std::filesystem::path> recapFile(const std::string& meetingURN) const {
        return RecapReader::url(meetingURN);
    }
};

// Follows the suite graph's event log on its own thread and calls onChanged (on that
// thread) after every relevant change. Destruction stops it and waits for its thread,
// so onChanged never runs afterwards.
class GraphFollower {
public:
    virtual ~GraphFollower() = default;
    virtual void start() = 0;
};

using GraphFollowerFactory = std::function<std::unique_ptr<GraphFollower>(std::function<void()> onChanged)>;

// The suite integration: LedraSarvoContext for the reads, DraftRefreshService with
// the Berlin calendar for the drafts.
std::shared_ptr<const SuiteAccess> makeSarvoSuiteAccess();

// The suite graph's event-log follower (LedraSarvoSync), its cursor kept under
// "sarvo.lastSeenSeq.ledra" in the INI file `cursorFile`.
GraphFollowerFactory makeSarvoFollowerFactory(const QString& cursorFile);

} // namespace ledra::app
