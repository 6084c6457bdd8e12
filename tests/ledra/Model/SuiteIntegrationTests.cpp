// AppModel on a real suite container written by the suite fixture, with the suite
// integration's own reads, draft refresh and event-log follower.
#include "LedraModel/AppModel.h"

#include "RecordingTransport.h"
#include "Support/SuiteFixture.h"

#include "SarvoGraph/ChangeBus.h"
#include "SarvoWebhooks/WebhookStore.h"

#include <QTest>

#include <fstream>
#include <iterator>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace ledra;
using namespace ledra::app;
using ledra::testing::RecordingTransport;
using ledra::testing::SuiteFixtureBuilder;

namespace {

// Each test gets a suite container written by the builder, an AppModel over it, and a webhook
// subscribed to invoice_drafted. Deliveries land in the recording transport, so each created draft
// shows up as one (event, id) pair from take().
class ModelOnSuiteTest : public ledra::testing::SuiteContainerTest {
protected:
    RecordingTransport transport;
    SuiteFixtureBuilder suite;
    // Held by pointer so TearDown can destroy the model before the container test's own teardown
    // runs; resetting it stops the model's background work and waits for it.
    std::unique_ptr<AppModel> model;

    // Every file path lies in the test's folder, and webhook calls go through the recording
    // transport rather than the network.
    AppModelOptions options() {
        return AppModelOptions{
            .settingsFile = QString::fromStdString((folder.path() / "ledra.ini").string()),
            .suiteSettingsFile = QString::fromStdString((folder.path() / "sarvo.ini").string()),
            .databaseFile = folder.path() / "data" / "ledra.sqlite",
            .webhooks = {.transport = transport.transport()},
        };
    }

    // Beta's single entry has no engagement and its own rate of 8000 cents. The Acme entries use
    // the builder's default rate, which the first test finds gives 3300 cents for 20 minutes.
    void SetUp() override {
        SuiteContainerTest::SetUp();
        suite.organization("acme", "ACME GmbH")
            .organization("beta", "Beta AG")
            .engagement("web", "Website", "acme")
            .engagement("app", "App", "acme")
            .timeEntry({.id = "a1",
                        .orgId = "acme",
                        .engagementId = "web",
                        .startTime = "2026-03-03T09:00:00Z",
                        .billedMinutes = 20})
            .timeEntry({.id = "a2",
                        .orgId = "acme",
                        .engagementId = "web",
                        .startTime = "2026-03-17T09:00:00Z",
                        .billedMinutes = 20})
            .timeEntry({.id = "b1",
                        .orgId = "beta",
                        .startTime = "2026-03-05T09:00:00Z",
                        .billedMinutes = 90,
                        .rateCents = 8000});
        // Written before the model is built, so its first refresh reads all three entries.
        suite.write();
        model = std::make_unique<AppModel>(options());
        // Stored through the model's own database writer, so the model sends each new draft to
        // this hook. The secret is left unset.
        WebhookStore(model->db().writer(), model->db().writer())
            .save(WebhookConfig{.id = "hook",
                                .name = "Buchhaltung",
                                .url = "https://hooks.example.com/ledra",
                                .secret = std::nullopt,
                                .events = "invoice_drafted",
                                .isActive = true,
                                .retryAttempts = 1,
                                .timeoutMs = 1000,
                                .createdAt = {},
                                .updatedAt = {}});
    }

    void TearDown() override {
        model.reset();
        SuiteContainerTest::TearDown();
    }

    // Waiting on the coroutine alone could leave deliveries or writes still running. The second
    // wait lets the assertions see settled transport and database state.
    void refresh() {
        QCoro::waitFor(model->refresh());
        model->waitForBackgroundWork();
    }
};

} // namespace

// The three entries give two drafts: one for Acme's Website engagement (a1 and a2) and one for
// Beta, whose entry has no engagement.
TEST_F(ModelOnSuiteTest, FirstRefreshFillsDraftsFiguresSummaryAndLines) {
    refresh();
    ASSERT_EQ(model->lastError(), std::nullopt);
    ASSERT_EQ(model->drafts().size(), 2u);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const InvoiceRecord& draft : model->drafts()) {
        expected.emplace_back("invoice_drafted", draft.id);
        EXPECT_FALSE(model->linesByInvoice().at(draft.id).empty());
    }
    // The expected pairs are sorted, so take() must yield the deliveries in sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(transport.take(), expected);
    EXPECT_EQ(model->organizations().size(), 2u);
    // Beta has no engagement, so it has no key here rather than a zero.
    EXPECT_EQ(model->engagementCountByOrg(), (std::map<std::string, int64_t>{{"acme", 2}}));

    const UnbilledSummary& summary = model->unbilledSummary();
    EXPECT_EQ(summary.orgCount, 2);
    // The 130 minutes are 20 + 20 for Acme plus 90 for Beta.
    EXPECT_EQ(summary.totalMinutes, 130);
    // Beta comes first because it owes more: 1.5 hours at 8000 cents is 12000, above Acme's 6600.
    EXPECT_EQ(summary.byOrg.at(0).orgName, "Beta AG");
    EXPECT_EQ(summary.byOrg.at(0).totalAmountCents, 12000);
    EXPECT_EQ(summary.byOrg.at(1).totalAmountCents, 6600) << "each 20-minute entry counts 3300 cents";
    EXPECT_EQ(summary.byOrg.at(1).byEngagement.at(0).title, "Website");
    // Both lookups take a full URN and return the name from the suite's directory.
    EXPECT_EQ(model->engagementTitle(QStringLiteral("sarvo:core/engagement/web")), QStringLiteral("Website"));
    EXPECT_EQ(model->orgName(QStringLiteral("sarvo:core/org/acme")), QStringLiteral("ACME GmbH"));

    // The second refresh finds the same drafts, so it must deliver nothing.
    refresh();
    EXPECT_TRUE(transport.take().empty()) << "nothing new, nothing announced";
}

