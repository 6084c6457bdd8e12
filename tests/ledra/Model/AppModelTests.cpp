// AppModel over a real database file in a temporary folder, a scripted suite and a
// recording webhook transport.
#include "LedraModel/AppModel.h"

#include "RecordingTransport.h"

#include "Invoicing/InvoiceState.h"
#include "Platform/Calendar.h"
#include "SarvoWebhooks/WebhookStore.h"
#include "Storage/BillingRuleStore.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace ledra;
using namespace ledra::app;
using namespace std::chrono_literals;
using ledra::testing::RecordingTransport;

namespace {

const TimePoint now = Calendar::berlin().date(2026, 3, 20, 12);

// Builds an invoice whose org and optional engagement ids are turned into URNs by prefixing them.
// The currency is always EUR and all other fields keep their defaults.
InvoiceRecord invoice(std::string id, std::string state, std::string org, std::optional<std::string> engagement,
                      TimePoint created) {
    return InvoiceRecord{.id = std::move(id),
                         .state = std::move(state),
                         .orgURN = "sarvo:core/org/" + org,
                         .engagementURN =
                             engagement ? std::optional("sarvo:core/engagement/" + *engagement) : std::nullopt,
                         .currencyCode = "EUR",
                         .createdAt = created};
}

// Builds a line whose net is minutes times the hourly price divided by 60, truncated by integer
// division. For example, 90 minutes at 10000 cents gives 900000 / 60 = 15000 cents.
InvoiceLineRecord line(std::string id, std::string invoiceID, int64_t position, std::string origin, int64_t minutes,
                       int64_t price) {
    return InvoiceLineRecord{.id = std::move(id),
                             .invoiceID = std::move(invoiceID),
                             .position = position,
                             .origin = std::move(origin),
                             .description = "Beratung",
                             .quantityMinutes = minutes,
                             .unit = "hours",
                             .unitPriceCents = price,
                             .taxTreatment = "standard19",
                             .netCents = minutes * price / 60};
}

// The suite as a script: what it reads and which drafts each refresh writes.
class ScriptedSuite final : public SuiteAccess {
public:
    // Groups an invoice with its lines so that refreshDrafts inserts both inside the same writer
    // call.
    struct Draft {
        InvoiceRecord record;
        std::vector<InvoiceLineRecord> lines;
    };

    // Guards every scripted field. Tests lock it directly when they change the script between
    // refreshes.
    mutable std::mutex mutex;
    // Signalled both when the gate changes and when refreshDrafts is entered, so the gate wait and
    // waitForRefreshCalls share one condition variable.
    mutable std::condition_variable gateChanged;
    std::vector<OrgOption> orgs;
    std::vector<EngagementOption> engagementList;
    std::map<std::string, std::string> titles;
    std::vector<TimeEntrySnapshot> entries;
    std::vector<Draft> pendingDrafts; // written by the next refresh
    std::vector<Draft> nextRunDrafts; // written by the refresh after it
    // Thrown by refreshDrafts after the gate opens but before the queued drafts are taken, so
    // pendingDrafts survive a failed run.
    std::optional<std::string> refreshFailure;
    // When set, organizations() throws this text, which the model is expected to surface as
    // lastError.
    std::optional<std::string> organizationsFailure;
    std::optional<std::string> timeEntriesFailure;
    // While true, refreshDrafts counts the call and then blocks. This lets a test start
    // overlapping refreshes while the first run is held.
    bool gateClosed = false;
    // Declared mutable because the const overrides increment them under the mutex.
    mutable int refreshCalls = 0;
    mutable int titleReads = 0;

    std::vector<OrgOption> organizations() const override {
        std::lock_guard lock(mutex);
        if (organizationsFailure) {
            throw std::runtime_error(*organizationsFailure);
        }
        return orgs;
    }
    // The flag is ignored, so archived engagements are always included in the list.
    std::vector<EngagementOption> engagements(bool) const override {
        std::lock_guard lock(mutex);
        return engagementList;
    }
    std::map<std::string, std::string> engagementTitles() const override {
        std::lock_guard lock(mutex);
        // Counted so that a test can prove a lookup read no titles at all.
        ++titleReads;
        return titles;
    }
    TimeEntryQueryResult timeEntries() const override {
        std::lock_guard lock(mutex);
        if (timeEntriesFailure) {
            throw std::runtime_error(*timeEntriesFailure);
        }
        return {.entries = entries};
    }
    // The call is counted and announced before the gate wait, so a waiter sees the run has started
    // even while it is held. The lock is released before the database write, so test code that
    // locks the mutex is not blocked by it.
    void refreshDrafts(const AppDatabase& db, std::stop_token) const override {
        std::unique_lock lock(mutex);
        ++refreshCalls;
        gateChanged.notify_all();
        // wait releases the mutex while blocked, which lets setGate and waitForRefreshCalls take
        // it.
        gateChanged.wait(lock, [this] { return !gateClosed; });
        if (refreshFailure) {
            throw std::runtime_error(*refreshFailure);
        }
        // The override is const, but each run consumes the script. The object itself was created
        // non-const by make_shared.
        auto* self = const_cast<ScriptedSuite*>(this);
        // This shifts the two queues by one run. With pending = A and next = B, this run writes A,
        // pending becomes B and next becomes empty.
        auto drafts = std::exchange(self->pendingDrafts, std::exchange(self->nextRunDrafts, {}));
        lock.unlock();
        db.writer()->write([&](sql::Connection& connection) {
            for (const Draft& draft : drafts) {
                draft.record.insert(connection);
                for (const InvoiceLineRecord& l : draft.lines) {
                    l.insert(connection);
                }
            }
        });
    }

