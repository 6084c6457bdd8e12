// The overview over a model on a fixture suite container: figures, the unbilled
// banner, the draft groups and their billing-mode buttons, the recent invoices and the
// detail sheets they open.
#include "OverviewFixture.h"

#include "Invoices/InvoiceDetailSheet.h"
#include "Invoices/InvoiceRow.h"
#include "Invoices/InvoiceStatusBadge.h"
#include "LedraModel/Brand.h"
#include "LedraModel/Formatters.h"
#include "Overview/OverviewView.h"
#include "Storage/BillingRuleStore.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/SymbolViews.h"

#include <QLabel>
#include <QSignalSpy>

using namespace ledra;
using namespace ledra::app;
using namespace ledra::test;
using namespace std::chrono_literals;

namespace {

QString euro(int64_t cents) { return QString::fromStdString(formatMoney(cents, "EUR")); }

class OverviewTest : public ScreenTest {
protected:
    std::unique_ptr<OverviewView> showView() {
        auto view = std::make_unique<OverviewView>(*model);
        view->resize(980, 900);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    static QStringList cardTexts(const OverviewView& view, size_t i) {
        const auto& f = view.statCards()[i]->fields();
        return {f.label, f.value, f.subtitle};
    }

    static QStringList titles(const std::vector<DraftCard*>& cards) {
        QStringList result;
        for (DraftCard* card : cards)
            result << card->titleText();
        return result;
    }

    // Customers with drafts of every kind, from time entries in March 2026.
    void customersWithDrafts() {
        suite.organization("multi", "Multi GmbH")
            .organization("zeta", "Zeta")
            .organization("alpha", "alpha")
            .organization("aerzte", "Ärzte Nord")
            .engagement("web", "Website", "multi")
            .engagement("app", "App", "multi")
            .timeEntry({.id = "m1",
                        .orgId = "multi",
                        .engagementId = "web",
                        .startTime = "2026-03-03T09:00:00Z",
                        .billedMinutes = 90})
            .timeEntry({.id = "m2",
                        .orgId = "multi",
                        .engagementId = "app",
                        .startTime = "2026-03-04T09:00:00Z",
                        .billedMinutes = 60})
            .timeEntry({.id = "m3", .orgId = "multi", .startTime = "2026-03-05T09:00:00Z", .billedMinutes = 30})
            .timeEntry({.id = "z1", .orgId = "zeta", .startTime = "2026-01-12T09:00:00Z", .billedMinutes = 120})
            .timeEntry({.id = "z2", .orgId = "zeta", .startTime = "2026-03-02T09:00:00Z", .billedMinutes = 30})
            .timeEntry({.id = "a1",
                        .orgId = "alpha",
                        .engagementId = "gone",
                        .startTime = "2026-03-06T09:00:00Z",
                        .billedMinutes = 45})
            .timeEntry({.id = "g1", .orgId = "ghost", .startTime = "2026-03-06T09:00:00Z", .billedMinutes = 15})
            .timeEntry({.id = "r1", .orgId = "aerzte", .startTime = "2026-03-09T09:00:00Z", .billedMinutes = 60});
        makeModel();
        refresh();
        ASSERT_EQ(model->lastError(), std::nullopt);
    }

    PlainButton* modeButton(const OverviewView& view, const QString& header) {
        const QStringList headers = view.draftGroupHeaders();
        const qsizetype i = headers.indexOf(header);
        return i < 0 ? nullptr : view.billingModeButtons().at(static_cast<size_t>(i));
    }
};

} // namespace

// Tab stops only at controls that show their focus; the scrolling page itself is none.
TEST_F(OverviewTest, TheScrollingPageIsNoTabStop) {
    customersWithDrafts();
    auto view = showView();
    const std::vector<QWidget*> stops = tabStops(*view);
    EXPECT_FALSE(stops.empty());
    for (QWidget* stop : stops)
        EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(stop)) << stop->metaObject()->className();
}

