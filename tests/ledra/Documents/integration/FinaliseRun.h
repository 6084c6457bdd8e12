// The model as the finalisation-under-kill test runs it, in the test and in its child
// process alike: on the database file of a folder, with its settings file, a suite
// that has nothing unbilled (the drafts are the test's own) and no graph follower.
#pragma once

#include "LedraModel/AppModel.h"

#include <filesystem>
#include <memory>

namespace ledra::testing {

class NothingUnbilledSuite final : public app::SuiteAccess {
public:
    std::vector<app::OrgOption> organizations() const override { return {}; }
    std::vector<app::EngagementOption> engagements(bool) const override { return {}; }
    std::map<std::string, std::string> engagementTitles() const override { return {}; }
    app::TimeEntryQueryResult timeEntries() const override { return {}; }
    void refreshDrafts(const AppDatabase&, std::stop_token) const override {}
};

struct FinaliseRunFolder {
    std::filesystem::path root;

    std::filesystem::path database() const { return root / "ledra.sqlite"; }
    std::filesystem::path container() const { return root / "container"; }
    std::filesystem::path exportFolder() const { return root / "export"; }
    std::filesystem::path renderTemp() const { return root / "tmp"; }

    app::AppModelOptions modelOptions() const {
        return app::AppModelOptions{
            .settingsFile = QString::fromStdString((root / "ledra.ini").string()),
            .suiteSettingsFile = QString::fromStdString((root / "suite.ini").string()),
            .databaseFile = database(),
            .suite = std::make_shared<NothingUnbilledSuite>(),
            .makeFollower = [](std::function<void()>) { return std::unique_ptr<app::GraphFollower>(); },
        };
    }
};

} // namespace ledra::testing