TEST_F(ModelOnSuiteTest, AnUnchangedRefreshWritesNothingAndSignalsNothing) {
    // Two refreshes come first, so anything the model writes only once is already on disk before
    // the bytes of the database and its write-ahead log are captured.
    refresh();
    refresh();
    transport.take();
    const auto file = folder.path() / "data" / "ledra.sqlite";
    auto bytes = [](const std::filesystem::path& path) {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    const std::string database = bytes(file);
    const std::string wal = bytes(file.string() + "-wal");
    int signalCount = 0;
    for (auto signal : {&AppModel::draftsChanged, &AppModel::finishedInvoicesChanged, &AppModel::organizationsChanged,
                        &AppModel::engagementCountByOrgChanged, &AppModel::unbilledSummaryChanged,
                        &AppModel::linesByInvoiceChanged}) {
        // Every list signal bumps one shared counter, so any emission at all makes the count
        // non-zero.
        QObject::connect(model.get(), signal, [&signalCount] { ++signalCount; });
    }
    const auto drafts = model->drafts();
    refresh();
    EXPECT_EQ(signalCount, 0);
    EXPECT_TRUE(transport.take().empty());
    EXPECT_EQ(bytes(file), database);
    EXPECT_EQ(bytes(file.string() + "-wal"), wal);
    EXPECT_EQ(model->drafts(), drafts);
    EXPECT_EQ(model->lastError(), std::nullopt);

    // New time: the drafts, their lines and the summary change, and say so.
    suite.timeEntry(
        {.id = "a3", .orgId = "acme", .engagementId = "web", .startTime = "2026-03-18T09:00:00Z", .billedMinutes = 30});
    suite.write();
    refresh();
    // Adding a3 (30 minutes) raises the total from 130 to 160 and fires three of the six signals.
    // Organizations, engagement counts and finished invoices stay put.
    EXPECT_EQ(signalCount, 3) << "drafts, lines and summary";
    EXPECT_EQ(model->unbilledSummary().totalMinutes, 160);
}

TEST_F(ModelOnSuiteTest, CombinedBillingAndEditedLinesSurviveTheRefresh) {
    refresh();
    transport.take();
    // The search text is upper case, while the resulting draft carries the lower-case org URN.
    // Having no engagement URN marks it as spanning all of Acme's engagements.
    const auto combined = QCoro::waitFor(model->startCombinedBilling(QStringLiteral("ACME")));
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->orgURN, "sarvo:core/org/acme");
    EXPECT_EQ(combined->engagementURN, std::nullopt);

    InvoiceLineRecord edited = model->linesByInvoice().at(combined->id).at(0);
    edited.description = "Relaunch der Website";
    // Saving marks the line's origin as user; the refresh below must leave that line in place.
    QCoro::waitFor(model->saveLine(edited));
    EXPECT_EQ(model->linesByInvoice().at(combined->id).at(0).origin, "user");
    refresh();
    bool kept = false;
    for (const auto& l : model->linesByInvoice().at(combined->id)) {
        kept = kept || (l.description == "Relaunch der Website" && l.origin == "user");
    }
    EXPECT_TRUE(kept) << "the draft refresh leaves an edited line alone";
    EXPECT_EQ(model->lastError(), std::nullopt);
}

TEST_F(ModelOnSuiteTest, StartRunsTheFirstRefreshAndReleaseStopsTheFollower) {
    // Calling start twice must still end with the same two drafts.
    model->start();
    model->start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return model->drafts().size() == 2; }, 10000));
    model->waitForBackgroundWork();
    transport.take();

    // The gamma entry is added before its organization; both reach the container with the same
    // write().
    suite.timeEntry({.id = "g1", .orgId = "gamma", .startTime = "2026-03-06T09:00:00Z"});
    suite.organization("gamma", "Gamma KG");
    suite.write();
    // A refresh picks up the new time while the follower runs beside it.
    refresh();
    // Gamma's entry makes one new draft, hence exactly one delivery.
    EXPECT_EQ(model->drafts().size(), 3u);
    EXPECT_EQ(transport.take().size(), 1u);
    model.reset(); // stops the follower and the retry loop and waits for them
}
