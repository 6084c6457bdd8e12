// The main window over a model on a temporary database and a fixture suite container:
// navigation, badge, collapse, placeholder, start-up once per process, links.
#include "Support/SuiteFixture.h"
#include "Support/WebPreviewSupport.h"
#include "Support/WidgetTestSupport.h"

#include "App/ContentView.h"
#include "App/LedraApp.h"
#include "App/MainWindow.h"
#include "App/NavRow.h"
#include "App/OffersPlaceholderView.h"
#include "App/Sidebar.h"
#include "App/AppTexts.h"
#include "App/TerminationSignal.h"
#include "Invoices/InvoiceDetailSheet.h"
#include "Invoices/InvoicesView.h"
#include "Invoices/LineRow.h"
#include "LedraModel/Brand.h"
#include "Overview/BillingRuleSheet.h"
#include "Overview/CustomersView.h"
#include "Overview/OverviewView.h"
#include "Platform/Calendar.h"
#include "SarvoAI/ClaudeCode.h"
#include "SarvoAI/SarvoAILog.h"
#include "Settings/SellerProfileSettingsView.h"
#include "Settings/SettingsView.h"
#include "Settings/StorageSettingsView.h"
#include "Settings/UpdaterController.h"
#include "Storage/AppDatabase.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SettingsStore.h"
#include "TemplateEditor/PreviewViews.h"
#include "TemplateEditor/TemplateEditorView.h"
#include "TemplateEditor/TemplatesView.h"
#include "Widgets/SymbolViews.h"
#include "Widgets/SymbolViews.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <qcoro/qcorotask.h>

#include <signal.h>
#include <syslog.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace ledra;
using namespace ledra::app;
using namespace std::chrono_literals;
using ledra::testing::SuiteFixtureBuilder;

namespace {

// One Berlin calendar shared by every helper below, so each stored date, such as 2026-02-01 at
// 10:00, is built in the same time zone.
const Calendar berlin = Calendar::berlin();

// Follower that the model gets through makeFollower; its two static counters show how often the
// model built a follower and how often it started one, which is how the tests see that start-up
// runs once.
struct CountingFollower final : GraphFollower {
    // Static counters outlive a single test, so SetUp sets both back to zero before each test.
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> started{0};
    CountingFollower() { ++made; }
    void start() override { ++started; }
};

// Lines that the AI logger writes. The mutex is taken both by the logger's write callback and by a
// test before it reads entries.
struct CapturedLog {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> entries;
};

// SetUp writes a suite with two organizations, one engagement and two time entries into the
// container, then builds the app on files in the test's temporary folder. The helpers store
// invoices, open windows, type into settings and sheets without saving, and read back what the
// database and settings files hold through a separate connection.
class MainWindowTest : public ledra::testing::SuiteContainerTest {
protected:
    SuiteFixtureBuilder suite;
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    std::unique_ptr<LedraApp> app;

    void SetUp() override {
        SuiteContainerTest::SetUp();
        CountingFollower::made = 0;
        CountingFollower::started = 0;
        // ACME gets one engagement and an entry of 240 billed minutes at 9500 rate cents.
        // Nordlicht gets 90 minutes at 12000 without an engagement. The later tests rely on these
        // entries yielding drafts.
        suite.organization("acme", "ACME GmbH", "Hafenstraße 1\n20457 Hamburg")
            .organization("nordlicht", "Nordlicht Studio AG")
            .engagement("web", "Website-Relaunch", "acme")
            .timeEntry({.id = "a1",
                        .orgId = "acme",
                        .engagementId = "web",
                        .startTime = "2026-03-03T09:00:00Z",
                        .billedMinutes = 240,
                        .rateCents = 9500,
                        .description = "Konzept und Workshop"})
            .timeEntry({.id = "n1",
                        .orgId = "nordlicht",
                        .startTime = "2026-03-05T09:00:00Z",
                        .billedMinutes = 90,
                        .rateCents = 12000,
                        .description = "Beratung"});
        // The suite is written before makeApp, so the container already holds these entries when
        // the app is built.
        suite.write();
        app = makeApp();
    }

    // Builds an app whose model keeps its settings, suite settings and SQLite file under the test
    // folder and always gets a CountingFollower. The engine test calls it again after it has
    // dropped the app.
    std::unique_ptr<LedraApp> makeApp() {
        // The logger accepts every priority and records each (priority, text) pair. The start-up
        // test expects text such as "sarvo.ledra[SarvoAI]: …", so the subsystem and category
        // prefix is already in the text that write receives.
        SystemLogger logger{.subsystem = "sarvo.ledra", .category = "SarvoAI"};
        logger.isEnabled = [](int) { return true; };
        // The lambda holds its own copy of the shared pointer, so the captured log stays valid for
        // as long as the logger keeps the callback.
        logger.write = [captured = log](int priority, const char*, const char* text) {
            std::lock_guard lock(captured->mutex);
            captured->entries.emplace_back(priority, text);
        };
        return std::make_unique<LedraApp>(LedraAppOptions{
            .model =
                {
                    .settingsFile = QString::fromStdString((folder.path() / "ledra.ini").string()),
                    .suiteSettingsFile = QString::fromStdString((folder.path() / "sarvo.ini").string()),
                    .databaseFile = folder.path() / "data" / "ledra.sqlite",
                    .makeFollower = [](std::function<void()>) { return std::make_unique<CountingFollower>(); },
                },
            .aiLogger = logger,
        });
    }

    // A test may already have dropped the app, so the wait is skipped when app is null. Background
    // work ends before the model goes. The AI log sink and the workspace subpath are then put
    // back, since start-up changes both: the start-up test sees "ledra/claude-workspace".
    void TearDown() override {
        if (app) app->model().waitForBackgroundWork();
        app.reset();
        SarvoAILog::setSink(SarvoAILog::defaultSink);
        ClaudeCodeChat::setWorkspaceSubpath("SarvoAI/claude-workspace");
        SuiteContainerTest::TearDown();
    }

    // Valid only while app exists.
    AppModel& model() { return app->model(); }