    // The flag is changed under the lock and everyone is woken after it is released. A refresh
    // blocked at the gate then re-checks the flag.
    void setGate(bool closed) {
        {
            std::lock_guard lock(mutex);
            gateClosed = closed;
        }
        gateChanged.notify_all();
    }
    // The wait is bounded to 10 seconds so a refresh that never comes fails later assertions
    // instead of hanging the test. The timeout result is deliberately not checked.
    void waitForRefreshCalls(int n) {
        std::unique_lock lock(mutex);
        gateChanged.wait_for(lock, 10s, [&] { return refreshCalls >= n; });
    }
    int calls() const {
        std::lock_guard lock(mutex);
        return refreshCalls;
    }
};

// Each test gets a fresh temporary folder, script, transport and clock fixed at now. Members are
// destroyed in reverse order, so model goes before dir removes the files.
class AppModelTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<ScriptedSuite> suite = std::make_shared<ScriptedSuite>();
    RecordingTransport transport;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(now);
    std::unique_ptr<AppModel> model;

    // The database path sits in data/ledra, which does not exist yet. FreshModelIsEmpty checks
    // that the model creates the file there.
    AppModelOptions options() {
        return AppModelOptions{
            .settingsFile = dir.filePath("ledra.ini"),
            .databaseFile = std::filesystem::path(dir.filePath("data/ledra/ledra.sqlite").toStdString()),
            .suite = suite,
            .webhooks = {.transport = transport.transport()},
            .clock = clock,
        };
    }

    // With subscribe set, one active webhook for drafted and finalized invoices is stored, so
    // announcements reach the recording transport.
    void makeModel(bool subscribe = true) {
        model = std::make_unique<AppModel>(options());
        if (subscribe) {
            WebhookStore(model->db().writer(), model->db().writer())
                .save(WebhookConfig{.id = "hook-1",
                                    .name = "Buchhaltung",
                                    .url = "https://hooks.example.com/ledra",
                                    .events = "invoice_drafted,invoice_finalized",
                                    .isActive = true,
                                    .retryAttempts = 3,
                                    .timeoutMs = 1000,
                                    .createdAt = now,
                                    .updatedAt = now});
        }
    }

    void SetUp() override { makeModel(); }

    // Writes straight into the model's database in one write call, bypassing the model. A refresh
    // is needed before the model lists what was written.
    void insert(const InvoiceRecord& record, const std::vector<InvoiceLineRecord>& lines = {}) {
        model->db().writer()->write([&](sql::Connection& connection) {
            record.insert(connection);
            for (const auto& l : lines) {
                l.insert(connection);
            }
        });
    }

    // Waits for the refresh task and then for any background work it started, such as webhook
    // sends. Lists and transport are then settled before assertions run.
    void refresh() {
        QCoro::waitFor(model->refresh());
        model->waitForBackgroundWork();
    }

    // Scripts two orgs, three engagements (one archived, one without an org), and one billable
    // entry of 90 minutes at 10000 cents, giving 15000 cents unbilled. The next refresh writes the
    // older draft d1 (now - 2h) and the newer draft d2 (now - 1h).
    void scriptTwoDrafts() {
        std::lock_guard lock(suite->mutex);
        suite->orgs = {{.id = "acme", .name = "Acme GmbH"}, {.id = "beta", .name = "Beta AG"}};
        suite->engagementList = {{.id = "e1", .title = "Relaunch", .orgId = "acme"},
                                 {.id = "e2", .title = "Alt", .orgId = "acme", .status = "archived"},
                                 {.id = "e3", .title = "Intern"}};
        suite->titles = {{"e1", "Relaunch"}};
        suite->entries = {TimeEntrySnapshot{.urn = "sarvo:vamo/timeentry/t1",
                                            .startTime = now - 48h,
                                            .billedMinutes = 90,
                                            .effectiveRateCents = 10000,
                                            .currencyCode = "EUR",
                                            .billable = true,
                                            .engagementId = "e1",
                                            .orgId = "acme"}};
        suite->pendingDrafts = {
            {invoice("d1", "draft", "acme", "e1", now - 2h), {line("l1", "d1", 1, "auto", 90, 10000)}},
            {invoice("d2", "draft", "beta", std::nullopt, now - 1h), {line("l2", "d2", 1, "auto", 60, 8000)}},
        };
    }
};

std::vector<std::string> ids(const std::vector<InvoiceRecord>& records) {
    std::vector<std::string> result;
    for (const auto& r : records) {
        result.push_back(r.id);
    }
    return result;
}

} // namespace

// A model on a new folder lists nothing, reports no error and is not temporary. It must still have
// created the database file on disk.
TEST_F(AppModelTest, FreshModelIsEmpty) {
    EXPECT_TRUE(model->drafts().empty());
    EXPECT_TRUE(model->finishedInvoices().empty());
    EXPECT_TRUE(model->organizations().empty());
    EXPECT_TRUE(model->linesByInvoice().empty());
    EXPECT_EQ(model->unbilledSummary(), UnbilledSummary::empty());
    EXPECT_EQ(model->lastError(), std::nullopt);
    EXPECT_FALSE(model->isDatabaseTemporary());
    EXPECT_EQ(model->persistenceRefusal(), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(dir.filePath("data/ledra/ledra.sqlite").toStdString()));
}

TEST_F(AppModelTest, FinishedInvoicesAreListedNewestFirstEqualTimesAsStoredUndatedLast) {
    // Two records share now and two have no date. Expected: b and d first in stored order, then e
    // (-1h), a (-2h), and finally the undated c and f, also in stored order.
    const std::vector<std::pair<std::string, std::optional<TimePoint>>> created = {
        {"a", now - 2h}, {"b", now}, {"c", std::nullopt}, {"d", now}, {"e", now - 1h}, {"f", std::nullopt}};
    for (const auto& [id, time] : created) {
        InvoiceRecord record = invoice(id, "final", "acme", std::nullopt, now);
        record.createdAt = time;
        insert(record);
    }
    refresh();
    EXPECT_EQ(ids(model->finishedInvoices()), (std::vector<std::string>{"b", "d", "e", "a", "c", "f"}));
}

