// The invoice list screen over invoices stored in a temporary invoice database.
#include "Support/WidgetTestSupport.h"

#include "Invoices/FilterChip.h"
#include "Invoices/InvoiceDetailSheet.h"
#include "Invoices/InvoiceRow.h"
#include "Invoices/InvoicesView.h"
#include "Invoices/MiniStat.h"
#include "Invoicing/InvoiceState.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "Platform/Calendar.h"
#include "Platform/Files.h"
#include "Platform/Sql.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceStore.h"
#include "Widgets/BrandButton.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/Theme.h"

#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

using namespace ledra;
using namespace std::chrono_literals;

namespace {

// Every date in these tests comes from this one calendar, so the fixed clock and the stored issue,
// due and paid dates agree on days and months.
const Calendar berlin = Calendar::berlin();

// Reduces the listed invoices to their ids in list order, so one EXPECT_EQ checks both which
// invoices are listed and their order.
std::vector<std::string> ids(const std::vector<InvoiceRecord>& invoices) {
    std::vector<std::string> result;
    for (const InvoiceRecord& invoice : invoices)
        result.push_back(invoice.id);
    return result;
}

// The suite: three customers, no time entries; a refresh writes nothing or fails.
class StaticSuite final : public app::SuiteAccess {
public:
    // Guards the customer list and the failure text that the overrides read. It is mutable so the
    // const overrides can lock it.
    mutable std::mutex mutex;
    std::vector<OrgOption> orgs;
    // While set, every refreshDrafts call throws a runtime_error with this text, so the model's
    // refresh fails with it. Reset it to let refreshes succeed again.
    std::optional<std::string> refreshFailure;
    // Counts every refreshDrafts call, failed ones included, because it is incremented before the
    // lock and the throw. It is atomic so a test can poll it while a refresh runs.
    mutable std::atomic<int> refreshCalls = 0;

    // Hands out a copy taken under the lock, so callers never hold a reference into the vector the
    // test may change.
    std::vector<OrgOption> organizations() const override {
        std::lock_guard lock(mutex);
        return orgs;
    }
    // No engagements, titles or time entries, so a draft refresh has nothing to bill and the
    // invoices a test stores are the only ones the model sees.
    std::vector<EngagementOption> engagements(bool) const override { return {}; }
    std::map<std::string, std::string> engagementTitles() const override { return {}; }
    TimeEntryQueryResult timeEntries() const override { return {}; }
    // Writes nothing to the database. It only counts the call and, when a failure is set, throws
    // so that the model's refresh reports that message.
    void refreshDrafts(const AppDatabase&, std::stop_token) const override {
        ++refreshCalls;
        std::lock_guard lock(mutex);
        if (refreshFailure) throw std::runtime_error(*refreshFailure);
    }
    // Appends a customer. The id is what invoice() puts after the "sarvo:core/org/" prefix, which
    // is how stored invoices are matched to these names.
    void addOrg(std::string id, std::string name) {
        OrgOption org;
        org.id = std::move(id);
        org.name = std::move(name);
        orgs.push_back(std::move(org));
    }
};

// Each test gets a fresh temporary folder, suite and model, with the clock fixed at noon on 20
// March 2026 in Berlin. The model must be built in SetUp after the customers are added.
class InvoicesViewTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::shared_ptr<StaticSuite> suite = std::make_shared<StaticSuite>();
    // Overdue days and the year's figures are measured from this instant. For example, s2, due 19
    // March, is one day overdue, and s1, due 1 March, is 19 days overdue.
    std::shared_ptr<FixedClock> clockPtr = std::make_shared<FixedClock>(berlin.date(2026, 3, 20, 12, 0));
    FixedClock& clock = *clockPtr;
    std::unique_ptr<app::AppModel> model;
    // Starts as an in-memory store only so the member can be constructed. SetUp replaces it with
    // the model's own store.
    InvoiceStore store{AppDatabase::makeInMemory()};

    // The three customers are added before the model is built, so its first refresh already knows
    // their names.
    void SetUp() override {
        suite->addOrg("acme", "Acme GmbH");
        suite->addOrg("nordlicht", "Nordlicht AG");
        suite->addOrg("zeta", "Zeta KG");
        app::AppModelOptions options;
        // Settings and database live in the temporary folder, so no test sees another's data.
        options.settingsFile = folder.filePath(QStringLiteral("ledra.ini"));
        options.suiteSettingsFile = folder.filePath(QStringLiteral("suite.ini"));
        options.databaseFile = std::filesystem::path(folder.filePath(QStringLiteral("ledra.sqlite")).toStdString());
        options.suite = suite;
        options.clock = clockPtr;
        model = std::make_unique<app::AppModel>(std::move(options));
        // From here on, every save and insert through store lands in the database the model reads
        // when it refreshes.
        store = model->invoiceStore();
    }

    // Blocks until the model's refresh coroutine has finished, so the assertions that follow see
    // what the model has published.
    void refresh() { QCoro::waitFor(model->refresh()); }