    // Waits by processing events, not in a nested event loop: once a test ended the
    // event loop as a termination signal does (QCoreApplication::exit), every later
    // QEventLoop::exec of this process returns at once, and a QCoro::waitFor would leave
    // the refresh running with a loop that is gone.
    void refresh() {
        // The flag is shared, so both the coroutine and the wait predicate own it. The coroutine
        // is called at once and its task is not awaited; qWaitFor then processes events until the
        // flag is set, for at most 20 s.
        auto done = std::make_shared<bool>(false);
        [](AppModel& model, std::shared_ptr<bool> finished) -> QCoro::Task<> {
            co_await model.refresh();
            *finished = true;
        }(model(), done);
        EXPECT_TRUE(QTest::qWaitFor([done] { return *done; }, 20000)) << "the refresh did not end";
    }

    // A finished invoice in a state; "storno" makes it cancel `cancels`.
    void storeFinished(const std::string& id, const std::string& state, const std::string& number,
                       std::optional<std::string> cancels = std::nullopt) {
        // The record is saved twice: first as a draft, then with the given state, number and
        // dates. So every finished invoice passes through the draft state in the store.
        InvoiceStore store = model().invoiceStore();
        InvoiceRecord r;
        r.id = id;
        r.state = "draft";
        r.orgURN = "sarvo:core/org/acme";
        r.currencyCode = "EUR";
        // 100000 net and 119000 gross cents: the gross is 1.19 times the net.
        r.netCents = 100000;
        r.grossCents = 119000;
        r.createdAt = berlin.date(2026, 2, 1, 10);
        store.save(r);
        r.state = state;
        r.number = number;
        r.issueDate = berlin.date(2026, 2, 1, 10);
        r.dueDate = berlin.date(2026, 2, 15, 10);
        // Only paid invoices get a payment date, 2026-02-10, which lies between the issue date of
        // 02-01 and the due date of 02-15.
        if (state == "paid") r.paidAt = berlin.date(2026, 2, 10, 10);
        // Left empty for ordinary invoices; for "st1" it names "c1" as the invoice that is
        // cancelled.
        r.stornoOfInvoiceID = std::move(cancels);
        store.save(r);
    }

    // Six finished invoices, of which three are open: f1 (final), s1 and s2 (sent). p1 is paid, c1
    // is canceled, and st1 is a final invoice that cancels c1, so none of these three count. The
    // badge tests therefore expect "3".
    void storeThreeOpenAndOthers() {
        storeFinished("f1", "final", "RE-2026-001");
        storeFinished("s1", "sent", "RE-2026-002");
        storeFinished("s2", "sent", "RE-2026-003");
        storeFinished("p1", "paid", "RE-2026-004");
        storeFinished("c1", "canceled", "RE-2026-005");
        storeFinished("st1", "final", "RE-2026-006", "c1");
    }

    // The width of 1100 equals the content's minimum once the templates screen folds the sidebar.
    // The window is returned even if an expectation fails, so callers go on with it.
    MainWindow* openWindow() {
        MainWindow* window = app->openMainWindow();
        window->resize(1100, 700);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        // The start-up steps follow the first painted frame.
        EXPECT_TRUE(QTest::qWaitFor([this] { return app->hasStartedUp(); }, 5000));
        return window;
    }

