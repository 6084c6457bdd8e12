// The options of a model over a suite-container test's folder (SuiteContainerTest):
// its settings, the suite's settings and the database as files in that folder, the
// suite reached through the real graph, and no graph follower, so that refreshes
// happen only when a test asks for them.
#pragma once

#include "LedraModel/AppModel.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

namespace ledra::testing {

inline app::AppModelOptions suiteModelOptions(const std::filesystem::path& folder,
                                              std::shared_ptr<const Clock> clock = {}) {
    return app::AppModelOptions{
        .settingsFile = QString::fromStdString((folder / "ledra.ini").string()),
        .suiteSettingsFile = QString::fromStdString((folder / "suite.ini").string()),
        .databaseFile = folder / "data/ledra.sqlite",
        .suite = app::makeSarvoSuiteAccess(),
        .makeFollower = [](std::function<void()>) { return std::unique_ptr<app::GraphFollower>(); },
        .clock = std::move(clock),
    };
}

} // namespace ledra::testing