    // Builds a record without saving it. Callers either save it as a draft or pass it to
    // storeFinished.
    InvoiceRecord invoice(std::string id, std::string state, std::string org, int64_t grossCents, TimePoint created) {
        InvoiceRecord r;
        r.id = std::move(id);
        r.state = std::move(state);
        r.orgURN = "sarvo:core/org/" + org;
        r.currencyCode = "EUR";
        // Backs the net out of a gross that includes 19 % tax, using integer division. For
        // example, 119000 gross gives 100000 net, and 107100 gives 90000. Amounts that do not
        // divide evenly are truncated.
        r.netCents = grossCents * 100 / 119;
        r.grossCents = grossCents;
        r.createdAt = created;
        return r;
    }

    // Builds one line at 9500 cents per hour. The optional JSON array lists the source meeting
    // URNs that the row's provenance chips count.
    InvoiceLineRecord line(std::string id, std::string invoiceID, int64_t minutes,
                           std::optional<std::string> meetings = std::nullopt) {
        InvoiceLineRecord l;
        l.id = std::move(id);
        l.invoiceID = std::move(invoiceID);
        l.position = 1;
        l.origin = "auto";
        l.title = "Beratung";
        l.quantityMinutes = minutes;
        l.unit = "hours";
        l.unitPriceCents = 9500;
        l.taxTreatment = "standard19";
        // Net from minutes at the hourly price: 540 minutes gives 540 * 9500 / 60 = 85500 cents.
        l.netCents = minutes * 9500 / 60;
        l.sourceMeetingURNsJSON = std::move(meetings);
        return l;
    }

    // Inserts the line directly through the database writer, outside store.save. storeFinished
    // saves the invoice as a draft before calling this, so the line has an invoice to belong to.
    void insertLine(const InvoiceLineRecord& l) {
        store.db().writer()->write([&](sql::Connection& conn) { l.insert(conn); });
    }

    // A finished invoice: stored as a draft first (so its lines can be added), then in its state.
    void storeFinished(InvoiceRecord r, const std::string& number, TimePoint issue, std::optional<TimePoint> due,
                       std::vector<InvoiceLineRecord> lines = {}) {
        // Keeps the wanted state aside. The record is saved first as a draft, then the lines are
        // added, then it is saved again in its real state with number and dates.
        const std::string state = r.state;
        r.state = "draft";
        store.save(r);
        for (const auto& l : lines)
            insertLine(l);
        r.state = state;
        r.number = number;
        r.issueDate = issue;
        r.dueDate = due;
        // Paid invoices are paid 20 days after issue. For example, p1, issued 10 Jan., shows
        // "bezahlt 30. Jan.", and p2, issued 28 Nov., shows "bezahlt 18. Dez.".
        if (state == "paid") r.paidAt = issue + 24h * 20;
        store.save(r);
    }

    // Ten mixed invoices of three customers.
    void storeTenInvoices() {
        // Dates at 10:00 unless an hour is given.
        const auto d = [](int y, int m, int day, int h = 10) { return berlin.date(y, m, day, h); };
        // d1 gets 540 minutes and two meeting URNs, which the rows test reads back as "9 h aus
        // Vamo" and "2 brena-Recaps".
        auto d1 = invoice("d1", "draft", "acme", 107100, d(2026, 3, 19));
        store.save(d1);
        insertLine(line("l1", "d1", 540, R"(["sarvo:brena/meeting/m1","sarvo:brena/meeting/m2"])"));
        store.save(invoice("d2", "draft", "nordlicht", 47600, d(2026, 3, 10)));
        // f1 and f2 are due in April, so they are open but not overdue. s1 and s2 fall due before
        // the clock's 20 March, so they are overdue.
        storeFinished(invoice("f1", "final", "acme", 119000, d(2026, 3, 2)), "RE-2026-005", d(2026, 3, 2),
                      d(2026, 4, 2), {line("l2", "f1", 600)});
        storeFinished(invoice("s1", "sent", "nordlicht", 238000, d(2026, 2, 1)), "RE-2026-003", d(2026, 2, 1),
                      d(2026, 3, 1));
        storeFinished(invoice("s2", "sent", "zeta", 59500, d(2026, 2, 15)), "RE-2026-004", d(2026, 2, 15),
                      d(2026, 3, 19));
        storeFinished(invoice("p1", "paid", "acme", 100000, d(2026, 1, 10)), "RE-2026-001", d(2026, 1, 10),
                      d(2026, 1, 24));
        // p2 is issued and paid in 2025, so it is listed under "Bezahlt" but does not count
        // towards this year's paid figure.
        storeFinished(invoice("p2", "paid", "zeta", 35700, d(2025, 11, 28)), "RE-2025-012", d(2025, 11, 28),
                      d(2025, 12, 12));
        storeFinished(invoice("c1", "canceled", "nordlicht", 50000, d(2026, 1, 20)), "RE-2026-002", d(2026, 1, 20),
                      d(2026, 2, 3));
        // A storno of c1 with a negative gross. Although it is in the final state, it is listed
        // only under "Storniert", not under the open filter.
        auto st1 = invoice("st1", "final", "nordlicht", -50000, d(2026, 3, 3));
        st1.stornoOfInvoiceID = "c1";
        storeFinished(st1, "RE-2026-006", d(2026, 3, 3), d(2026, 3, 3));
        storeFinished(invoice("f2", "final", "acme", 83300, d(2026, 3, 18)), "RE-2026-008", d(2026, 3, 18),
                      d(2026, 4, 1));
    }