TEST_F(OverviewTest, AnEmptyStartShowsZeroFiguresAndNoSections) {
    makeModel();
    refresh();
    auto view = showView();
    EXPECT_EQ(view->headerSubtitle(), QStringLiteral("2026"));
    EXPECT_EQ(cardTexts(*view, 0), (QStringList{QStringLiteral("Offen"), euro(0), QStringLiteral("Keine")}));
    EXPECT_EQ(cardTexts(*view, 1), (QStringList{QStringLiteral("Überfällig"), euro(0), QStringLiteral("Keine")}));
    EXPECT_EQ(cardTexts(*view, 2),
              (QStringList{QStringLiteral("Ledra dieses Jahr"), euro(0), QStringLiteral("Dieses Jahr")}));
    EXPECT_EQ(view->statCards()[0]->valueColor(), Color::brandInk());
    EXPECT_EQ(view->statCards()[2]->valueColor(), Color::brandGreen());
    EXPECT_FALSE(view->showsUnbilledBanner());
    EXPECT_TRUE(view->draftGroupHeaders().isEmpty());
    EXPECT_TRUE(view->recentRows().empty());
    EXPECT_TRUE(view->banner()->isHidden());
}

TEST_F(OverviewTest, FiguresCountOpenOverdueAndPaidInvoices) {
    suite.organization("acme", "Acme GmbH").organization("beta", "Beta AG").organization("cyan", "Cyan KG");
    makeModel();
    auto view = showView();
    EXPECT_EQ(view->headerSubtitle(), QStringLiteral("2026")) << "no organisations before the first refresh";

    const TimePoint now = clock->now();
    // One open invoice.
    storeFinished("o1", "final", "acme", 119000, now - 24h * 5, now + 24h * 9);
    refresh();
    EXPECT_EQ(view->headerSubtitle(), QStringLiteral("2026 · Acme GmbH, Beta AG"));
    EXPECT_EQ(cardTexts(*view, 0), (QStringList{QStringLiteral("Offen"), euro(119000), QStringLiteral("1 Rechnung")}));
    EXPECT_EQ(cardTexts(*view, 1)[2], QStringLiteral("Keine"));

    // Two overdue ones (due 3 and 10 days ago), a Storno and a cancelled one that count nowhere.
    storeFinished("o2", "sent", "beta", 50000, now - 24h * 30, now - 24h * 3);
    storeFinished("o3", "final", "cyan", 25000, now - 24h * 40, now - 24h * 10, std::nullopt, "USD");
    storeFinished("c1", "canceled", "cyan", 99900, now - 24h * 50, now - 24h * 36);
    storeFinished("s1", "final", "cyan", -99900, now - 24h * 20, now - 24h * 20, std::nullopt, "EUR", "c1");
    // Paid: two this month, one earlier this year, one in March of last year.
    storeFinished("p1", "paid", "acme", 11900, now - 24h * 40, now - 24h * 26, now - 24h * 2);
    storeFinished("p2", "paid", "beta", 5000, now - 24h * 40, now - 24h * 26, now - 24h * 1);
    storeFinished("p3", "paid", "beta", 70000, day(2026, 1, 5), day(2026, 1, 19), day(2026, 2, 2));
    storeFinished("p4", "paid", "acme", 80000, day(2025, 3, 1), day(2025, 3, 15), day(2025, 3, 10));
    refresh();
    EXPECT_EQ(cardTexts(*view, 0), (QStringList{QStringLiteral("Offen"), euro(194000), QStringLiteral("3 Rechnungen")}))
        << "amounts are added and shown in EUR whatever their currency";
    EXPECT_EQ(cardTexts(*view, 1),
              (QStringList{QStringLiteral("Überfällig"), euro(75000), QStringLiteral("2 Rechnungen · 10 Tage")}));
    EXPECT_EQ(cardTexts(*view, 2), (QStringList{QStringLiteral("Ledra dieses Jahr"), euro(86900),
                                                QStringLiteral("+ ") + euro(16900) + QStringLiteral(" diesen Monat")}));
    EXPECT_EQ(view->statCards()[1]->accessibleName(), QStringLiteral("Überfällig"));

    // The earliest due date counts whole days only.
    clock->set(now - 24h * 10 + 36h);
    EXPECT_EQ(view->overdueDaysSuffix(), QStringLiteral(" · 1 Tag"));
    clock->set(now - 24h * 10 + 10h);
    EXPECT_EQ(view->overdueDaysSuffix(), QString()) << "o2 and o3 not due yet or due 10 hours ago";
    // Payments only in earlier months of the year.
    clock->set(day(2026, 5, 20));
    EXPECT_EQ(view->earnedSubtitle(), QStringLiteral("Dieses Jahr"));
    test::saveScreenshot(*view, QStringLiteral("OverviewFigures"));
}

