// The screens over a model on a real suite container (written by the suite fixture)
// and a temporary invoice database; finished invoices are stored directly.
#pragma once

#include "Support/SuiteFixture.h"
#include "Support/WidgetTestSupport.h"

#include "LedraModel/AppModel.h"
#include "Platform/Calendar.h"
#include "Platform/Sql.h"
#include "Storage/InvoiceStore.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace ledra::test {

using ledra::testing::FixtureTimeEntry;
using ledra::testing::SuiteFixtureBuilder;

inline const Calendar& berlin() {
    static const Calendar calendar = Calendar::berlin();
    return calendar;
}

// The widgets that Tab reaches in a shown window, once round the chain from its first stop.
inline std::vector<QWidget*> tabStops(QWidget& window) {
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    std::vector<QWidget*> stops;
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
    for (int i = 0; i < 200 && QApplication::focusWidget(); ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (!stops.empty() && focused == stops.front()) break;
        stops.push_back(focused);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return stops;
}

// The suite integration on the fixture container, whose draft refresh can be held
// back (unbilled time without drafts yet).
class GatedSuite final : public app::SuiteAccess {
public:
    std::shared_ptr<const app::SuiteAccess> real = app::makeSarvoSuiteAccess();
    std::atomic<bool> draftsAllowed = true;

    std::vector<OrgOption> organizations() const override { return real->organizations(); }
    std::vector<EngagementOption> engagements(bool activeOnly) const override { return real->engagements(activeOnly); }
    std::map<std::string, std::string> engagementTitles() const override { return real->engagementTitles(); }
    TimeEntryQueryResult timeEntries() const override { return real->timeEntries(); }
    void refreshDrafts(const AppDatabase& db, std::stop_token stop) const override {
        if (draftsAllowed) real->refreshDrafts(db, stop);
    }
};

class ScreenTest : public ledra::testing::SuiteContainerTest {
protected:
    SuiteFixtureBuilder suite;
    std::shared_ptr<GatedSuite> gate = std::make_shared<GatedSuite>();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(berlin().date(2026, 3, 20, 12, 0));
    std::unique_ptr<app::AppModel> model;

    void TearDown() override {
        if (model) model->waitForBackgroundWork();
        model.reset();
        SuiteContainerTest::TearDown();
    }

    // Writes the container and opens the model on it (no refresh yet).
    void makeModel() {
        suite.write();
        model = std::make_unique<app::AppModel>(app::AppModelOptions{
            .settingsFile = QString::fromStdString((folder.path() / "ledra.ini").string()),
            .suiteSettingsFile = QString::fromStdString((folder.path() / "sarvo.ini").string()),
            .databaseFile = folder.path() / "data" / "ledra.sqlite",
            .suite = gate,
            .clock = clock,
        });
    }

    void refresh() {
        QCoro::waitFor(model->refresh());
        model->waitForBackgroundWork();
    }

    static TimePoint day(int y, int m, int d, int h = 10) { return berlin().date(y, m, d, h); }

    // A finished invoice of a customer: stored as a draft, then moved to its state.
    InvoiceRecord storeFinished(const std::string& id, const std::string& state, const std::string& org,
                                int64_t grossCents, TimePoint issue, std::optional<TimePoint> due,
                                std::optional<TimePoint> paid = std::nullopt, std::string currency = "EUR",
                                std::optional<std::string> stornoOf = std::nullopt) {
        InvoiceRecord r;
        r.id = id;
        r.state = "draft";
        r.orgURN = "sarvo:core/org/" + org;
        r.currencyCode = currency;
        r.stornoOfInvoiceID = stornoOf;
        r.netCents = grossCents * 100 / 119;
        r.grossCents = grossCents;
        r.createdAt = issue;
        const InvoiceStore store = model->invoiceStore();
        store.save(r);
        r.state = state;
        r.number = "RE-" + id;
        r.issueDate = issue;
        r.dueDate = due;
        r.paidAt = paid;
        store.save(r);
        return r;
    }
};

} // namespace ledra::test