    // Refreshes before the view exists, so the view is built from already published lists. It then
    // waits until the window is exposed, so geometry and pixel grabs are real.
    std::unique_ptr<InvoicesView> showView() {
        refresh();
        auto view = std::make_unique<InvoicesView>(*model, &clock);
        view->resize(1040, 760);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // Label, value and sub text of the i-th figure, in that order, as one list to compare.
    static QStringList figureTexts(const InvoicesView& view, size_t i) {
        const auto& fields = view.figures()[i]->fields();
        return {fields.label, fields.value, fields.sub};
    }
};

} // namespace

TEST_F(InvoicesViewTest, EachFilterListsItsInvoicesInItsOrder) {
    storeTenInvoices();
    auto view = showView();
    test::saveScreenshot(*view, QStringLiteral("InvoicesView"));

    const std::vector<std::pair<InvoiceFilter, std::vector<std::string>>> expected = {
        // Overdue first (newest issue first), other open ones, drafts (by creation), paid.
        {InvoiceFilter::all, {"s2", "s1", "f2", "f1", "d1", "d2", "p1", "p2"}},
        {InvoiceFilter::drafts, {"d1", "d2"}},
        {InvoiceFilter::open, {"f2", "f1", "s2", "s1"}},
        {InvoiceFilter::paid, {"p1", "p2"}},
        {InvoiceFilter::canceled, {"st1", "c1"}},
    };
    // Chip i must select the i-th filter, list exactly those ids in that order, switch on only
    // itself, and give the list widget one row per invoice. Under "Alle" the canceled invoice and
    // its storno are left out, so 8 of the 10 show.
    for (size_t i = 0; i < expected.size(); ++i) {
        QTest::mouseClick(view->chips()[i], Qt::LeftButton);
        EXPECT_EQ(view->filter(), expected[i].first);
        EXPECT_EQ(ids(view->listedInvoices()), expected[i].second)
            << invoiceFilterLabel(expected[i].first).toStdString();
        for (size_t c = 0; c < view->chips().size(); ++c)
            EXPECT_EQ(view->chips()[c]->isOn(), c == i);
        EXPECT_EQ(view->list()->model()->rowCount(), static_cast<int>(expected[i].second.size()));
    }
    EXPECT_EQ(view->chips()[0]->text(), QStringLiteral("Alle"));
    EXPECT_EQ(view->chips()[1]->text(), QStringLiteral("Entwürfe"));
    EXPECT_EQ(view->chips()[4]->text(), QStringLiteral("Storniert"));
}

TEST_F(InvoicesViewTest, EachFilterStartsAtTheTopOfItsList) {
    for (int i = 0; i < 30; ++i) {
        // Sixty finished invoices (30 paid, 30 sent), which is more rows than fit in the
        // 760-pixel-high view.
        const TimePoint issued = berlin.date(2025, 1 + i % 12, 1 + i);
        storeFinished(invoice("p" + std::to_string(i), "paid", "acme", 10000 + i, issued),
                      "RE-2025-" + std::to_string(100 + i), issued, issued + 24h * 14);
        storeFinished(invoice("s" + std::to_string(i), "sent", "zeta", 20000 + i, issued),
                      "RE-2025-" + std::to_string(200 + i), issued, issued + 24h * 14);
    }
    auto view = showView();
    QScrollBar* scroll = view->list()->verticalScrollBar();
    // Clicking the chip that is already on must not matter here. What counts is that the paid list
    // is long enough to scroll.
    QTest::mouseClick(view->chips()[3], Qt::LeftButton); // "Bezahlt"
    QCoreApplication::processEvents();
    ASSERT_GT(scroll->maximum(), 0) << "the list is longer than the screen";
    // The list is scrolled to its end before the refresh, so keeping the position means staying at
    // the maximum.
    scroll->setValue(scroll->maximum());
    // A refresh keeps the place in the list.
    refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->value(), scroll->maximum());

    // Each chip click must reset the list to its first row. Between clicks the list is scrolled to
    // the middle, so every click starts from a scrolled position, the last one included.
    for (const size_t chip : {size_t(0), size_t(2), size_t(3)}) {
        SCOPED_TRACE(invoiceFilterLabel(allInvoiceFilters[chip]).toStdString());
        QTest::mouseClick(view->chips()[chip], Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(scroll->value(), 0);
        // The row under a point just inside the viewport's top left is row 0, so the first row is
        // really drawn at the top and not only claimed by the bar.
        EXPECT_EQ(view->list()->indexAt(QPoint(4, 4)).row(), 0);
        scroll->setValue(scroll->maximum() / 2);
    }
}