TEST_F(OverviewTest, UnbilledBannerNamesTheCustomerAndThePeriod) {
    suite.organization("acme", "Acme GmbH")
        .timeEntry({.id = "t1", .orgId = "acme", .startTime = "2026-01-02T09:00:00Z", .billedMinutes = 60})
        .timeEntry({.id = "t2", .orgId = "acme", .startTime = "2026-02-14T09:00:00Z", .billedMinutes = 30});
    makeModel();
    refresh();
    auto view = showView();
    ASSERT_TRUE(view->showsUnbilledBanner());
    EXPECT_EQ(view->unbilledTitleText(), QStringLiteral("1,5 h unabgerechnete Stunden aus Vamo"));
    EXPECT_EQ(view->unbilledSubtitleText(), QStringLiteral("Acme GmbH · ") + formatDayMonth(day(2026, 1, 2))
                                                + QStringLiteral("–") + formatDayMonth(day(2026, 2, 14)));
    EXPECT_EQ(formatDayMonth(day(2026, 1, 2)).left(3), QStringLiteral("2. "));

    UnbilledSummary three{.totalMinutes = 10, .orgCount = 3};
    EXPECT_EQ(view->unbilledSubtitle(three), QStringLiteral("3 Kunden"));
    UnbilledSummary stranger{.totalMinutes = 10, .orgCount = 1, .byOrg = {{.orgId = "unbekannt"}}};
    EXPECT_EQ(view->unbilledSubtitle(stranger), QStringLiteral("unbekannt"));
}

TEST_F(OverviewTest, DraftGroupsComeInNameOrderWithTheirTitlesCardsAndButtons) {
    customersWithDrafts();
    auto view = showView();
    test::saveScreenshot(*view, QStringLiteral("OverviewDrafts"));

    // Ordinal order: capitals before small letters, umlauts after z; an unknown
    // customer is named by its id.
    EXPECT_EQ(view->draftGroupHeaders(),
              (QStringList{QStringLiteral("MULTI GMBH"), QStringLiteral("ZETA"), QStringLiteral("ALPHA"),
                           QStringLiteral("GHOST"), QStringLiteral("ÄRZTE NORD")}));
    const std::vector<DraftGroup> groups = view->draftGroups();
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].orgId, QStringLiteral("multi"));
    // The draft without engagement first, then by engagement URN (app before web).
    EXPECT_EQ(titles(view->draftCards()).mid(0, 6),
              (QStringList{QStringLiteral("Ohne Projekt"), QStringLiteral("App"), QStringLiteral("Website"),
                           QStringLiteral("Alle Projekte"), QStringLiteral("alpha"), QStringLiteral("Alle Projekte")}))
        << "an engagement the directory does not list falls back to the customer's name";

    const DraftCard* zeta = view->draftCards()[3];
    EXPECT_EQ(zeta->periodText(), QStringLiteral("Januar–März"));
    EXPECT_EQ(zeta->hoursText(), QStringLiteral("2,5 h"));
    EXPECT_EQ(zeta->amountText(), euro(zeta->draft().netCents)) << "a draft shows its net amount";
    EXPECT_NE(zeta->draft().netCents, zeta->draft().grossCents);
    const DraftCard* website = view->draftCards()[2];
    EXPECT_EQ(website->periodText(), QStringLiteral("März"));
    EXPECT_EQ(website->hoursText(), QStringLiteral("1,5 h"));

    const struct {
        const char* header;
        const char* text;
        const char* tooltip;
    } buttons[] = {
        {"MULTI GMBH", "Gesamt abrechnen", "Alle Projekte dieses Kunden in EINER Rechnung bündeln und Entwurf öffnen."},
        {"ZETA", "Je Projekt abrechnen", "Wieder einen Entwurf je Projekt führen."},
        {"ALPHA", "Gesamt abrechnen", "Alle Projekte dieses Kunden in EINER Rechnung bündeln und Entwurf öffnen."},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.header);
        PlainButton* button = modeButton(*view, QString::fromUtf8(b.header));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(b.tooltip));
        EXPECT_TRUE(button->isEnabled());
    }

    // A tap anywhere on a card opens its draft; closing the sheet clears the state.
    QTest::mouseClick(view->draftCards()[3], Qt::LeftButton, {}, QPoint(view->draftCards()[3]->width() / 2, 8));
    ASSERT_NE(view->draftSheet(), nullptr);
    EXPECT_EQ(view->selectedDraft()->id, zeta->draft().id);
    EXPECT_GE(view->draftSheet()->minimumWidth(), 820);
    view->draftSheet()->reject();
    EXPECT_EQ(view->selectedDraft(), std::nullopt);
}