    // Waits up to 2 s for the animation to end at the target width; on failure it reports the
    // width reached.
    static void waitForSidebar(Sidebar* sidebar, int width) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sidebar->isAnimating() && sidebar->width() == width; }, 2000))
            << "width " << sidebar->width();
    }

    // Clicks the row's centre, as a user would.
    static void click(NavRow* row) { QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center()); }

    // The database file as another connection reads it.
    AppDatabase diskDatabase() const { return AppDatabase::makeReadOnly(folder.path() / "data" / "ledra.sqlite"); }
    // Read through a read-only connection, so only what reached the file counts. Returns nullopt
    // when no profile is stored or the stored profile has no name.
    std::optional<std::string> storedSellerName() const {
        const auto profile = SettingsStore(diskDatabase()).sellerProfile();
        return profile ? profile->name : std::nullopt;
    }
    // Scans the invoice's lines for the id; nullopt when no line matches.
    std::optional<std::string> storedDescription(const std::string& invoiceID, const std::string& lineID) const {
        for (const InvoiceLineRecord& line : InvoiceStore(diskDatabase()).fetchAllLines(invoiceID))
            if (line.id == lineID) return line.description;
        return std::nullopt;
    }

    // The settings window on the profile with a name typed and not saved.
    SellerProfileSettingsView* typeUnsavedName(const QString& name) {
        // Opens the settings window on the profile tab and sets the name with setText without
        // saving. The view is returned so a test can read the field or discard the typing.
        app->openSettingsWindow();
        SettingsView* settings = app->settingsView();
        settings->setTab(SettingsTab::profile);
        auto* profile = qobject_cast<SellerProfileSettingsView*>(settings->currentContent());
        profile->field(SellerProfileSettingsView::Field::name)->setText(name);
        return profile;
    }

    // The draft's sheet from the invoice list, with its first line's description typed.
    struct OpenEdit {
        QPointer<InvoiceDetailSheet> sheet;
        std::string invoiceID;
        std::string lineID;
    };
    OpenEdit openLineEdit(MainWindow* window, const QString& typed) {
        // The refresh makes the fixture's time entries into drafts; the first draft is the one
        // that gets edited.
        refresh();
        EXPECT_FALSE(model().drafts().empty());
        const std::string id = model().drafts().front().id;
        // The invoice list is selected first, because a link opens an invoice only while the list
        // is shown, as ALinkOpensTheInvoiceOnlyWhileTheListIsShown checks.
        window->content()->setSelection(NavItem::invoices);
        app->handleIncomingLink(QStringLiteral("ledra://invoice?id=") + QString::fromStdString(id));
        auto* list = qobject_cast<InvoicesView*>(window->content()->detail());
        InvoiceDetailSheet* sheet = list ? list->detailSheet() : nullptr;
        EXPECT_NE(sheet, nullptr);
        // Returns an empty OpenEdit when no sheet opened; callers assert on edit.sheet.
        if (!sheet) return {};
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // beginEdit and setText leave the first line's edit open and uncommitted. The quitting
        // tests then check that it is still stored.
        LineRow* row = sheet->lineRows().front();
        row->beginEdit();
        row->descriptionField()->setText(typed);
        return {sheet, id, row->line().id};
    }

    // The export layout as the settings file holds it.
    QStringList storedPathTokens() const {
        // Reads the ini file directly under the key storage.pathTokens, apart from the model.
        QSettings file(QString::fromStdString((folder.path() / "ledra.ini").string()), QSettings::IniFormat);
        return file.value(QStringLiteral("storage.pathTokens")).toStringList();
    }
    // The settings window on "Speicherung" with a fixed text typed and not added.
    QLineEdit* typeFixedTextWithoutAdding(const QString& text) {
        app->openSettingsWindow();
        SettingsView* settings = app->settingsView();
        settings->setTab(SettingsTab::storage);
        QCoreApplication::processEvents();
        auto* storage = qobject_cast<StorageSettingsView*>(settings->currentContent());
        QLineEdit* field = storage->content()->literalField();
        // keyClicks types key by key into the fixed-text field. Nothing presses "+ Text", so the
        // layout itself does not change.
        QTest::keyClicks(field, text);
        return field;
    }

    // ACME's rule as the database file holds it (the defaults when it has no row).
    BillingRuleRecord storedRule() const { return BillingRuleStore(diskDatabase()).rule("sarvo:core/org/acme"); }
    // ACME's billing-rule sheet from the customer screen, with the VAT id and the
    // payment terms changed and not saved.
    QPointer<BillingRuleSheet> editBillingRule(MainWindow* window) {
        // The refresh fills the customer screen before it is selected. The wait then gives ACME's
        // card up to 5 s to appear and reports the card count if it does not.
        refresh();
        window->content()->setSelection(NavItem::customers);
        auto* customers = qobject_cast<CustomersView*>(window->content()->detail());
        EXPECT_NE(customers, nullptr);
        if (!customers) return {};
        OrgCard* acme = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (OrgCard* card : customers->cards())
                    if (card->org().id == "acme") acme = card;
                return acme != nullptr;
            },
            5000))
            << customers->cards().size() << " cards";
        if (!acme) return {};
        // The gear button opens ACME's billing-rule sheet. The sheet is taken as a QPointer, so
        // callers can see it deleted by quitting.
        acme->gearButton()->click();
        QPointer<BillingRuleSheet> sheet = acme->billingSheet();
        EXPECT_TRUE(sheet);
        if (!sheet) return {};
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // The sheet must start clean; only the two changes below make it unsaved.
        EXPECT_FALSE(sheet->hasUnsavedChanges()) << "nothing typed yet";
        // The VAT id is typed key by key, and the payment terms go to 30 days. The test cases
        // expect 14 days as the stored default.
        QTest::keyClicks(sheet->vatIdField(), QStringLiteral("DE999999999"));
        sheet->paymentTermsStepper()->setValue(30);
        return sheet;
    }

    // Finds a message-box button by its visible text, such as "Abbrechen", "Verwerfen" or
    // "Speichern"; nullptr when none matches.
    static QAbstractButton* button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return b;
        return nullptr;
    }
};

// The window starts on the overview with the sidebar expanded. The invoice filter is set to paid
// so that returning later shows whether the list was built again.
TEST_F(MainWindowTest, SelectingRowsMakesEachScreenAnewAndOffersCannotBeSelected) {
    MainWindow* window = openWindow();
    ContentView* content = window->content();
    Sidebar* sidebar = content->sidebar();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ledra"));
    EXPECT_EQ(content->selection(), NavItem::overview);
    EXPECT_NE(qobject_cast<OverviewView*>(content->detail()), nullptr);
    EXPECT_TRUE(sidebar->row(NavItem::overview)->isOn());
    EXPECT_EQ(sidebar->width(), Sidebar::expandedWidth);

    click(sidebar->row(NavItem::invoices));
    EXPECT_EQ(content->selection(), NavItem::invoices);
    QPointer<QWidget> invoices = content->detail();
    auto* list = qobject_cast<InvoicesView*>(invoices.data());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->filter(), InvoiceFilter::all);
    EXPECT_FALSE(list->selectedInvoice());
    EXPECT_TRUE(sidebar->row(NavItem::invoices)->isOn());
    EXPECT_FALSE(sidebar->row(NavItem::overview)->isOn());
    list->setFilter(InvoiceFilter::paid);

    // Clicking the selected row keeps the very same widget, compared by pointer.
    click(sidebar->row(NavItem::invoices)); // the selected item again: nothing changes
    EXPECT_EQ(content->detail(), invoices.data());

    // The offers row: disabled, shows "bald", and a click changes nothing.
    NavRow* offers = sidebar->row(NavItem::offers);
    EXPECT_FALSE(offers->isEnabled());
    EXPECT_EQ(offers->toolTip(), QStringLiteral("Angebote"));
    EXPECT_EQ(offers->titleColor(), Color::brandFaint());
    click(offers);
    // Choosing offers in code is refused too, so the selection stays on invoices.
    content->setSelection(NavItem::offers);
    EXPECT_EQ(content->selection(), NavItem::invoices);

    click(sidebar->row(NavItem::customers));
    EXPECT_NE(qobject_cast<CustomersView*>(content->detail()), nullptr);
    // The QPointer turning null shows that the old invoice list was deleted, not just hidden.
    EXPECT_TRUE(invoices.isNull()) << "the invoice list is dropped when another item is selected";

    click(sidebar->row(NavItem::invoices));
    list = qobject_cast<InvoicesView*>(content->detail());
    ASSERT_NE(list, nullptr);
    // A rebuilt list starts with the "all" filter again, unlike the paid filter set on the old
    // one.
    EXPECT_EQ(list->filter(), InvoiceFilter::all) << "coming back starts the list anew";

    // The settings link opens the settings window with its content.
    QTest::mouseClick(sidebar->settingsLink(), Qt::LeftButton);
    ASSERT_NE(app->settingsWindow(), nullptr);
    EXPECT_TRUE(app->settingsWindow()->isVisible());
    EXPECT_NE(app->settingsWindow()->findChild<SettingsView*>(), nullptr);
    EXPECT_EQ(sidebar->settingsLink()->toolTip(), QStringLiteral("Einstellungen"));
}