// After every filter change, from the top or the end of the last list, the scroll bar
// matches the rows shown: its value is how far the first row is scrolled out of view,
// and it ends where the last row does; scrolled to the end, it stays at the end.
TEST_F(InvoicesViewTest, AfterEveryFilterChangeTheScrollBarMatchesTheRowsShown) {
    // Forty paid invoices for acme and 25 drafts for zeta, so "Alle", "Entwürfe" and "Bezahlt" all
    // have lists of different lengths that are longer than the screen.
    for (int i = 0; i < 40; ++i) {
        const TimePoint issued = berlin.date(2025, 1 + i % 12, 1 + i % 28);
        storeFinished(invoice("p" + std::to_string(i), "paid", "acme", 10000 + i, issued),
                      "RE-2025-" + std::to_string(100 + i), issued, issued + 24h * 14);
        if (i < 25) store.save(invoice("d" + std::to_string(i), "draft", "zeta", 20000 + i, issued));
    }
    auto view = showView();
    QListView* list = view->list();
    QScrollBar* scroll = list->verticalScrollBar();
    // Where the bar says the list stands, read before anything asks the list to lay out.
    const auto barMatchesRows = [&](const char* when) {
        SCOPED_TRACE(when);
        // Value and maximum are read first, because visualRect may make the list lay out and move
        // the bar, which the next two checks would catch.
        const int value = scroll->value();
        const int maximum = scroll->maximum();
        const int rows = list->model()->rowCount();
        ASSERT_GT(rows, 0);
        const QRect first = list->visualRect(list->model()->index(0, 0));
        const QRect last = list->visualRect(list->model()->index(rows - 1, 0));
        EXPECT_EQ(scroll->value(), value) << "laying out moved the bar";
        EXPECT_EQ(scroll->maximum(), maximum) << "laying out changed the bar's range";
        EXPECT_EQ(first.top(), -value) << "the bar's value is how far the first row is out of view";
        // With total row height H and viewport height h, the maximum is H - h, and the last row
        // ends at H - value. For example, at value 0 the last row's bottom + 1 equals H, which is
        // maximum + h.
        EXPECT_EQ(last.bottom() + 1 + value, maximum + list->viewport()->height())
            << "the bar's range ends with the last row";
    };
    for (const bool fromTheEnd : {false, true}) {
        // The order mixes the transitions "Alle"→"Entwürfe"→"Bezahlt"→"Alle"→"Bezahlt"→"Entwürfe".
        // Each is run once from the top and once with the list at its end before the change.
        for (size_t chip : {size_t(0), size_t(1), size_t(3), size_t(0), size_t(3), size_t(1)}) {
            SCOPED_TRACE(std::string(fromTheEnd ? "from the end to " : "from the top to ") +
                         invoiceFilterLabel(allInvoiceFilters[chip]).toStdString());
            if (fromTheEnd) {
                QTest::keyClick(list, Qt::Key_End);
                QCoreApplication::processEvents();
                barMatchesRows("at the end before the change");
            }
            QTest::mouseClick(view->chips()[chip], Qt::LeftButton);
            // Checked before any events run, so the view must leave the bar consistent within the
            // click itself, not only after a deferred layout.
            barMatchesRows("right after the change");
            QCoreApplication::processEvents();
            barMatchesRows("after the events");
            EXPECT_EQ(scroll->value(), 0) << "each list starts at its first row";
            ASSERT_GT(scroll->maximum(), 0) << "longer than the screen";
            // Scrolling to the end after the change must stick once events are processed.
            scroll->setValue(scroll->maximum());
            QCoreApplication::processEvents();
            barMatchesRows("scrolled to the end");
            EXPECT_EQ(scroll->value(), scroll->maximum());
        }
    }
}

// Twelve months of invoices: deep in the list the scroll bar shows where it stands, and
// the rows stay clear of it.
TEST_F(InvoicesViewTest, ALongListShowsItsScrollBar) {
    // All 1038 rows are written in one write through the writer with insert, outside store.save.
    // Every third one is sent and, dated in 2025, overdue by the clock's date.
    store.db().writer()->write([&](sql::Connection& connection) {
        for (int i = 0; i < 1038; ++i) {
            const TimePoint issued = berlin.date(2025, 1 + i % 12, 1 + i % 28);
            InvoiceRecord r = invoice("x" + std::to_string(i), i % 3 == 0 ? "sent" : "paid", "acme", 10000 + i, issued);
            r.number = "RE-2025-" + std::to_string(1000 + i);
            r.issueDate = issued;
            r.dueDate = issued + 24h * 14;
            if (r.state == "paid") r.paidAt = issued + 24h * 10;
            r.insert(connection);
        }
    });
    auto view = showView();
    ASSERT_EQ(view->list()->model()->rowCount(), 1038);
    QScrollBar* scroll = view->list()->verticalScrollBar();
    // Two thirds of the way down, deep in the list.
    scroll->setValue(scroll->maximum() * 2 / 3);
    QCoreApplication::processEvents();
    EXPECT_TRUE(scroll->isVisible());
    // The bar's rectangle in the list's own coordinates, so it can be compared with the list's
    // rect and viewport.
    const QRect bar(scroll->mapTo(view->list(), QPoint(0, 0)), scroll->size());
    EXPECT_GT(bar.width(), 0);
    EXPECT_TRUE(view->list()->rect().contains(bar)) << "on screen, inside the list";
    // The viewport ends at or before the bar's left edge, so no row is painted under the bar.
    EXPECT_LE(view->list()->viewport()->geometry().right(), bar.left()) << "the rows end where the bar begins";
    test::saveScreenshot(*view, QStringLiteral("InvoicesView-long"));
}