TEST_F(OverviewTest, BillingModeButtonsRegroupAndOpenTheCombinedDraft) {
    customersWithDrafts();
    auto view = showView();

    // "Gesamt abrechnen": every button is disabled while it works, then the combined
    // draft opens.
    modeButton(*view, QStringLiteral("MULTI GMBH"))->click();
    EXPECT_TRUE(view->isStartingBilling());
    for (PlainButton* button : view->billingModeButtons())
        EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(modeButton(*view, QStringLiteral("MULTI GMBH"))->isBusy());
    view->startBilling([]() -> QCoro::Task<std::optional<InvoiceRecord>> { co_return std::nullopt; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isStartingBilling(); }, 10000));
    ASSERT_NE(view->draftSheet(), nullptr);
    EXPECT_EQ(view->selectedDraft()->orgURN, "sarvo:core/org/multi");
    EXPECT_EQ(view->selectedDraft()->engagementURN, std::nullopt);
    EXPECT_EQ(BillingRuleStore(model->db()).rule("sarvo:core/org/multi").grouping, "perClient");
    EXPECT_EQ(titles(view->draftCards()).front(), QStringLiteral("Alle Projekte"));
    for (PlainButton* button : view->billingModeButtons())
        EXPECT_TRUE(button->isEnabled());
    view->draftSheet()->reject();

    // "Je Projekt abrechnen": regroups, opens nothing; the drafts are per engagement again.
    PlainButton* perProject = modeButton(*view, QStringLiteral("MULTI GMBH"));
    ASSERT_EQ(perProject->text(), QStringLiteral("Je Projekt abrechnen"));
    perProject->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isStartingBilling(); }, 10000));
    EXPECT_EQ(view->draftSheet(), nullptr);
    EXPECT_EQ(BillingRuleStore(model->db()).rule("sarvo:core/org/multi").grouping, "perEngagement");
    EXPECT_EQ(modeButton(*view, QStringLiteral("MULTI GMBH"))->text(), QStringLiteral("Gesamt abrechnen"));
}

TEST_F(OverviewTest, AFailingBillingModeShowsTheModelsGermanTextAndEnablesTheButtonsAgain) {
    customersWithDrafts();
    auto view = showView();
    model->db().writer()->write([](sql::Connection& c) {
        c.execute("CREATE TRIGGER no_rules BEFORE INSERT ON billing_rule BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    });
    modeButton(*view, QStringLiteral("MULTI GMBH"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isStartingBilling(); }, 10000));
    EXPECT_EQ(view->draftSheet(), nullptr);
    EXPECT_FALSE(view->banner()->isHidden());
    EXPECT_EQ(view->banner()->message(),
              QStringLiteral("Die Abrechnungsart konnte nicht umgestellt werden (disk full)."));
    for (PlainButton* button : view->billingModeButtons())
        EXPECT_TRUE(button->isEnabled());
    QTest::qWait(50); // the banner's room is laid out in the next turn of the event loop
    for (DraftCard* card : view->draftCards())
        EXPECT_GE(card->height(), card->sizeHint().height()) << "no card is squeezed";
    test::saveScreenshot(*view, QStringLiteral("OverviewBillingFailed"));
}

TEST_F(OverviewTest, SyncShowsThatItWorksUntilTheRefreshEnds) {
    customersWithDrafts();
    auto view = showView();
    EXPECT_EQ(view->syncButton()->toolTip(), QStringLiteral("Jetzt synchronisieren"));
    EXPECT_EQ(view->syncButton()->accessibleName(), QStringLiteral("Jetzt synchronisieren"));
    view->syncButton()->click();
    EXPECT_TRUE(view->syncButton()->isBusy());
    EXPECT_FALSE(view->syncButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->syncButton()->isBusy(); }, 10000));
    EXPECT_TRUE(view->syncButton()->isEnabled());
    EXPECT_EQ(view->syncButton()->toolTip(), QStringLiteral("Jetzt synchronisieren"));
}