TEST_F(AppModelTest, FirstRefreshFillsEverythingAndAnnouncesNewDraftsOnce) {
    scriptTwoDrafts();
    int draftSignals = 0;
    QObject::connect(model.get(), &AppModel::draftsChanged, [&draftSignals]() { ++draftSignals; });
    refresh();

    // The list is newest first, yet the announcements below arrive d1 then d2.
    EXPECT_EQ(ids(model->drafts()), (std::vector<std::string>{"d2", "d1"})) << "newest created first";
    EXPECT_EQ(draftSignals, 1);
    EXPECT_EQ(model->organizations().size(), 2u);
    // e1 and e2 both belong to acme, so the count is 2. e3 has no orgId and is left out.
    EXPECT_EQ(model->engagementCountByOrg(), (std::map<std::string, int64_t>{{"acme", 2}}))
        << "archived engagements count, ones without organisation do not";
    // 90 minutes at 10000 cents per hour gives 90 * 10000 / 60 = 15000.
    EXPECT_EQ(model->unbilledSummary().totalAmountCents, 15000);
    EXPECT_EQ(model->unbilledSummary().byOrg.at(0).orgName, "Acme GmbH");
    ASSERT_EQ(model->linesByInvoice().size(), 2u);
    EXPECT_EQ(model->linesByInvoice().at("d1").at(0).id, "l1");
    EXPECT_EQ(model->lastError(), std::nullopt);
    EXPECT_EQ(model->orgName("sarvo:core/org/beta"), "Beta AG");
    EXPECT_EQ(transport.take(),
              (std::vector<std::pair<std::string, std::string>>{{"invoice_drafted", "d1"}, {"invoice_drafted", "d2"}}));

    refresh();
    EXPECT_TRUE(transport.take().empty()) << "a second refresh announces nothing";

    // A draft the service merged time into keeps its id and is not announced.
    model->db().writer()->write([](sql::Connection& c) { line("l3", "d1", 2, "auto", 30, 10000).insert(c); });
    refresh();
    EXPECT_TRUE(transport.take().empty());
    EXPECT_EQ(model->linesByInvoice().at("d1").size(), 2u);
}

// The organisation list is emptied together with the failure. After the failing refresh the model
// still shows 2 orgs, so nothing was reloaded; the successful refresh then takes the empty list.
TEST_F(AppModelTest, FailingServiceKeepsEverythingAndSuccessClearsTheError) {
    scriptTwoDrafts();
    refresh();
    transport.take();
    const auto drafts = model->drafts();
    const auto lines = model->linesByInvoice();
    {
        std::lock_guard lock(suite->mutex);
        suite->refreshFailure = "core database is locked";
        suite->orgs.clear();
    }
    refresh();
    EXPECT_EQ(model->lastError(), QStringLiteral("core database is locked"));
    EXPECT_EQ(model->drafts(), drafts);
    EXPECT_EQ(model->linesByInvoice(), lines);
    EXPECT_EQ(model->organizations().size(), 2u);

    {
        std::lock_guard lock(suite->mutex);
        suite->refreshFailure.reset();
    }
    refresh();
    EXPECT_EQ(model->lastError(), std::nullopt);
    EXPECT_TRUE(model->organizations().empty());
}

// Each case fails a different reload after the draft refresh has succeeded. The lists loaded
// before the failing step are checked to be kept.
TEST_F(AppModelTest, FailingReloadKeepsEarlierReloadsAndSendsNoEvent) {
    const struct {
        const char* name;
        bool failOrganizations;
        bool failTimeEntries;
    } cases[] = {{"organisations", true, false}, {"time entries", false, true}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id and creation time differ per round: now + 1h, then now + 2h. This round's draft
        // is therefore the newest and sits at the front of drafts().
        const std::string id = "n" + std::to_string(++round);
        {
            std::lock_guard lock(suite->mutex);
            suite->orgs = {{.id = "acme", .name = "Acme GmbH"}};
            suite->organizationsFailure =
                c.failOrganizations ? std::optional<std::string>("directory unreadable") : std::nullopt;
            suite->timeEntriesFailure =
                c.failTimeEntries ? std::optional<std::string>("projection unreadable") : std::nullopt;
            suite->pendingDrafts = {{invoice(id, "draft", "acme", std::nullopt, now + std::chrono::hours(round)),
                                     {line("x" + id, id, 1, "auto", 60, 100)}}};
        }
        const auto oldLines = model->linesByInvoice();
        const auto oldSummary = model->unbilledSummary();
        refresh();
        EXPECT_EQ(model->lastError(),
                  QString::fromUtf8(c.failOrganizations ? "directory unreadable" : "projection unreadable"));
        EXPECT_EQ(model->drafts().front().id, id) << "drafts were reloaded before the failure";
        // The new draft's lines are not loaded when a later reload fails, so the line map is still
        // the one from before.
        EXPECT_EQ(model->linesByInvoice(), oldLines);
        EXPECT_EQ(model->unbilledSummary(), oldSummary);
        if (c.failTimeEntries) {
            EXPECT_EQ(model->organizations().size(), 1u) << "organisations were reloaded before the failure";
        }
        // Both rounds fail, so neither n1 nor n2 is ever announced in this test.
        EXPECT_TRUE(transport.take().empty());
    }
}

// Scenario: the first refresh is held at the gate, two more callers arrive while it runs, and
// together they cause exactly one follow-up run.
TEST_F(AppModelTest, OverlappingRefreshesCoalesceAndAnnounceOnce) {
    scriptTwoDrafts();
    suite->setGate(true);
    auto first = model->refresh();
    // Waiting until the first run is inside refreshDrafts guarantees that the second and third
    // calls really overlap it.
    suite->waitForRefreshCalls(1);
    auto second = model->refresh();
    auto third = model->refresh();
    {
        std::lock_guard lock(suite->mutex);
        // This is staged while run one is still held before its queue exchange. Run one then
        // writes d1 and d2 and moves d3 to pending, and the follow-up writes d3.
        suite->nextRunDrafts = {
            {invoice("d3", "draft", "acme", std::nullopt, now), {line("l9", "d3", 1, "auto", 60, 100)}}};
    }
    suite->setGate(false);
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    QCoro::waitFor(third);
    model->waitForBackgroundWork();
    // Two callers queued during one run cause a single extra run, not two.
    EXPECT_EQ(suite->calls(), 2) << "one run plus one follow-up";
    EXPECT_EQ(model->drafts().size(), 3u) << "the callers resumed after the follow-up run";
    EXPECT_EQ(transport.take(), (std::vector<std::pair<std::string, std::string>>{
                                    {"invoice_drafted", "d1"}, {"invoice_drafted", "d2"}, {"invoice_drafted", "d3"}}));
}