// "überfällig · 363 Tage" is drawn whole: the red text on the row is as wide as the
// text is (a box narrower than the text would cut it at its start, "berfällig …").
TEST_F(InvoicesViewTest, ALongDueTextIsDrawnWhole) {
    const TimePoint issued = berlin.date(2025, 3, 8, 10);
    // Due 22 March 2025 at noon, and the clock stands at noon on 20 March 2026, which makes it 363
    // days overdue.
    storeFinished(invoice("late", "sent", "acme", 11900, issued), "RE-2025-001", issued, berlin.date(2025, 3, 22, 12));
    auto view = showView();
    const QModelIndex index = view->list()->model()->index(0, 0);
    const QString due = QStringLiteral("überfällig · 363 Tage");
    // The row must carry that text before its pixels are measured, or a missing text would look
    // like a cut one.
    ASSERT_TRUE(index.data(Qt::AccessibleTextRole).toString().endsWith(due));

    const QImage row = view->list()->viewport()->grab(view->list()->visualRect(index)).toImage();
    // The bounding box of the red pixels starts inverted, so the first hit sets all four sides and
    // no hit leaves right at -1.
    int left = row.width(), right = -1, top = row.height(), bottom = -1;
    for (int y = 0; y < row.height(); ++y) {
        for (int x = 0; x < row.width(); ++x) {
            const QColor c = row.pixelColor(x, y);
            // The red of the text and its blends with the background (not the amber badge).
            if (c.red() - c.green() > 40 && std::abs(c.green() - c.blue()) < 30) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, 0) << "no red text on the row";
    const QFontMetricsF metrics(textFont(12));
    // Image pixels are divided by the device pixel ratio to compare them with the font metrics in
    // logical units. The width may fall up to 3 units short of the text's advance.
    const qreal scale = row.devicePixelRatio();
    EXPECT_GE((right - left + 1) / scale, metrics.horizontalAdvance(due) - 3) << "the start of the text is cut";
    // The umlaut's dots stand above the letters' x-height: the ink is as tall as "ü" is.
    EXPECT_GE((bottom - top + 1) / scale, metrics.tightBoundingRect(QStringLiteral("ü")).height() - 1);
    test::saveScreenshot(*view, QStringLiteral("InvoicesView-overdue"));
}

TEST_F(InvoicesViewTest, FiguresMonthSummaryAndSubtitle) {
    storeTenInvoices();
    auto view = showView();
    // Open is f1 + s1 + s2 + f2 = 1190 + 2380 + 595 + 833 = 4998 €. Overdue is s1 + s2 = 2975 €,
    // which are the two due before 20 March.
    EXPECT_EQ(figureTexts(*view, 0), (QStringList{"Offen", "4.998,00\u00A0€", "4 Rechnungen"}));
    EXPECT_EQ(figureTexts(*view, 1), (QStringList{"Überfällig", "2.975,00\u00A0€", "2 Rechnungen"}));
    // Only p1 is paid in 2026, so the year's paid figure is 1000 €. This figure alone is marked as
    // earned.
    EXPECT_EQ(figureTexts(*view, 2), (QStringList{"Ledra dieses Jahr", "1.000,00\u00A0€", "Bezahlt"}));
    EXPECT_TRUE(view->figures()[2]->fields().earned);
    EXPECT_FALSE(view->figures()[0]->fields().earned);
    // Month names in text order, the year playing no part; the drafts have no issue date.
    EXPECT_EQ(view->monthSummaryText(), QStringLiteral("Februar – Januar – März – November"));
    // The subtitle starts with the clock's year. Zeta KG has invoices too but is not named here.
    EXPECT_EQ(view->subtitleText(), QStringLiteral("2026 · Acme GmbH, Nordlicht AG"));
}

TEST_F(InvoicesViewTest, EmptyModelShowsZeroFiguresAndNoInvoicesUnderEveryFilter) {
    // No customers at all before the first refresh, and no invoices stored.
    suite->orgs.clear();
    auto view = showView();
    test::saveScreenshot(*view, QStringLiteral("InvoicesView-empty"));
    EXPECT_EQ(figureTexts(*view, 0), (QStringList{"Offen", "0,00\u00A0€", "Keine"}));
    EXPECT_EQ(figureTexts(*view, 1), (QStringList{"Überfällig", "0,00\u00A0€", "Keine"}));
    EXPECT_EQ(figureTexts(*view, 2), (QStringList{"Ledra dieses Jahr", "0,00\u00A0€", "Bezahlt"}));
    EXPECT_EQ(view->monthSummaryText(), QStringLiteral("Alle"));
    EXPECT_EQ(view->subtitleText(), QStringLiteral("2026"));
    // Every filter, the last being "Storniert", shows the empty text instead of rows.
    for (FilterChip* chip : view->chips()) {
        QTest::mouseClick(chip, Qt::LeftButton);
        EXPECT_TRUE(view->showsEmptyText()) << chip->text().toStdString();
    }
    // One customer, one open invoice: the screen follows the model's refresh.
    suite->addOrg("acme", "Acme GmbH");
    // An open invoice with no due date. It is counted in the open figure with the singular "1
    // Rechnung".
    storeFinished(invoice("f1", "final", "acme", 11900, berlin.date(2026, 3, 1)), "RE-2026-001",
                  berlin.date(2026, 3, 1), std::nullopt);
    refresh();
    EXPECT_EQ(view->subtitleText(), QStringLiteral("2026 · Acme GmbH"));
    EXPECT_EQ(figureTexts(*view, 0).at(2), QStringLiteral("1 Rechnung"));
    EXPECT_EQ(view->monthSummaryText(), QStringLiteral("März"));
    EXPECT_TRUE(view->showsEmptyText()); // still under "Storniert"
    // Switching to the open filter shows the new invoice instead of the empty text.
    QTest::mouseClick(view->chips()[2], Qt::LeftButton);
    EXPECT_FALSE(view->showsEmptyText());
}

TEST_F(InvoicesViewTest, RowsShowCustomerNumberDueTextAndProvenance) {
    storeTenInvoices();
    auto view = showView();
    QAbstractItemModel* listModel = view->list()->model();
    QStringList rows;
    for (int i = 0; i < listModel->rowCount(); ++i)
        rows << listModel->index(i, 0).data(Qt::AccessibleTextRole).toString();
    // Each row reads customer, number and issue date (or "Entwurf"), gross, and the due or paid
    // text. Drafts end with an empty status.
    EXPECT_EQ(rows, (QStringList{
                        "Zeta KG, RE-2026-004 · 15. Feb., 595,00\u00A0€, überfällig · 1 Tag",
                        "Nordlicht AG, RE-2026-003 · 1. Feb., 2.380,00\u00A0€, überfällig · 19 Tage",
                        "Acme GmbH, RE-2026-008 · 18. März, 833,00\u00A0€, fällig 1. Apr.",
                        "Acme GmbH, RE-2026-005 · 2. März, 1.190,00\u00A0€, fällig 2. Apr.",
                        "Acme GmbH, Entwurf, 1.071,00\u00A0€, ",
                        "Nordlicht AG, Entwurf, 476,00\u00A0€, ",
                        "Acme GmbH, RE-2026-001 · 10. Jan., 1.000,00\u00A0€, bezahlt 30. Jan.",
                        "Zeta KG, RE-2025-012 · 28. Nov., 357,00\u00A0€, bezahlt 18. Dez.",
                    }));
    // Row 4 under "Alle" is d1. Its 540 minutes become "9 h aus Vamo", and its two meeting URNs
    // become "2 brena-Recaps".
    const auto content = listModel->index(4, 0).data(InvoiceRowDelegate::ContentRole).value<InvoiceRowContent>();
    EXPECT_EQ(content.provenance,
              (std::vector<ProvenanceChip>{{app::Color::brandAmber(), QStringLiteral("9 h aus Vamo")},
                                           {app::Color::brandRed(), QStringLiteral("2 brena-Recaps")}}));

    // The storno lists its negative amount with no status. The canceled original shows
    // "storniert".
    QTest::mouseClick(view->chips()[4], Qt::LeftButton);
    rows.clear();
    for (int i = 0; i < listModel->rowCount(); ++i)
        rows << listModel->index(i, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_EQ(rows, (QStringList{"Nordlicht AG, RE-2026-006 · 3. März, -500,00\u00A0€, ",
                                 "Nordlicht AG, RE-2026-002 · 20. Jan., 500,00\u00A0€, storniert"}));
}

TEST_F(InvoicesViewTest, HoveredRowIsFilledAndTheFillGoesWhenThePointerLeaves) {
    storeTenInvoices();
    auto view = showView();
    QWidget* viewport = view->list()->viewport();
    const QRect second = view->list()->visualRect(view->list()->model()->index(1, 0));
    // A point in the row's empty middle stretch, away from every text.
    const QPoint probe(second.left() + 14 + 3, second.center().y());
    // Near the top of the row, 60 pixels left of its centre, where the fill is plain background
    // until the pointer is over the row.
    const QPoint empty(second.center().x() - 60, second.top() + 4);

    const auto pixel = [&](QPoint at) { return viewport->grab().toImage().pixelColor(at); };
    EXPECT_EQ(pixel(empty), app::Color::brandBackground());
    // The pointer enters the same row at its vertical centre, so the whole row, not just the point
    // under it, must turn to the hover colour.
    QTest::mouseMove(viewport, QPoint(second.center().x() - 60, second.center().y()));
    LEDRA_TRY_COMPARE(pixel(empty), app::Color::brandHover());
    EXPECT_EQ(pixel(probe), app::Color::brandHover());
    test::saveScreenshot(*view, QStringLiteral("InvoicesView-hover"));
    // Moving onto the refresh button leaves the list, which must clear the fill. Hovering alone
    // never selects.
    QTest::mouseMove(view->refreshButton());
    LEDRA_TRY_COMPARE(pixel(empty), app::Color::brandBackground());
    EXPECT_FALSE(view->selectedInvoice());
}

TEST_F(InvoicesViewTest, ClickDoubleClickOrEnterOpensAnInvoiceAndTheSelectionSurvivesARefresh) {
    storeTenInvoices();
    auto view = showView();
    QSignalSpy selected(view.get(), &InvoicesView::selectedInvoiceChanged);

    view->list()->setFocus(Qt::TabFocusReason); // the first row becomes current
    // Down moves from row 0 to row 1, which under "Alle" is s1.
    QTest::keyClick(view->list(), Qt::Key_Down);
    EXPECT_FALSE(view->selectedInvoice()); // moving is not opening
    QTest::keyClick(view->list(), Qt::Key_Return);
    ASSERT_TRUE(view->selectedInvoice());
    EXPECT_EQ(view->selectedInvoice()->id,
              ids(view->listedInvoices()).at(static_cast<size_t>(view->list()->currentIndex().row())));
    EXPECT_EQ(view->selectedInvoice()->id, "s1");

    // The open sheet belongs to the selection: clearing it closes the sheet.
    ASSERT_TRUE(view->detailSheet());
    EXPECT_EQ(view->detailSheet()->invoice().id, "s1");
    view->clearSelection();
    EXPECT_FALSE(view->detailSheet());

    // A single click anywhere on a row opens it; a double click opens it once.
    const QRect draftRow = view->list()->visualRect(view->list()->model()->index(4, 0));
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, QPoint(draftRow.left() + 20, draftRow.top() + 6));
    ASSERT_TRUE(view->selectedInvoice());
    EXPECT_EQ(view->selectedInvoice()->id, "d1");
    EXPECT_EQ(view->detailSheet()->invoice().id, "d1");
    // Three changes so far: Return opened s1, clearSelection cleared it, and the click opened d1.
    EXPECT_EQ(selected.count(), 3);
    view->clearSelection();
    const QRect paidRow = view->list()->visualRect(view->list()->model()->index(6, 0));
    // A double click as the window system delivers it: click, then press, double click, release.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, paidRow.center());
    ASSERT_TRUE(view->selectedInvoice());
    EXPECT_EQ(view->selectedInvoice()->id, "p1");
    InvoiceDetailSheet* opened = view->detailSheet();
    QTest::mousePress(view->list()->viewport(), Qt::LeftButton, {}, paidRow.center());
    QTest::mouseDClick(view->list()->viewport(), Qt::LeftButton, {}, paidRow.center());
    QTest::mouseRelease(view->list()->viewport(), Qt::LeftButton, {}, paidRow.center());
    // The double click must not replace the sheet that the first click already opened for p1.
    EXPECT_EQ(view->detailSheet(), opened) << "the open sheet of the same invoice stays";
    EXPECT_EQ(view->selectedInvoice()->id, "p1");
    view->clearSelection();
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, draftRow.center());
    ASSERT_TRUE(view->selectedInvoice());
    EXPECT_EQ(view->selectedInvoice()->id, "d1");

    // The record stays as selected while the model changes; closing the sheet clears it.
    store.remove("d1");
    refresh();
    ASSERT_TRUE(view->selectedInvoice());
    EXPECT_EQ(view->selectedInvoice()->id, "d1");
    EXPECT_EQ(ids(view->listedInvoices()).size(), 7u);
    view->clearSelection();
    EXPECT_FALSE(view->selectedInvoice());
}