TEST_F(OverviewTest, RecentRowsShowEachStateAndOpenTheirInvoice) {
    suite.organization("acme", "Acme GmbH");
    makeModel();
    const TimePoint now = clock->now();
    storeFinished("old", "paid", "acme", 1000, now - 24h * 90, now - 24h * 76, now - 24h * 70);
    storeFinished("paid", "paid", "acme", 5950, day(2026, 2, 3), day(2026, 2, 17), day(2026, 2, 20));
    storeFinished("sent", "sent", "acme", 2380, day(2026, 3, 2), day(2026, 3, 16));
    storeFinished("gone", "canceled", "acme", 4760, day(2026, 3, 4), day(2026, 3, 18));
    storeFinished("storno", "final", "acme", -4760, day(2026, 3, 5), day(2026, 3, 5), std::nullopt, "EUR", "gone");
    storeFinished("open", "final", "stranger", 1190, day(2026, 3, 6), day(2026, 3, 20));
    refresh();
    auto view = showView();
    test::saveScreenshot(*view, QStringLiteral("OverviewRecent"));

    const auto rows = view->recentRows();
    ASSERT_EQ(rows.size(), 5u) << "the cancelled invoice is left out, the list is cut to five";
    const struct {
        const char* id;
        const char* name;
        const char* badge;
    } expected[] = {{"open", "stranger", "offen"},
                    {"storno", "Acme GmbH", "Storno"},
                    {"sent", "Acme GmbH", "offen"},
                    {"paid", "Acme GmbH", "ledra"},
                    {"old", "Acme GmbH", "ledra"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(rows[i]->invoice().id, expected[i].id);
        EXPECT_EQ(rows[i]->nameText(), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(rows[i]->findChild<InvoiceStatusBadge*>()->text(), QString::fromUtf8(expected[i].badge));
    }
    EXPECT_EQ(rows[0]->subtitle(), QStringLiteral("RE-open · ") + formatDayMonth(day(2026, 3, 6)));
    EXPECT_EQ(rows[0]->amountText(), euro(1190)) << "the gross amount";

    InvoiceRecord bare = rows[0]->invoice();
    bare.issueDate.reset();
    EXPECT_EQ(RecentInvoiceRow(*model, bare).subtitle(), QStringLiteral("RE-open"));
    bare.number.reset();
    EXPECT_EQ(RecentInvoiceRow(*model, bare).subtitle(), QString());

    // A tap between the texts and the amount opens the invoice; again after closing.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(rows[2], Qt::LeftButton, {}, QPoint(rows[2]->width() / 2, rows[2]->height() / 2));
        ASSERT_NE(view->invoiceSheet(), nullptr);
        EXPECT_EQ(view->selectedInvoice()->id, "sent");
        view->invoiceSheet()->reject();
        EXPECT_EQ(view->selectedInvoice(), std::nullopt);
    }
    // Keyboard: Return on a focused row opens it too.
    rows[3]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows[3], Qt::Key_Return);
    ASSERT_NE(view->invoiceSheet(), nullptr);
    EXPECT_EQ(view->selectedInvoice()->id, "paid");
    view->invoiceSheet()->reject();
}

LEDRA_WIDGET_TEST_MAIN()