// Three open invoices give the badge "3", which is then checked in its collapsed form.
TEST_F(MainWindowTest, TheTemplatesItemFoldsTheSidebarAndRaisesTheMinimumWidth) {
    storeThreeOpenAndOthers();
    refresh();
    MainWindow* window = openWindow();
    ContentView* content = window->content();
    Sidebar* sidebar = content->sidebar();
    // The minimum content size with the sidebar expanded is 960 by 640.
    EXPECT_EQ(content->minimumWidth(), 960);
    EXPECT_EQ(content->minimumHeight(), 640);

    click(sidebar->row(NavItem::templates));
    EXPECT_NE(qobject_cast<TemplatesView*>(content->detail()), nullptr);
    EXPECT_TRUE(sidebar->isCollapsed());
    EXPECT_TRUE(sidebar->isAnimating()) << "the change is animated";
    waitForSidebar(sidebar, Sidebar::collapsedWidth);
    // With the sidebar folded, the minimum width rises to 1100, and the window's size hint follows
    // it.
    EXPECT_EQ(content->minimumWidth(), 1100);
    EXPECT_GE(window->minimumSizeHint().width(), 1100);
    for (NavItem item : allNavItems)
        EXPECT_TRUE(sidebar->row(item)->isCollapsed());

    // Collapsed, the badge is a dot in the row's top trailing corner, without the number.
    NavRow* invoicesRow = sidebar->row(NavItem::invoices);
    EXPECT_EQ(invoicesRow->badge(), QStringLiteral("3"));
    const QImage row = invoicesRow->grab().toImage();
    // The point is computed in logical pixels and then scaled. For a row 200 wide at ratio 2, the
    // image is 400 wide, the point is (200-6-3, 6+2) = (191, 8), and the pixel read is at (382,
    // 16).
    const QPoint dot(row.width() / row.devicePixelRatio() - 6 - 3, 6 + 2);
    EXPECT_EQ(row.pixelColor(dot * row.devicePixelRatio()), Color::brandGreen());
    ledra::test::saveScreenshot(*window, QStringLiteral("MainWindow-templates"));

    click(sidebar->row(NavItem::overview));
    // Leaving the templates screen expands the sidebar again and gives back the minimum width of
    // 960.
    waitForSidebar(sidebar, Sidebar::expandedWidth);
    EXPECT_FALSE(sidebar->row(NavItem::overview)->isCollapsed());
    EXPECT_EQ(content->minimumWidth(), 960);
}

// With no open invoice the badge is nullopt rather than "0". Stored invoices count only after a
// refresh.
TEST_F(MainWindowTest, TheInvoicesBadgeCountsOpenInvoicesOnly) {
    MainWindow* window = openWindow();
    NavRow* row = window->content()->sidebar()->row(NavItem::invoices);
    refresh();
    EXPECT_EQ(row->badge(), std::nullopt) << "no finished invoices";

    storeFinished("p1", "paid", "RE-2026-001");
    storeFinished("c1", "canceled", "RE-2026-002");
    storeFinished("st1", "final", "RE-2026-003", "c1");
    refresh();
    EXPECT_EQ(row->badge(), std::nullopt) << "paid, cancelled and cancellation invoices are not open";

    storeFinished("f1", "final", "RE-2026-004");
    storeFinished("s1", "sent", "RE-2026-005");
    storeFinished("s2", "sent", "RE-2026-006");
    refresh();
    EXPECT_EQ(row->badge(), QStringLiteral("3"));
    // Only the invoices row has a badge; the four other rows show none even with three open
    // invoices.
    for (NavItem item : {NavItem::overview, NavItem::offers, NavItem::customers, NavItem::templates})
        EXPECT_EQ(window->content()->sidebar()->row(item)->badge(), std::nullopt);
}

// Only non-empty label texts are collected, in the order in which findChildren returns them, so
// the heading comes before the sentence.
TEST_F(MainWindowTest, TheOffersPlaceholderSaysOffersComeLater) {
    OffersPlaceholderView view;
    view.resize(700, 500);
    QStringList texts;
    for (QLabel* label : view.findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Angebote kommen bald"),
                                  QStringLiteral("Dieses Feature wird in einem späteren Schritt aktiviert.")}));
    ledra::test::saveScreenshot(view, QStringLiteral("OffersPlaceholderView"));
}

// Before a window exists, an error goes to the AI layer's own sink and nothing is captured; the
// model has not started either.
TEST_F(MainWindowTest, StartUpRunsOncePerProcessAndRoutesTheAILog) {
    SarvoAILog::error("before any window");
    EXPECT_TRUE(log->entries.empty()) << "before a window, the AI layer's own sink is used";
    EXPECT_FALSE(model().hasStarted());

    MainWindow* first = openWindow();
    EXPECT_TRUE(app->hasStartedUp());
    EXPECT_TRUE(model().hasStarted());
    // The first window starts the model and its follower once, moves the AI workspace subpath, and
    // routes the AI log into the captured logger at LOG_ERR.
    EXPECT_EQ(CountingFollower::started, 1);
    EXPECT_EQ(ClaudeCodeChat::workspaceSubpath(), "ledra/claude-workspace");
    SarvoAILog::error("after the first window");
    {
        std::lock_guard lock(log->mutex);
        ASSERT_EQ(log->entries.size(), 1u);
        EXPECT_EQ(log->entries[0],
                  std::make_pair(LOG_ERR, std::string("sarvo.ledra[SarvoAI]: after the first window")));
    }

    first->content()->setSelection(NavItem::customers);
    MainWindow* second = openWindow();
    // A second window builds no second follower and starts on the overview, while the first window
    // keeps its own selection.
    EXPECT_EQ(CountingFollower::made, 1) << "a further window does not start the model again";
    EXPECT_EQ(CountingFollower::started, 1);
    EXPECT_EQ(second->content()->selection(), NavItem::overview);
    EXPECT_EQ(first->content()->selection(), NavItem::customers) << "the first window's navigation stays";
    EXPECT_EQ(app->mainWindows().size(), 2u);
}