TEST_F(InvoicesViewTest, DeepLinkOpensAnyInvoiceWhateverTheFilterAndIsAlwaysConsumed) {
    storeTenInvoices();
    // A link set before the view exists is left alone. The view does not consume it when it is
    // built.
    model->setDeepLinkInvoiceID(QStringLiteral("p1")); // set before the screen exists
    auto view = showView();
    EXPECT_FALSE(view->selectedInvoice());
    EXPECT_EQ(model->deepLinkInvoiceID(), QStringLiteral("p1"));
    model->setDeepLinkInvoiceID(std::nullopt);
    // "Bezahlt" hides drafts, so d2 below is opened although its filter does not list it.
    QTest::mouseClick(view->chips()[3], Qt::LeftButton); // "Bezahlt" hides drafts

    // Once the view exists, setting a link opens that invoice at once, keeps the filter, and
    // clears the link.
    model->setDeepLinkInvoiceID(QStringLiteral("d2"));
    ASSERT_TRUE(view->selectedInvoice());
    EXPECT_EQ(view->selectedInvoice()->id, "d2");
    EXPECT_EQ(view->filter(), InvoiceFilter::paid);
    EXPECT_FALSE(model->deepLinkInvoiceID());
    // A second link replaces the open selection without clearing it first.
    model->setDeepLinkInvoiceID(QStringLiteral("c1"));
    EXPECT_EQ(view->selectedInvoice()->id, "c1");
    EXPECT_FALSE(model->deepLinkInvoiceID());

    view->clearSelection();
    // An unknown id selects nothing, but the link is still cleared.
    model->setDeepLinkInvoiceID(QStringLiteral("missing"));
    EXPECT_FALSE(view->selectedInvoice());
    EXPECT_FALSE(model->deepLinkInvoiceID());
}