// Tests open, overdue, paid-this-year and recent lists with their per-currency sums. Each record
// is created one minute earlier than the previous one, so creation order equals array order.
TEST_F(AppModelTest, Figures) {
    const Calendar calendar = Calendar::current();
    const TimePoint thisYear = calendar.date(2026, 1, 5);
    const TimePoint lastYear = calendar.date(2025, 12, 31, 12);
    auto at = [](TimePoint base, int minutes) { return base + std::chrono::minutes(minutes); };
    std::vector<InvoiceRecord> records = {
        invoice("due-now", "final", "acme", std::nullopt, at(now, -1)),
        invoice("due-before", "sent", "acme", std::nullopt, at(now, -2)),
        invoice("storno", "final", "acme", std::nullopt, at(now, -3)),
        invoice("canceled", "canceled", "acme", std::nullopt, at(now, -4)),
        invoice("paid-now", "paid", "acme", std::nullopt, at(now, -5)),
        invoice("paid-no-date", "paid", "acme", std::nullopt, at(now, -6)),
        invoice("paid-last-year", "paid", "acme", std::nullopt, at(now, -7)),
        invoice("dollars", "sent", "acme", std::nullopt, at(now, -8)),
        invoice("dollars-paid", "paid", "acme", std::nullopt, at(now, -9)),
    };
    // A due date exactly at now is open but not overdue, which is why due-now is missing from the
    // overdue list.
    records[0].dueDate = now;
    records[0].grossCents = 1000;
    records[1].dueDate = now - 1s;
    records[1].grossCents = 2000;
    // This storno has the oldest due date, but it is excluded from the open list, so the earliest
    // overdue date stays now - 1s.
    records[2].stornoOfInvoiceID = "canceled";
    records[2].dueDate = now - 24h;
    records[2].grossCents = -500;
    records[4].paidAt = thisYear;
    records[4].grossCents = 4000;
    // Paid without a paidAt date, so it is neither in paidThisYear nor in its total.
    records[5].grossCents = 8000;
    records[6].paidAt = lastYear;
    records[6].grossCents = 16000;
    // The USD records are counted as invoices but summed separately. For example, open is EUR 1000
    // + 2000 = 3000 (30,00 €) plus USD 67500 (675,00 $).
    records[7].currencyCode = "USD";
    records[7].dueDate = now - 1s;
    records[7].grossCents = 67500;
    records[8].currencyCode = "USD";
    records[8].paidAt = thisYear;
    records[8].grossCents = 100;
    for (const auto& r : records) {
        insert(r);
    }
    refresh();
    // The storno is final but not open, and the canceled, paid and last-year records are excluded
    // too.
    EXPECT_EQ(ids(model->openInvoices()), (std::vector<std::string>{"due-now", "due-before", "dollars"}));
    EXPECT_EQ(ids(model->overdueInvoices()), (std::vector<std::string>{"due-before", "dollars"}));
    EXPECT_EQ(model->openInvoiceCount(), 3u);
    EXPECT_EQ(model->overdueInvoiceCount(), 2u);
    // Not the storno's date: a storno is never open.
    EXPECT_EQ(model->earliestOverdueDueDate(), std::optional<TimePoint>(now - 1s));
    EXPECT_EQ(ids(model->paidThisYear()), (std::vector<std::string>{"paid-now", "dollars-paid"}));
    // Here the list holds the five newest records by creation, skipping canceled (-4 minutes) but
    // keeping the storno and the paid ones.
    EXPECT_EQ(ids(model->recentInvoices()),
              (std::vector<std::string>{"due-now", "due-before", "storno", "paid-now", "paid-no-date"}));
    // Sums per currency; the counts above stay counts of invoices.
    EXPECT_EQ(model->openTotals().text(), "30,00\u00A0€ + 675,00\u00A0$");
    // Only due-before (2000) is overdue in EUR, giving 20,00 €. The totals use a decimal comma and
    // a non-breaking space before the symbol.
    EXPECT_EQ(model->overdueTotals().text(), "20,00\u00A0€ + 675,00\u00A0$");
    EXPECT_EQ(model->paidThisYearTotals().text(), "40,00\u00A0€ + 1,00\u00A0$");
}