// The tests build no updater, so the command is disabled, explains why in its tooltip and has no
// shortcut.
TEST_F(MainWindowTest, TheUpdateMenuCommandIsDisabledWithoutAnUpdater) {
    MainWindow* window = openWindow();
    QAction* check = window->checkForUpdatesAction();
    EXPECT_EQ(check->text(), QStringLiteral("Nach Updates suchen…"));
    EXPECT_FALSE(app->updater().canCheckForUpdates());
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(check->toolTip(), UpdaterController::updatesUnavailableText());
    EXPECT_TRUE(check->shortcut().isEmpty());
}

TEST_F(MainWindowTest, ALinkOpensTheInvoiceOnlyWhileTheListIsShown) {
    storeThreeOpenAndOthers();
    refresh();
    MainWindow* window = openWindow();
    ContentView* content = window->content();

    // With the overview shown, the link only stays in deepLinkInvoiceID; the test clears it by
    // hand before going on.
    app->handleIncomingLink(QStringLiteral("ledra://invoice?id=s1"));
    EXPECT_EQ(model().deepLinkInvoiceID(), QStringLiteral("s1")) << "the overview opens nothing";
    EXPECT_EQ(content->selection(), NavItem::overview);
    EXPECT_NE(qobject_cast<OverviewView*>(content->detail()), nullptr);
    model().setDeepLinkInvoiceID(std::nullopt);

    content->setSelection(NavItem::invoices);
    auto* list = qobject_cast<InvoicesView*>(content->detail());
    ASSERT_NE(list, nullptr);
    // The host "Invoice" differs in case from "invoice", so this link is ignored and leaves no
    // request behind.
    app->handleIncomingLink(QStringLiteral("ledra://Invoice?id=f1")); // ignored
    EXPECT_FALSE(list->selectedInvoice());
    EXPECT_EQ(model().deepLinkInvoiceID(), std::nullopt);

    // With the list shown, a valid link selects f1, opens its detail sheet and clears the request.
    app->handleIncomingLink(QStringLiteral("ledra://invoice?id=f1"));
    ASSERT_TRUE(list->selectedInvoice());
    EXPECT_EQ(list->selectedInvoice()->id, "f1");
    EXPECT_NE(list->detailSheet(), nullptr);
    EXPECT_EQ(model().deepLinkInvoiceID(), std::nullopt) << "the list clears the request";
    list->clearSelection();
}

// Return and Enter choose a focused sidebar row as Space does.
TEST_F(MainWindowTest, ReturnAndSpaceChooseTheFocusedSidebarRow) {
    MainWindow* window = openWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ContentView* content = window->content();
    const std::vector<std::pair<NavItem, Qt::Key>> cases = {
        {NavItem::invoices, Qt::Key_Return}, {NavItem::customers, Qt::Key_Enter}, {NavItem::overview, Qt::Key_Space}};
    for (const auto& [item, key] : cases) {
        NavRow* row = content->sidebar()->row(item);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, key);
        EXPECT_EQ(content->selection(), item) << rawValue(item).toStdString();
    }
}

// Ctrl+Q quits also while a sheet blocks the main window: every window goes.
TEST_F(MainWindowTest, CtrlQClosesEveryWindowAlsoFromASheet) {
    QPointer<MainWindow> window = openWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // A plain window-modal dialog parented to the main window blocks it. Ctrl+Q sent to the dialog
    // must still delete the main window and hide or delete the dialog within 3 s.
    QPointer<QDialog> sheet = new QDialog(window);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window && (!sheet || !sheet->isVisible()); }, 3000));
}

// The templates screen's web page goes while it loads: twenty times by switching to
// another screen at different moments of the load, then with the window closed.
TEST_F(MainWindowTest, LeavingTheTemplatesScreenWhileItsPageLoadsIsSafe) {
    MainWindow* window = openWindow();
    ContentView* content = window->content();
    // True only while the templates screen is shown, its editor pane exists and the preview's web
    // page reports that it is loading.
    const auto startedLoading = [&] {
        auto* templates = qobject_cast<TemplatesView*>(content->detail());
        return templates != nullptr && templates->editorPane() != nullptr
               && ledra::test::engineView(templates->editorPane()->webPreview())->page()->isLoading();
    };
    int leftWhileLoading = 0;
    // Even rounds wait round*15 ms before leaving, that is 0, 30, 60 and up to 270 ms. Odd rounds
    // wait up to 10 s for loading to begin and ignore the result. Rounds 0, 3, 6 and so on leave
    // for the invoices, the others for the overview. The pause after leaving is 0 ms when round%4
    // is 0, else 20 ms.
    for (int round = 0; round < 20; ++round) {
        content->setSelection(NavItem::templates);
        // Even rounds leave at growing moments around the start of the first load, odd
        // ones once the page loads (counted below when it still does).
        if (round % 2 == 1) {
            static_cast<void>(QTest::qWaitFor(startedLoading, 10000));
        } else {
            QTest::qWait(round * 15);
        }
        if (startedLoading()) ++leftWhileLoading;
        content->setSelection(round % 3 == 0 ? NavItem::invoices : NavItem::overview);
        QTest::qWait(round % 4 == 0 ? 0 : 20);
    }
    // At least 5 of the 20 leaves must have found the page still loading, or the rounds never
    // tested a leave during a load.
    EXPECT_GE(leftWhileLoading, 5);

    content->setSelection(NavItem::templates);
    ASSERT_TRUE(QTest::qWaitFor(startedLoading, 10000));
    QPointer<MainWindow> closed(window);
    window->close();
    // After the window is deleted, 500 ms of event processing lets events queued by the load run
    // with the window already gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, 5000)) << "the window deletes itself on close";
    QTest::qWait(500);
}