TEST_F(InvoicesViewTest, RefreshButtonAsksForARefreshOnEveryPress) {
    auto view = showView();
    QSignalSpy refresh(view.get(), &InvoicesView::refreshRequested);
    EXPECT_EQ(view->refreshButton()->text(), QStringLiteral("Entwürfe aktualisieren"));
    EXPECT_EQ(view->refreshButton()->toolTip(),
              QStringLiteral("Entwürfe aus unabgerechneten Vamo-Zeiten erzeugen/aktualisieren"));
    // Read before the presses. The count already includes the refresh that showView ran.
    const int before = suite->refreshCalls;
    // Stored after the view was shown, so they only appear once a refresh triggered by the button
    // has published them.
    storeTenInvoices();
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(refresh.count(), 2);
    // The button stays enabled while refreshes run, so a second press is never lost.
    EXPECT_TRUE(view->refreshButton()->isEnabled());
    // The two presses run the draft refresh (the second one after the first, as the
    // model coalesces them) and the screen shows what the model then publishes.
    LEDRA_TRY_COMPARE(suite->refreshCalls.load(), before + 2);
    LEDRA_TRY_COMPARE(ids(view->listedInvoices()).size(), 8u);
}

TEST_F(InvoicesViewTest, ModelFailureShowsADismissibleBannerAboveTheList) {
    storeTenInvoices();
    auto view = showView();
    // Every later refresh fails with this text until it is reset.
    suite->refreshFailure = "database is locked";
    refresh();
    test::saveScreenshot(*view, QStringLiteral("InvoicesView-error"));
    ASSERT_TRUE(view->banner()->isVisible());
    EXPECT_EQ(view->banner()->message(), QStringLiteral("database is locked"));
    // The banner's top lies above the list's top in the view's coordinates.
    EXPECT_LT(view->banner()->mapTo(view.get(), QPoint(0, 0)).y(), view->list()->mapTo(view.get(), QPoint(0, 0)).y());
    EXPECT_EQ(ids(view->listedInvoices()).size(), 8u); // the lists stay as the model holds them

    // Closing the banner clears the model's error as well, not just the banner.
    QTest::mouseClick(view->banner()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(model->lastError());
    EXPECT_FALSE(view->banner()->isVisible());
    // A later failure shows again; a successful refresh clears it.
    refresh();
    EXPECT_TRUE(view->banner()->isVisible());
    suite->refreshFailure.reset();
    refresh();
    EXPECT_FALSE(view->banner()->isVisible());
}

TEST_F(InvoicesViewTest, TwelveMonthsNeverWidenTheScreenAndTheSummaryIsElided) {
    // Also a customer with a name of 70 characters.
    suite->addOrg("lang", "Müller-Lüdenscheidt Beratungsgesellschaft für Informationstechnik mbH");
    // An open invoice issued in March 2026 for the customer with the 70-character name, checking
    // that the long name does not widen the screen either.
    storeFinished(invoice("long", "final", "lang", 2500000, berlin.date(2026, 3, 1)), "RE-2026-001",
                  berlin.date(2026, 3, 1), berlin.date(2026, 4, 1));
    // The twelve months of 2025. Together with March 2026 they give twelve distinct month names,
    // because the year plays no part, and so eleven separators.
    for (int month = 1; month <= 12; ++month) {
        const TimePoint issued = berlin.date(2025, month, 10);
        storeFinished(invoice("m" + std::to_string(month), "paid", "acme", 10000 + month, issued),
                      "RE-2025-0" + std::to_string(10 + month), issued, issued + 24h * 14);
    }
    auto view = showView();
    const QString full = view->monthSummaryText();
    EXPECT_EQ(full.count(QStringLiteral(" – ")), 11) << full.toStdString();
    EXPECT_LE(view->minimumSizeHint().width(), 720);
    view->resize(720, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->width(), 720);
    test::saveScreenshot(*view, QStringLiteral("InvoicesView-narrow"));
    const QWidget* summary = view->monthSummaryLabel();
    // The summary's right edge must stay left of the first chip, so at 720 pixels the chips are
    // not pushed aside.
    EXPECT_LE(summary->mapTo(view.get(), QPoint(summary->width(), 0)).x(),
              view->chips()[0]->mapTo(view.get(), QPoint(0, 0)).x());
    // The shown text is cut and ends in a horizontal ellipsis, while monthSummaryText keeps the
    // full string.
    EXPECT_TRUE(view->shownMonthSummary().endsWith(QChar(0x2026))) << view->shownMonthSummary().toStdString();
    EXPECT_EQ(view->monthSummaryText(), full) << "the text itself stays whole";
    // Widening again must give back the full summary.
    view->resize(1680, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->shownMonthSummary(), full);
}

TEST_F(InvoicesViewTest, TheFocusedListAlwaysHasAFocusedRowWithTheKitsRing) {
    storeTenInvoices();
    auto view = showView();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::mouseClick(view->chips()[2], Qt::LeftButton); // a new filter: the rows are made anew
    QTest::mouseClick(view->chips()[0], Qt::LeftButton);
    // Tab from the last chip moves focus into the list, and the list must then already have a
    // current row without any click.
    view->chips()[4]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->chips()[4], Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view->list());
    ASSERT_TRUE(view->list()->currentIndex().isValid());
    const QRect first = view->list()->visualRect(view->list()->model()->index(0, 0));
    EXPECT_EQ(view->list()->currentIndex().row(), 0);
    const QImage image = view->list()->viewport()->grab().toImage();
    int ring = 0;
    // Counts pixels of the first row that match the dark brand green, comparing colour only and
    // masking out alpha. More than 100 means the focus ring is drawn.
    for (int x = first.left(); x <= first.right(); ++x)
        for (int y = first.top(); y <= first.bottom(); ++y)
            if ((image.pixel(x, y) & 0xFFFFFF) == (app::Color::brandGreenDark().rgb() & 0xFFFFFF)) ++ring;
    EXPECT_GT(ring, 100);
    test::saveScreenshot(*view, QStringLiteral("InvoicesView-keyboard"));

    // The model publishes new lists while the list has focus: the focused row stays.
    QTest::keyClick(view->list(), Qt::Key_Down);
    refresh();
    ASSERT_EQ(QApplication::focusWidget(), view->list());
    ASSERT_TRUE(view->list()->currentIndex().isValid());
    EXPECT_EQ(view->list()->currentIndex().row(), 1);
    // Enter opens the focused row.
    QTest::keyClick(view->list(), Qt::Key_Return);
    ASSERT_TRUE(view->selectedInvoice());
    EXPECT_EQ(view->selectedInvoice()->id, "s1");
}