TEST_F(AppModelTest, DraftAndBillingSettings) {
    scriptTwoDrafts();
    refresh();
    insert(invoice("fin", "final", "acme", std::nullopt, now - 300h));
    const int before = suite->calls();

    // A finished invoice takes no bundling change, yet the call still runs one suite refresh.
    QCoro::waitFor(model->setBundleLines("fin", true));
    EXPECT_EQ(model->lastError(), std::nullopt);
    EXPECT_EQ(suite->calls(), before + 1) << "refreshes even when nothing was written";
    EXPECT_FALSE(model->invoiceStore().fetch("fin")->bundleLines);
    QCoro::waitFor(model->setBundleLines("d1", true));
    // d1 was created earlier than d2, so it is last in the newest-first list.
    EXPECT_TRUE(model->drafts().back().bundleLines);
    QCoro::waitFor(model->setTemplate("d1", QStringLiteral("mein-layout")));
    EXPECT_EQ(model->invoiceStore().fetch("d1")->templateID, "mein-layout");

    // No stored rule: a rule with the defaults and grouping "perClient" is stored.
    EXPECT_TRUE(QCoro::waitFor(model->setBillingGrouping(true, "ACME")));
    // The org argument "ACME" was stored under the lower-case URN, and the missing fields came
    // from the defaults.
    const BillingRuleRecord stored = BillingRuleStore(model->db()).rule("sarvo:core/org/acme");
    EXPECT_EQ(stored.grouping, "perClient");
    EXPECT_EQ(stored.interval, "monthly");
    EXPECT_EQ(stored.paymentTermsDays, 14);
    const int callsBefore = suite->calls();
    // Saving the same grouping again still reports success and triggers exactly one more refresh.
    EXPECT_TRUE(QCoro::waitFor(model->setBillingGrouping(true, "acme")));
    EXPECT_EQ(suite->calls(), callsBefore + 1);

    // Combined billing: only the draft without engagement of that customer.
    EXPECT_EQ(QCoro::waitFor(model->startCombinedBilling("ACME")), std::nullopt)
        << "acme has only a draft with an engagement";
    // The name matches case-insensitively, and beta's only draft, d2, has no engagement, so d2 is
    // returned.
    const auto combined = QCoro::waitFor(model->startCombinedBilling("Beta"));
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->id, "d2");

    BillingRuleRecord rule = BillingRuleStore(model->db()).rule("sarvo:core/org/beta");
    rule.paymentTermsDays = 30;
    const int beforeSave = suite->calls();
    // The rule is written before the call returns, while the refresh it starts runs on without
    // being awaited.
    model->saveBillingRule(rule);
    EXPECT_EQ(BillingRuleStore(model->db()).rule("sarvo:core/org/beta").paymentTermsDays, 30);
    suite->waitForRefreshCalls(beforeSave + 1);
    EXPECT_EQ(suite->calls(), beforeSave + 1) << "the refresh was started without waiting for it";
    // Overlapping refreshes coalesce, as shown earlier, so awaiting one more lets the started run
    // finish before teardown.
    QCoro::waitFor(model->refresh());
}