// One screenshot per sidebar item, over the drafts the fixture's time makes and three
// open invoices.
// The templates screen's live preview runs in Qt WebEngine. Leaving the screen, closing
// the window, quitting or dropping the whole program, right after the preview began to
// load or later, in any order, ends the pages before their profile and the engine before
// the application; the process ends normally after the last case.
TEST_F(MainWindowTest, LeavingTheTemplatesScreenInAnyOrderEndsTheEngineCleanly) {
    // Five ways of ending: leave then close, close on the screen, quit all windows, leave then
    // drop the app, and drop the app on the screen. Seven cases combine them with waiting or not
    // waiting for the page.
    enum class Way { leaveThenClose, closeOnTemplates, quitOnTemplates, leaveThenDrop, dropOnTemplates };
    struct Case {
        const char* name;
        Way way;
        bool waitForThePage;
    };
    const std::vector<Case> cases = {
        {"leave for the overview, then close the window", Way::leaveThenClose, false},
        {"close the window on the templates screen", Way::closeOnTemplates, false},
        {"close the window once the page shows", Way::closeOnTemplates, true},
        {"quit on the templates screen", Way::quitOnTemplates, false},
        {"leave for the invoices and drop the program at once", Way::leaveThenDrop, false},
        {"drop the program once the page shows", Way::dropOnTemplates, true},
        {"drop the program on the templates screen", Way::dropOnTemplates, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that dropped the app leaves it null, so the next case builds a new one here.
        if (!app) app = makeApp();
        MainWindow* opened = openWindow();
        QPointer<MainWindow> window(opened);
        window->content()->setSelection(NavItem::templates);
        auto* screen = qobject_cast<TemplatesView*>(window->content()->detail());
        ASSERT_NE(screen, nullptr);
        // Waiting for the page means the preview has folders and then reports loadFinished, each
        // within 60 s. Otherwise the case acts 50 ms after selecting the screen.
        if (c.waitForThePage) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return screen->editorPane() != nullptr && !screen->editorPane()->webPreview()->folders().empty(); },
                60000));
            QSignalSpy loaded(screen->editorPane()->webPreview(), &WebPreviewView::loadFinished);
            EXPECT_TRUE(loaded.wait(60000));
        } else {
            QTest::qWait(50);
        }
        switch (c.way) {
        case Way::leaveThenClose:
            window->content()->setSelection(NavItem::overview);
            window->close();
            break;
        case Way::closeOnTemplates: window->close(); break;
        case Way::quitOnTemplates: QApplication::closeAllWindows(); break;
        case Way::leaveThenDrop:
            window->content()->setSelection(NavItem::invoices);
            // Background work ends before the app is dropped, in the same order TearDown uses.
            app->model().waitForBackgroundWork();
            app.reset();
            break;
        case Way::dropOnTemplates:
            app->model().waitForBackgroundWork();
            app.reset();
            break;
        }
        // Whatever the way, the window must be deleted within 5 s.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
        // After closing or quitting the app still exists; it is dropped here so that every case
        // starts with a new app.
        if (app) {
            app->model().waitForBackgroundWork();
            app.reset();
        }
    }
}

// The offers item is skipped because it cannot be selected. Each screenshot waits for the sidebar
// width that goes with its item, and the name comes from the item's raw value.
TEST_F(MainWindowTest, ScreenshotOfEachItem) {
    storeThreeOpenAndOthers();
    refresh();
    MainWindow* window = openWindow();
    ContentView* content = window->content();
    ASSERT_FALSE(model().drafts().empty()) << "the fixture's time makes drafts";
    for (NavItem item : allNavItems) {
        if (item == NavItem::offers) continue;
        content->setSelection(item);
        waitForSidebar(content->sidebar(),
                       item == NavItem::templates ? Sidebar::collapsedWidth : Sidebar::expandedWidth);
        QTest::qWait(50);
        ledra::test::saveScreenshot(*window, QStringLiteral("MainWindow-") + rawValue(item));
    }
    EXPECT_TRUE(ledra::test::bundledFontsLoaded());
}

} // namespace

