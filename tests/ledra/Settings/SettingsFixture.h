#pragma once

// A model on temporary files (settings INI, invoice database) with a suite that holds
// nothing, for the settings panes.

#include "LedraModel/AppModel.h"
#include "LedraModel/SuiteAccess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace ledra::test {

class EmptySuite final : public app::SuiteAccess {
public:
    std::vector<OrgOption> organizations() const override { return {}; }
    std::vector<EngagementOption> engagements(bool) const override { return {}; }
    std::map<std::string, std::string> engagementTitles() const override { return {}; }
    TimeEntryQueryResult timeEntries() const override { return {}; }
    void refreshDrafts(const AppDatabase&, std::stop_token) const override {}
};

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::unique_ptr<app::AppModel> model;

    QString settingsFile() const { return folder.filePath(QStringLiteral("ledra.ini")); }

    void SetUp() override { makeModel(); }

    void makeModel(WebhookTransport transport = {}) {
        model.reset();
        app::AppModelOptions options;
        options.settingsFile = settingsFile();
        options.suiteSettingsFile = folder.filePath(QStringLiteral("suite.ini"));
        options.databaseFile = std::filesystem::path(folder.filePath(QStringLiteral("ledra.sqlite")).toStdString());
        options.suite = std::make_shared<EmptySuite>();
        options.webhooks.transport = std::move(transport);
        model = std::make_unique<app::AppModel>(std::move(options));
    }

    // The settings file as written so far.
    QByteArray settingsFileText() const {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    template <typename Widget>
    static void showAndWait(Widget& widget, QSize size = {720, 760}) {
        widget.resize(size);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
};

} // namespace ledra::test