TEST_F(AppModelTest, BillingRulesLiveUnderTheLowerCaseKeyAndFailuresAreReportedInGerman) {
    // A rule an earlier sheet saved under the directory's spelling of the id is read,
    // moved to the key the drafts read, and found by the grouping switch as well.
    BillingRuleRecord saved = BillingRuleStore(model->db()).rule("sarvo:core/org/ACME");
    saved.exportFormat = "xrechnung";
    saved.paymentTermsDays = 45;
    BillingRuleStore(model->db()).save(saved);
    // Loading by the upper-case URN returns the record re-keyed to lower case and removes the
    // upper-case record.
    const auto loaded = model->loadBillingRule(QStringLiteral("sarvo:core/org/ACME"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->orgURN, "sarvo:core/org/acme");
    EXPECT_EQ(loaded->exportFormat, "xrechnung");
    EXPECT_EQ(loaded->paymentTermsDays, 45);
    EXPECT_EQ(BillingRuleStore(model->db()).rule("sarvo:core/org/ACME"),
              BillingRuleRecord::defaultRule("sarvo:core/org/ACME"))
        << "no second record under the other spelling";

    BillingRuleRecord edited = *loaded;
    // The sheet sends the upper-case spelling back, yet the save lands on the lower-case key.
    edited.orgURN = "sarvo:core/org/ACME";
    edited.vatId = "DE123456789";
    EXPECT_TRUE(model->saveBillingRule(edited));
    EXPECT_EQ(BillingRuleStore(model->db()).rule("sarvo:core/org/acme").vatId, "DE123456789");
    EXPECT_TRUE(QCoro::waitFor(model->setBillingGrouping(true, QStringLiteral("ACME"))));
    const BillingRuleRecord grouped = BillingRuleStore(model->db()).rule("sarvo:core/org/acme");
    EXPECT_EQ(grouped.grouping, "perClient");
    EXPECT_EQ(grouped.vatId, "DE123456789") << "the grouping switch kept the sheet's fields";
    // This lets the refresh started by the grouping switch finish before the table is altered
    // below.
    model->waitForBackgroundWork();

    // A failing write: false, German text, the stored rule unchanged.
    model->db().writer()->write([](sql::Connection& c) {
        // The trigger aborts every update on billing_rule. Its message reappears inside the
        // parentheses of the German error text.
        c.execute("CREATE TRIGGER no_rule_writes BEFORE UPDATE ON billing_rule "
                  "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    });
    edited.paymentTermsDays = 7;
    EXPECT_FALSE(model->saveBillingRule(edited));
    ASSERT_TRUE(model->lastError());
    EXPECT_EQ(model->lastError()->toStdString(),
              "Die Abrechnungsregeln konnten nicht gespeichert werden (disk I/O error).");
    EXPECT_EQ(BillingRuleStore(model->db()).rule("sarvo:core/org/acme").paymentTermsDays, 45);
    // Switching the grouping also updates the stored rule, so it fails on the same trigger and
    // reports false.
    EXPECT_FALSE(QCoro::waitFor(model->setBillingGrouping(false, QStringLiteral("acme"))));
    EXPECT_TRUE(model->lastError()->startsWith(QStringLiteral("Die Abrechnungsart konnte nicht umgestellt werden")));

    // A failing read: nothing, and the German reason.
    model->db().writer()->write([](sql::Connection& c) { c.execute("ALTER TABLE billing_rule RENAME TO gone"); });
    // After the table rename, reading the rule fails. The result is nullopt and lastError carries
    // the German reason.
    EXPECT_EQ(model->loadBillingRule(QStringLiteral("sarvo:core/org/acme")), std::nullopt);
    EXPECT_TRUE(model->lastError()->startsWith(QStringLiteral("Die Abrechnungsregeln konnten nicht gelesen werden")));
}

// Covers engagement titles, rounding taken from the time entries, and org name and URN helpers.
TEST_F(AppModelTest, Lookups) {
    {
        std::lock_guard lock(suite->mutex);
        suite->titles = {{"e1", "Relaunch"}};
        auto entry = [](std::string org, std::optional<int64_t> increment, std::optional<std::string> mode) {
            return TimeEntrySnapshot{
                .orgId = std::move(org), .roundingIncrementMinutes = increment, .roundingMode = std::move(mode)};
        };
        // For acme, (15, up) appears twice and (30, nearest) once. Entries without an increment do
        // not win despite appearing three times, and the single upper-case entry cannot change the
        // result either way.
        suite->entries = {entry("acme", 15, "up"),
                          entry("acme", 30, "nearest"),
                          entry("acme", 15, "up"),
                          entry("acme", std::nullopt, "down"),
                          entry("acme", std::nullopt, "down"),
                          entry("acme", std::nullopt, "down"),
                          entry("ACME", 5, "down"),
                          entry("beta", 6, std::nullopt)};
    }
    EXPECT_EQ(model->engagementTitle(std::nullopt), std::nullopt);
    // The lookup with an absent URN returned without calling engagementTitles at all.
    EXPECT_EQ(suite->titleReads, 0) << "an absent URN reads nothing";
    EXPECT_EQ(model->engagementTitle(QStringLiteral("sarvo:core/engagement/e1")), QStringLiteral("Relaunch"));
    EXPECT_EQ(model->engagementTitle(QStringLiteral("sarvo:core/engagement/e9")), std::nullopt);
    EXPECT_EQ(model->sourceRounding("acme"), (std::pair<int64_t, QString>{15, "up"}));
    // beta's entry has no rounding mode, and the result reports "up" in its place.
    EXPECT_EQ(model->sourceRounding("beta"), (std::pair<int64_t, QString>{6, "up"}));
    EXPECT_EQ(model->sourceRounding("gamma"), std::nullopt);
    {
        std::lock_guard lock(suite->mutex);
        suite->timeEntriesFailure = "unreadable";
    }
    // A failing read of time entries yields no rounding, so the earlier answer for acme is not
    // reused.
    EXPECT_EQ(model->sourceRounding("acme"), std::nullopt);

    // An unknown org falls back to the text after the URN prefix, and a string without the prefix
    // is returned unchanged.
    EXPECT_EQ(model->orgName("sarvo:core/org/unknown"), "unknown");
    EXPECT_EQ(model->orgName("plain"), "plain");
    // The URN is built from the lower-cased id.
    EXPECT_EQ(AppModel::orgURN("AbC"), "sarvo:core/org/abc");
}

TEST_F(AppModelTest, LineOperations) {
    scriptTwoDrafts();
    refresh();
    const int refreshes = suite->calls();
    // Returns an empty record when the id is no longer listed.
    auto draft = [this](const std::string& id) {
        for (const auto& d : model->drafts()) {
            if (d.id == id) {
                return d;
            }
        }
        return InvoiceRecord{};
    };

    // An edited automatic line becomes a user line; the draft carries the new totals.
    InvoiceLineRecord edited = model->linesByInvoice().at("d1").at(0);
    // With 90 minutes, the new net is 90 * 12000 / 60 = 18000 cents, the draft total checked
    // below.
    edited.unitPriceCents = 12000;
    QCoro::waitFor(model->saveLine(edited));
    EXPECT_EQ(model->linesByInvoice().at("d1").at(0).origin, "user");
    EXPECT_EQ(draft("d1").netCents, 18000);

    // Unchanged content and an unknown id: nothing written, no error, still re-read.
    QCoro::waitFor(model->saveLine(model->linesByInvoice().at("d1").at(0)));
    // A line whose id is not stored is not written and raises no error.
    InvoiceLineRecord ghost = edited;
    ghost.id = "ghost";
    QCoro::waitFor(model->saveLine(ghost));
    EXPECT_EQ(model->lastError(), std::nullopt);

    // The new user line comes second and defaults to 60 minutes.
    QCoro::waitFor(model->addUserLine("d1"));
    ASSERT_EQ(model->linesByInvoice().at("d1").size(), 2u);
    EXPECT_EQ(model->linesByInvoice().at("d1").at(1).quantityMinutes, 60);

    // Hiding the automatic line of d2 removes it from the list and from the totals.
    QCoro::waitFor(model->addUserLine("d2"));
    // Hiding l2 leaves only the user line just added, so the draft's net drops to 0.
    QCoro::waitFor(model->removeAutoLine("l2", "d2"));
    ASSERT_EQ(model->linesByInvoice().at("d2").size(), 1u);
    EXPECT_EQ(draft("d2").netCents, 0);

    // Deleting the last rows: the store deletes the draft; the model keeps it listed.
    const std::string userLine = model->linesByInvoice().at("d2").at(0).id;
    // l2 is deleted directly, so removing the user line afterwards leaves d2 with no rows at all.
    model->db().writer()->write([](sql::Connection& c) { InvoiceLineRecord::deleteOne(c, "l2"); });
    QCoro::waitFor(model->deleteUserLine(QString::fromStdString(userLine), "d2"));
    EXPECT_TRUE(model->linesByInvoice().at("d2").empty());
    EXPECT_FALSE(model->invoiceStore().fetch("d2"));
    EXPECT_EQ(draft("d2").id, "d2");

    // Loading an unknown id still creates an empty entry in the line map.
    QCoro::waitFor(model->loadLines("nothing"));
    EXPECT_TRUE(model->linesByInvoice().at("nothing").empty());
    const auto drafts = model->drafts();
    // Reloading an unknown draft leaves the draft list as it was.
    QCoro::waitFor(model->reloadDraft("nothing"));
    EXPECT_EQ(model->drafts(), drafts);
    // Line edits re-read lines and drafts, but none of them calls refreshDrafts.
    EXPECT_EQ(suite->calls(), refreshes) << "line edits never run the draft refresh";
}

TEST_F(AppModelTest, AnOlderLineReadLandingLastKeepsTheNewerLines) {
    // The first re-read is held after it read the lines until a second edit has been
    // written, re-read and shown; it then lands last with the older minutes.
    struct Hold {
        // Shared between the test thread and the model's read, which calls the hook.
        std::mutex mutex;
        std::condition_variable changed;
        int reads = 0;
        bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    // The fixture's model is dropped so a new one can be built with the afterLinesRead hook.
    model.reset();
    AppModelOptions held = options();
    // Only the first read after lines are fetched blocks until released; every later read passes
    // straight through.
    held.afterLinesRead = [hold](const std::string&) {
        std::unique_lock lock(hold->mutex);
        if (++hold->reads == 1) {
            hold->changed.wait(lock, [&] { return hold->released; });
        }
    };
    model = std::make_unique<AppModel>(held);
    scriptTwoDrafts();
    refresh();

    InvoiceLineRecord first = model->linesByInvoice().at("d1").at(0);
    first.quantityMinutes = 120;
    // Not awaited: its write completes and its re-read stops inside the hook holding 120 minutes.
    auto firstSave = model->saveLine(first);
    // The write runs, then the re-read starts from the event loop and is held.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(hold->mutex);
            return hold->reads == 1;
        },
        30000));
    InvoiceLineRecord second = first;
    second.quantityMinutes = 180;
    // The second save writes, re-reads and shows 180 minutes while the first read is still held.
    QCoro::waitFor(model->saveLine(second));
    ASSERT_EQ(model->linesByInvoice().at("d1").at(0).quantityMinutes, 180);
    {
        std::lock_guard lock(hold->mutex);
        hold->released = true;
    }
    hold->changed.notify_all();
    // Releasing the first read lets its older result arrive last. The model must keep showing 180.
    QCoro::waitFor(firstSave);

    EXPECT_EQ(model->linesByInvoice().at("d1").at(0).quantityMinutes, 180) << "the older read replaced newer lines";
    EXPECT_EQ(model->invoiceStore().fetchLines("d1").at(0).quantityMinutes, 180);
    // A later reload still takes over what is stored.
    model->db().writer()->write([](sql::Connection& c) {
        c.execute("UPDATE invoice_line SET quantity_minutes = 240 WHERE id = 'l1'");
    });
    // A fresh reload is not treated as stale and takes over the 240 written behind the model's
    // back.
    refresh();
    EXPECT_EQ(model->linesByInvoice().at("d1").at(0).quantityMinutes, 240);
}

TEST_F(AppModelTest, RefusedLineWriteChangesNothing) {
    insert(invoice("fin", "draft", "acme", std::nullopt, now - 5h), {line("fl", "fin", 1, "user", 60, 100)});
    // Lines are inserted while the invoice is a draft, then it is finalized, after which the store
    // refuses line changes.
    model->invoiceStore().transition("fin", InvoiceState::final, now);
    refresh();
    const auto lines = model->linesByInvoice();
    InvoiceLineRecord changed = lines.at("fin").at(0);
    changed.description = "geändert";
    QCoro::waitFor(model->saveLine(changed));
    ASSERT_TRUE(model->lastError());
    EXPECT_TRUE(model->lastError()->contains(QStringLiteral("immutable"))) << model->lastError()->toStdString();
    // The refused write leaves the listed lines exactly as before.
    EXPECT_EQ(model->linesByInvoice(), lines);
}

TEST_F(AppModelTest, ACancellationInvoiceCannotBeCancelled) {
    // Stored as drafts with their lines, then moved on: finished invoices take no lines.
    InvoiceRecord original = invoice("orig", "draft", "acme", std::nullopt, now - 48h);
    original.number = "RE-2026-001";
    InvoiceRecord storno = invoice("st", "draft", "acme", std::nullopt, now - 24h);
    storno.number = "RE-2026-002";
    storno.stornoOfInvoiceID = "orig";
    // The storno carries negative amounts and a line of -60 minutes, and points at orig.
    storno.netCents = -10000;
    storno.grossCents = -11900;
    insert(original, {line("ol", "orig", 1, "user", 60, 10000)});
    insert(storno, {line("sl", "st", 1, "user", -60, 10000)});
    // orig must become final before it can be canceled. The storno is then finalized at the same
    // time.
    model->invoiceStore().transition("orig", InvoiceState::final, now - 48h);
    model->invoiceStore().transition("orig", InvoiceState::canceled, now - 24h);
    model->invoiceStore().transition("st", InvoiceState::final, now - 24h);
    refresh();
    ASSERT_EQ(model->finishedInvoices().size(), 2u);

    QCoro::waitFor(model->cancelInvoice(QStringLiteral("st")));
    EXPECT_EQ(model->lastError(), QStringLiteral("Eine Stornorechnung kann nicht storniert werden."));
    EXPECT_EQ(model->invoiceStore().fetch("st")->state, "final");
    // Exactly the two inserted invoices exist, so no storno of the storno was created.
    const auto count = model->db().reader()->read(
        [](sql::Connection& connection) { return connection.fetchValue<int64_t>("SELECT COUNT(*) FROM invoice", {}); });
    EXPECT_EQ(count, std::optional<int64_t>(2)) << "no cancellation of the cancellation";
}

TEST_F(AppModelTest, UnopenableDatabaseRunsInMemoryWithBannerAndRefusals) {
    model.reset();
    // A file where the data folder should be: no folder can be made, even as root.
    const QString dataHome = dir.filePath("xdg-data");
    QDir().mkpath(dataHome);
    // A regular file sits where the ledra folder should be, so the data folder cannot be created.
    std::ofstream(dir.filePath("xdg-data/ledra").toStdString()) << "not a folder";
    // The environment is restored right after construction, so only the constructor reads the
    // changed data home.
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    AppModelOptions opts = options();
    // Without an explicit file, the model derives its database path from the data home, as the
    // notice check below shows.
    opts.databaseFile.reset();
    model = std::make_unique<AppModel>(opts);
    qputenv("XDG_DATA_HOME", oldDataHome);

    ASSERT_TRUE(model->isDatabaseTemporary());
    const QString notice = *model->temporaryDatabaseNotice();
    EXPECT_TRUE(notice.contains(dataHome + "/ledra/ledra.sqlite")) << notice.toStdString();
    EXPECT_EQ(model->lastError(), notice);
    // A temporary database also reports a refusal to persist.
    EXPECT_TRUE(model->persistenceRefusal());

    // The webhook exists, but the model sends no webhook from an in-memory database.
    WebhookStore(model->db().writer(), model->db().writer())
        .save(WebhookConfig{.id = "h",
                            .name = "h",
                            .url = "https://hooks.example.com/x",
                            .events = "invoice_drafted",
                            .createdAt = now,
                            .updatedAt = now});
    scriptTwoDrafts();
    refresh();
    EXPECT_EQ(model->drafts().size(), 2u) << "the in-memory database works";
    // lastError still holds the notice after a successful refresh.
    EXPECT_EQ(model->lastError(), notice) << "a refresh keeps the notice";
    EXPECT_TRUE(transport.take().empty()) << "no webhooks from a database that vanishes at exit";
}

// A database file that is damaged, no database or not readable is named in German in
// the banner, without SQLite's English text or any SQL.
TEST_F(AppModelTest, AnUnusableDatabaseFileIsNamedInGermanWithoutSQL) {
    namespace fs = std::filesystem;
    // Each case builds its file here and opens a fresh model on it.
    const fs::path folder = fs::path(dir.filePath("broken").toStdString());
    fs::create_directories(folder);
    struct Case {
        std::string name;
        std::function<fs::path()> make;
        QString cause;
    };
    const std::vector<Case> cases = {
        {"damaged",
         [&] {
             // A real database whose first page is overwritten behind the file header.
             const fs::path file = folder / "damaged.sqlite";
             // A valid database is created first, then bytes from offset 100 onward are
             // overwritten with 0xff.
             AppDatabase::makeOnDisk(file);
             std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
             bytes.seekp(100);
             bytes << std::string(300, '\xff');
             // The side files are removed so that only the damaged main file takes part in
             // opening.
             fs::remove(fs::path(file.string() + "-wal"));
             fs::remove(fs::path(file.string() + "-shm"));
             return file;
         },
         QStringLiteral("(sie ist beschädigt)")},
        {"not a database",
         [&] {
             const fs::path file = folder / "text.sqlite";
             // Plain text of one page length, with no database header.
             std::ofstream(file) << std::string(4096, 'x');
             return file;
         },
         QStringLiteral("(die Datei ist keine Datenbank)")},
        {"not readable",
         [&] {
             // A folder where the file belongs cannot be read as a file, even as root.
             const fs::path file = folder / "folder.sqlite";
             // A directory at the file's path cannot be read as a file.
             fs::create_directories(file);
             return file;
         },
         QStringLiteral("(sie ist nicht lesbar)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        AppModelOptions opts = options();
        opts.databaseFile = c.make();
        model = std::make_unique<AppModel>(opts);
        // Each unusable file must fall back to a temporary database with a notice naming the path
        // and the German cause.
        ASSERT_TRUE(model->isDatabaseTemporary());
        const QString notice = *model->temporaryDatabaseNotice();
        EXPECT_TRUE(notice.startsWith(QStringLiteral("Die Datenbank unter „%1“ konnte nicht geöffnet werden %2. ")
                                          .arg(QString::fromStdString(opts.databaseFile->string()), c.cause)))
            << notice.toStdString();
        // None of these English or SQL words may leak into the notice.
        for (const char* english : {"SQLite", "error", "SELECT", "PRAGMA", "CREATE", "malformed", "not a database"})
            EXPECT_FALSE(notice.contains(QLatin1String(english))) << notice.toStdString();
    }
}

namespace {
struct CountingFollower final : GraphFollower {
    // Static counters are shared by all instances; alive counts live followers and started counts
    // calls to start().
    static inline std::atomic<int> alive{0};
    static inline std::atomic<int> started{0};
    CountingFollower() { ++alive; }
    ~CountingFollower() override { --alive; }
    void start() override { ++started; }
};
} // namespace

TEST_F(AppModelTest, StartRunsOnceAndReleaseStopsTheFollower) {
    std::function<void()> changed;
    AppModelOptions opts = options();
    // The callback is kept so the test can report a graph change itself, from any thread.
    opts.makeFollower = [&changed](std::function<void()> onChanged) {
        changed = std::move(onChanged);
        return std::make_unique<CountingFollower>();
    };
    model = std::make_unique<AppModel>(opts);
    model->start();
    QCoro::waitFor(model->refresh());
    const int afterFirstStart = suite->calls();
    model->start(); // a further window: no second follower, reconciliation or refresh
    EXPECT_TRUE(model->hasStarted());
    EXPECT_EQ(CountingFollower::alive, 1);
    EXPECT_EQ(CountingFollower::started, 1);
    // Runs any queued events, so a refresh the second start might have queued would have run
    // before the count check.
    QCoreApplication::processEvents();
    model->waitForBackgroundWork();
    EXPECT_EQ(suite->calls(), afterFirstStart) << "the second start refreshes nothing";

    // A graph change from the follower's thread starts a refresh on the GUI thread.
    const int before = suite->calls();
    // The change is reported from a foreign thread; the refresh arrives through the event loop,
    // which qWaitFor keeps running.
    std::thread([&changed] { changed(); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return suite->calls() > before; }, 5000));
    QCoro::waitFor(model->refresh());

    model.reset();
    // Destroying the model also destroys its follower.
    EXPECT_EQ(CountingFollower::alive, 0);
    const int afterRelease = suite->calls();
    // Calling the kept callback after the model is gone starts no refresh.
    std::thread([&changed] { changed(); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(suite->calls(), afterRelease) << "a change after release does nothing";
}