// Quitting with unsaved settings typing asks; each answer does what it says, read back
// from the database file.
TEST_F(MainWindowTest, QuittingWithUnsavedSettingsAsksAndEachAnswerDoesWhatItSays) {
    SellerProfileRecord stored;
    stored.name = "Alt GmbH";
    SettingsStore(model().db()).saveSellerProfile(stored);
    const struct {
        const char* answer;
        std::optional<std::string> storedAfter;
        bool quits;
    } cases[] = {
        {"Abbrechen", "Alt GmbH", false},
        {"Verwerfen", "Alt GmbH", true},
        {"Speichern", "Neu GmbH", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        QPointer<MainWindow> window = openWindow();
        SellerProfileSettingsView* profile = typeUnsavedName(QStringLiteral("Neu GmbH"));
        window->activateWindow();
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        LEDRA_TRY_VERIFY(app->quitQuestion() != nullptr);
        QMessageBox* question = app->quitQuestion();
        EXPECT_EQ(question->text(), QStringLiteral("Änderungen speichern?"));
        EXPECT_EQ(question->windowModality(), Qt::WindowModal);
        // The question is modal to the settings window, where the unsaved typing is.
        EXPECT_EQ(question->parentWidget(), app->settingsWindow());
        QStringList texts;
        for (QAbstractButton* b : question->buttons())
            texts << b->text();
        texts.sort();
        EXPECT_EQ(texts, (QStringList{"Abbrechen", "Speichern", "Verwerfen"}));
        EXPECT_EQ(storedSellerName(), "Alt GmbH") << "nothing is stored while the question is open";

        // A clicked answer other than Abbrechen must end with the main window deleted and the
        // settings window hidden.
        QTest::mouseClick(button(question, QString::fromUtf8(c.answer)), Qt::LeftButton);
        if (c.quits) {
            LEDRA_TRY_VERIFY(!window && !app->settingsWindow()->isVisible());
        } else {
            QTest::qWait(200);
            EXPECT_TRUE(window && window->isVisible());
            EXPECT_EQ(profile->field(SellerProfileSettingsView::Field::name)->text(), QStringLiteral("Neu GmbH"))
                << "the typing stays";
            // Cancelling left both the typing and the window in place, so the typing is discarded
            // and the window deleted by hand before the next round opens a new one.
            profile->discardUnsavedChanges();
            delete window.data();
        }
        EXPECT_EQ(storedSellerName(), c.storedAfter);
        // The settings window is hidden, so the next round opens it afresh.
        app->settingsWindow()->hide();
    }
}

// Closing the last window by its close button quits, and asks as Ctrl+Q does.
TEST_F(MainWindowTest, ClosingTheLastWindowWithUnsavedSettingsAsks) {
    QPointer<MainWindow> window = openWindow();
    typeUnsavedName(QStringLiteral("Neu GmbH"));
    // The close button only hides the settings window and keeps the typing; with the main window
    // still open, nothing asks.
    app->settingsWindow()->close(); // its close button: the typing stays in the hidden window
    EXPECT_FALSE(app->quitQuestion()) << "the main window is still open";
    window->close();
    // Closing the last main window asks the same question and shows the settings window again. The
    // main window stays open until the answer is given.
    LEDRA_TRY_VERIFY(app->quitQuestion() != nullptr);
    EXPECT_TRUE(window && window->isVisible());
    EXPECT_TRUE(app->settingsWindow()->isVisible()) << "the question is asked where the typing is";
    QTest::mouseClick(button(app->quitQuestion(), QStringLiteral("Speichern")), Qt::LeftButton);
    LEDRA_TRY_VERIFY(!window);
    EXPECT_EQ(storedSellerName(), "Neu GmbH");
}

// Ctrl+Q with a line edit open in the detail sheet commits it before the windows go.
TEST_F(MainWindowTest, CtrlQCommitsTheOpenLineEdit) {
    QPointer<MainWindow> window = openWindow();
    const OpenEdit edit = openLineEdit(window, QStringLiteral("Vor Strg+Q getippt"));
    ASSERT_TRUE(edit.sheet);
    // Ctrl+Q goes to the sheet. After the window is gone, the model's background work is awaited
    // before the line is read back from the file.
    QTest::keyClick(edit.sheet, Qt::Key_Q, Qt::ControlModifier);
    LEDRA_TRY_VERIFY(!window);
    model().waitForBackgroundWork();
    EXPECT_EQ(storedDescription(edit.invoiceID, edit.lineID), "Vor Strg+Q getippt");
}

// A termination signal asks nothing: the open line edit and the valid settings typing
// are stored and every window goes.
TEST_F(MainWindowTest, ATerminationSignalStoresWhatWasTypedWithoutAsking) {
    SellerProfileRecord stored;
    stored.name = "Alt GmbH";
    SettingsStore(model().db()).saveSellerProfile(stored);
    QPointer<MainWindow> window = openWindow();
    const OpenEdit edit = openLineEdit(window, QStringLiteral("Vor SIGTERM getippt"));
    ASSERT_TRUE(edit.sheet);
    typeUnsavedName(QStringLiteral("Neu GmbH"));

    // The handler is installed and connected to requestQuit with the signal reason; raise then
    // sends SIGTERM to this process itself.
    TerminationSignal termination;
    ASSERT_TRUE(termination.isInstalled());
    QObject::connect(&termination, &TerminationSignal::received, app.get(),
                     [this] { app->requestQuit(QuitReason::signal); });
    ASSERT_EQ(::raise(SIGTERM), 0);
    // No question appears; the line edit and the settings typing both reach the database file.
    LEDRA_TRY_VERIFY(!window);
    EXPECT_FALSE(app->quitQuestion());
    EXPECT_FALSE(app->settingsWindow()->isVisible());
    model().waitForBackgroundWork();
    EXPECT_EQ(storedDescription(edit.invoiceID, edit.lineID), "Vor SIGTERM getippt");
    EXPECT_EQ(storedSellerName(), "Neu GmbH");
}

// A fixed text typed into "Speicherung" without "+ Text" is no setting: Ctrl+Q, the last
// window's close button and a termination signal neither ask about it nor add it to the
// layout in the settings file.
TEST_F(MainWindowTest, AFixedTextNotAddedIsNeitherAskedAboutNorStoredOnQuitting) {
    const QStringList before = storedPathTokens();
    // The close-button way closes the settings window first, so the main window is the last one.
    // The SIGTERM way calls requestQuit directly instead of raising a signal.
    const std::vector<std::pair<const char*, std::function<void(MainWindow*)>>> ways = {
        {"Ctrl+Q", [](MainWindow* window) { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); }},
        {"the last window's close button",
         [this](MainWindow* window) {
             app->settingsWindow()->close();
             window->close();
         }},
        {"SIGTERM", [this](MainWindow*) { app->requestQuit(QuitReason::signal); }},
    };
    for (const auto& [way, quit] : ways) {
        SCOPED_TRACE(way);
        QPointer<MainWindow> window = openWindow();
        QPointer<QLineEdit> field = typeFixedTextWithoutAdding(QStringLiteral("Belege"));
        ASSERT_EQ(field->text(), QStringLiteral("Belege"));
        // Another tab and back: the text stays in its field while the window is open.
        app->settingsView()->setTab(SettingsTab::profile);
        app->settingsView()->setTab(SettingsTab::storage);
        ASSERT_TRUE(field) << "the pane with the typed text is kept";
        EXPECT_EQ(field->text(), QStringLiteral("Belege"));
        EXPECT_FALSE(app->settingsView()->hasUnsavedChanges());

        window->activateWindow();
        quit(window);
        LEDRA_TRY_VERIFY(!window);
        EXPECT_FALSE(app->quitQuestion()) << "nothing to ask about";
        EXPECT_FALSE(app->settingsWindow()->isVisible());
        // The settings file keeps the layout it had before, and the model's storage settings gain
        // no "lit:Belege" token.
        EXPECT_EQ(storedPathTokens(), before);
        EXPECT_FALSE(model().storageSettings().pathTokens().contains(QStringLiteral("lit:Belege")));
        // The settings window is deleted so that the next way starts with a new one.
        delete app->settingsWindow();
    }
}

// Quitting with a changed billing rule asks on its sheet as the settings do; each answer
// does what it says, read back from the database file. An untouched sheet asks nothing.
TEST_F(MainWindowTest, QuittingWithAnUnsavedBillingRuleAsksOnItsSheetAndEachAnswerDoesWhatItSays) {
    // Each case gives the expected stored VAT id and terms, nullopt and 14 days as defaults, and
    // whether the answer quits.
    const struct {
        const char* answer;
        std::optional<std::string> vatIdAfter;
        int64_t termsAfter;
        bool quits;
    } cases[] = {
        {"Abbrechen", std::nullopt, 14, false},
        {"Verwerfen", std::nullopt, 14, true},
        {"Speichern", "DE999999999", 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        QPointer<MainWindow> window = openWindow();
        QPointer<BillingRuleSheet> sheet = editBillingRule(window);
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->hasUnsavedChanges());
        QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
        LEDRA_TRY_VERIFY(app->quitQuestion() != nullptr);
        QMessageBox* question = app->quitQuestion();
        EXPECT_EQ(question->text(), QStringLiteral("Änderungen speichern?"));
        EXPECT_EQ(question->informativeText(),
                  QStringLiteral("In den Abrechnungsregeln von „ACME GmbH“ gibt es Eingaben, die noch nicht gespeichert "
                                 "sind. Ohne Speichern gehen sie beim Beenden verloren."));
        EXPECT_EQ(question->windowModality(), Qt::WindowModal);
        // The question is parented to the billing sheet, not to a settings window, and it names
        // ACME GmbH in its text.
        EXPECT_EQ(question->parentWidget(), sheet.data()) << "asked where the typing is";
        QStringList texts;
        for (QAbstractButton* b : question->buttons())
            texts << b->text();
        texts.sort();
        EXPECT_EQ(texts, (QStringList{"Abbrechen", "Speichern", "Verwerfen"}));
        EXPECT_EQ(storedRule(), BillingRuleRecord::defaultRule("sarvo:core/org/acme")) << "nothing stored yet";

        QTest::mouseClick(button(question, QString::fromUtf8(c.answer)), Qt::LeftButton);
        if (c.quits) {
            LEDRA_TRY_VERIFY(!window && !sheet);
        } else {
            QTest::qWait(200);
            EXPECT_TRUE(window && window->isVisible());
            ASSERT_TRUE(sheet && sheet->isVisible());
            EXPECT_EQ(sheet->vatIdField()->text(), QStringLiteral("DE999999999")) << "the typing stays";
            // Cancelling kept the sheet and the window, so the sheet is rejected and the window
            // deleted before the next round.
            sheet->reject();
            delete window.data();
        }
        EXPECT_EQ(storedRule().vatId, c.vatIdAfter);
        EXPECT_EQ(storedRule().paymentTermsDays, c.termsAfter);
    }

    QPointer<MainWindow> window = openWindow();
    // After the Speichern case the store holds DE999999999 and 30 days. editBillingRule types the
    // id again behind the stored one, so setText puts back exactly the stored values and the sheet
    // becomes clean.
    QPointer<BillingRuleSheet> sheet = editBillingRule(window);
    ASSERT_TRUE(sheet);
    sheet->vatIdField()->setText(QStringLiteral("DE999999999"));
    sheet->paymentTermsStepper()->setValue(30);
    EXPECT_FALSE(sheet->hasUnsavedChanges()) << "the fields show what is stored";
    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    LEDRA_TRY_VERIFY(!window && !sheet);
    // A sheet that matches the store lets Ctrl+Q quit at once, without a question.
    EXPECT_FALSE(app->quitQuestion());
}

// A termination signal asks nothing: the changed billing rule is stored with the
// settings typing, and every window goes.
TEST_F(MainWindowTest, ATerminationSignalStoresTheOpenBillingRuleWithoutAsking) {
    QPointer<MainWindow> window = openWindow();
    QPointer<BillingRuleSheet> sheet = editBillingRule(window);
    ASSERT_TRUE(sheet);
    typeUnsavedName(QStringLiteral("Neu GmbH"));
    // requestQuit with the signal reason stands for SIGTERM here. Both the sheet's rule and the
    // profile name are stored without asking.
    app->requestQuit(QuitReason::signal);
    LEDRA_TRY_VERIFY(!window && !sheet);
    EXPECT_FALSE(app->quitQuestion());
    EXPECT_EQ(storedRule().vatId, "DE999999999");
    EXPECT_EQ(storedRule().paymentTermsDays, 30);
    EXPECT_EQ(storedSellerName(), "Neu GmbH");
}

// The settings window opens wholly on the main window's screen, centred on the main
// window where that fits.
TEST_F(MainWindowTest, TheSettingsWindowOpensCentredOnTheMainWindowAndOnItsScreen) {
    MainWindow* window = openWindow();
    const QRect screen = window->screen()->availableGeometry();
    const struct {
        const char* name;
        QPoint mainAt;
    } cases[] = {
        {"main window at the top left", screen.topLeft()},
        {"main window hanging off the bottom right", screen.bottomRight() - QPoint(300, 200)},
        {"main window hanging off the top left", screen.topLeft() - QPoint(700, 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->move(c.mainAt);
        QCoreApplication::processEvents();
        QWidget* settings = app->openSettingsWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        const QRect placed = settings->frameGeometry();
        EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                             << placed.height();
        EXPECT_GE(settings->width(), 620);
        EXPECT_GE(settings->height(), 480);
        // Centred where the screen leaves room; else as near as the screen allows.
        const QPoint centre = window->frameGeometry().center();
        // The wanted position is the main window's centre minus half the settings size, clamped
        // into the screen; right()+1 is the screen's end, because a QRect's right edge is
        // left+width-1. For a screen 1920 wide starting at 0, a placed width of 700 and a centre x
        // of 2000: 2000-350 = 1650, clamped to 1920-700 = 1220.
        const int wantX = std::clamp(centre.x() - placed.width() / 2, screen.left(), screen.right() + 1 - placed.width());
        const int wantY = std::clamp(centre.y() - placed.height() / 2, screen.top(), screen.bottom() + 1 - placed.height());
        // A difference of one pixel is allowed in each direction for rounding when halving the
        // size.
        EXPECT_NEAR(placed.x(), wantX, 1);
        EXPECT_NEAR(placed.y(), wantY, 1);
        settings->close();
    }
}
