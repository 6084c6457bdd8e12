// The invoice detail sheet over a model on temporary files: a suite container with
// unbilled time, the draft refresh, line edits, template and bundling, finalisation
// with its WebEngine rendering and archive, and the failures that keep it open.
#include "Support/WidgetTestSupport.h"

#include "Invoices/AISuggestionSheet.h"
#include "Invoices/InvoiceDetailSheet.h"
#include "Invoices/InvoicesTexts.h"
#include "Invoices/InvoicesView.h"
#include "Invoices/LineRow.h"
#include "Invoices/LinkedMeetingsSection.h"
#include "Invoices/PDFPreviewSheet.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/Formatters.h"
#include "Platform/Calendar.h"
#include "Storage/AppDatabase.h"
#include "Storage/ArchiveStore.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SettingsStore.h"
#include "Support/LoopbackServer.h"
#include "Support/ProcessSupport.h"
#include "Support/SuiteFixture.h"
#include "Support/SuiteModelOptions.h"
#include "Widgets/ErrorBanner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

using namespace ledra;
namespace fs = std::filesystem;

namespace {

// One calendar builds every date in this file: the fixed clock, the header periods and the time
// entries all come from it, so the expected month names and periods are computed the same way as
// the ones the sheet shows.
const Calendar berlin = Calendar::berlin();

// Expected amounts go through the same app::formatMoney the sheet uses, so the tests compare
// against its exact output instead of hand-written currency strings; amounts are whole cents, e.g.
// money(1900, "USD") for nineteen dollars.
QString money(int64_t cents, const char* currency) { return QString::fromStdString(app::formatMoney(cents, currency)); }

// ---- pure parts

TEST(VATRows, ReadEachBreakdownEntryInTheInvoicesCurrencyAndSkipWhatCannotBeRead) {
    // One breakdown text, or none, and the (label, amount) rows vatRows must make of it, in order.
    struct Case {
        const char* name;
        std::optional<std::string> breakdown;
        std::vector<VATRow> rows;
    };
    // The cases mark the border between a broken whole and a broken entry. Invalid JSON, an object
    // instead of an array, or any array element that is not an object gives no rows at all. A
    // single entry that lacks a member or has one of the wrong type (a string, or a fraction such
    // as 100.5 cents) is skipped alone. Extra members are ignored, and a treatment other than the
    // two known rates shows its raw name.
    const std::vector<Case> cases = {
        {"standard19",
         R"([{"treatment":"standard19","baseCents":10000,"taxCents":1900}])",
         {{QStringLiteral("USt. 19 % auf ") + money(10000, "USD"), money(1900, "USD")}}},
        {"reduced7 beside standard19, in array order",
         R"([{"treatment":"reduced7","baseCents":5000,"taxCents":350,"extra":1},
             {"treatment":"standard19","baseCents":100,"taxCents":19}])",
         {{QStringLiteral("USt. 7 % auf ") + money(5000, "USD"), money(350, "USD")},
          {QStringLiteral("USt. 19 % auf ") + money(100, "USD"), money(19, "USD")}}},
        {"other treatment",
         R"([{"treatment":"reverseCharge13b","baseCents":20000,"taxCents":0}])",
         {{QStringLiteral("Steuer (reverseCharge13b)"), money(0, "USD")}}},
        {"invalid JSON", R"([{"treatment":)", {}},
        {"object, not an array", R"({"treatment":"standard19","baseCents":1,"taxCents":1})", {}},
        {"absent", std::nullopt, {}},
        {"an entry that is no object", R"([{"treatment":"standard19","baseCents":1,"taxCents":1}, 3])", {}},
        {"missing member or wrong type skips that entry alone",
         R"([{"treatment":"standard19","baseCents":100},
             {"treatment":"standard19","baseCents":"100","taxCents":19},
             {"treatment":"reduced7","baseCents":100.5,"taxCents":7},
             {"treatment":"reduced7","baseCents":100,"taxCents":7}])",
         {{QStringLiteral("USt. 7 % auf ") + money(100, "USD"), money(7, "USD")}}},
    };
    // Only currency and breakdown matter to vatRows here; the currency is USD so that a formatter
    // which ignored the invoice's currency would show euros and fail every non-empty case.
    for (const Case& c : cases) {
        // Designated initialisers leave every other invoice field at its default, so the rows
        // depend on nothing but these two members.
        InvoiceRecord invoice{.id = "i", .state = "draft", .currencyCode = "USD", .taxBreakdownJSON = c.breakdown};
        EXPECT_EQ(vatRows(invoice), c.rows) << c.name;
    }
}

// Title and delivery period of the sheet's header, computed from the record alone without a model
// or widget.
TEST(DetailHeader, TitleAndPeriodText) {
    // Without a number the title is the draft word; once a number is set it replaces that word.
    InvoiceRecord invoice{.id = "i", .state = "draft"};
    EXPECT_EQ(detailTitle(invoice), QStringLiteral("Entwurf"));
    invoice.number = "RE-2025-004";
    EXPECT_EQ(detailTitle(invoice), QStringLiteral("RE-2025-004"));

    // A delivery start and end, each optional, and the period text expected for them.
    struct Case {
        std::optional<TimePoint> start, end;
        std::optional<QString> text;
    };
    // Start and end in one month give one month name and year; in different months they give two,
    // joined by an en dash; a missing start or a missing end gives no text at all.
    const std::vector<Case> cases = {
        {berlin.date(2025, 3, 1), berlin.date(2025, 3, 31, 23), QStringLiteral("März 2025")},
        {berlin.date(2024, 11, 4), berlin.date(2025, 1, 10), QStringLiteral("November 2024 \u2013 Januar 2025")},
        {berlin.date(2025, 3, 1), std::nullopt, std::nullopt},
        {std::nullopt, berlin.date(2025, 3, 1), std::nullopt},
    };
    // The same record is reused, so every case must set both ends; a case that set only one would
    // inherit the other from the previous case.
    for (const Case& c : cases) {
        invoice.deliveryStart = c.start;
        invoice.deliveryEnd = c.end;
        EXPECT_EQ(periodText(invoice), c.text);
    }
}

// filterSuggestions and linesChangedBy compare texts after trimming, and count an absent
// description as equal to an empty text.
TEST(Suggestions, FilterDropsUnchangedTextsAndApplyPicksChangedLines) {
    // Three automatic lines; "b" has no description, so an empty suggestion for it counts as
    // unchanged.
    const std::vector<InvoiceLineRecord> lines = {
        {.id = "a", .origin = "auto", .description = "Konzept"},
        {.id = "b", .origin = "auto", .description = std::nullopt},
        {.id = "c", .origin = "auto", .description = "Umsetzung"},
    };
    // "a" differs only by surrounding white space and "b" is empty, so both are dropped; "c" and
    // the unknown id "zzz" survive in their given order.
    const std::vector<LineSuggestion> suggestions = {
        {"a", "  Konzept\n"}, {"b", ""}, {"c", "Umsetzung der Seiten"}, {"zzz", "Fremd"}};
    // Equal after trimming (also an absent description against an empty text) is dropped;
    // the others keep their text and order, also for a line the sheet does not hold.
    EXPECT_EQ(filterSuggestions(lines, suggestions),
              (std::vector<LineSuggestion>{{"c", "Umsetzung der Seiten"}, {"zzz", "Fremd"}}));
    // A single suggestion equal to its line leaves nothing to show.
    EXPECT_TRUE(filterSuggestions(lines, {{"a", "Konzept"}}).empty());

    // linesChangedBy returns whole line records in the lines' own order (b before c even though c
    // is suggested first), with the new description set; the unknown id "zzz" and the unchanged
    // "a" give no record.
    const auto changed = linesChangedBy(lines, {{"c", "Neu"}, {"a", "Konzept"}, {"b", "Text"}, {"zzz", "x"}});
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].id, "b");
    EXPECT_EQ(changed[0].description, "Text");
    EXPECT_EQ(changed[1].id, "c");
    EXPECT_EQ(changed[1].description, "Neu");
    // Nothing changed, nothing to save: an empty result means the sheet writes no line.
    EXPECT_TRUE(linesChangedBy(lines, {{"a", "Konzept"}, {"b", ""}}).empty());
}

// ---- the sheet over a model

class DetailSheetTest : public ledra::testing::SuiteContainerTest {
protected:
    // A fixed clock makes the model's notion of "now" the same on every run, so drafts, periods
    // and invoice numbers do not depend on when the suite runs.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(berlin.date(2025, 3, 12, 10));
    // Built in SetUp after the suite files exist; TearDown drains its background work before
    // releasing it.
    std::unique_ptr<app::AppModel> model;
    // The caller's XDG_DATA_HOME, kept so TearDown can restore or remove it exactly as it found
    // it.
    std::optional<std::string> oldDataHome;

    // Builds a suite container with one organisation, one engagement, one meeting and five time
    // entries, then a model over it with a complete seller profile, and refreshes until the single
    // draft exists.
    void SetUp() override {
        // The base SetUp comes first because it provides the temporary folder used below.
        SuiteContainerTest::SetUp();
        // The user template folder lives under the test's folder.
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome = old;
        ::setenv("XDG_DATA_HOME", (folder.path() / "data-home").c_str(), 1);

        // The organisation's fourth argument is given so the customer carries a VAT id on the
        // invoice.
        ledra::testing::SuiteFixtureBuilder suite;
        suite.organization("acme", "Acme GmbH", "Hauptstr. 1", "DE987654321")
            .engagement("eng-1", "Relaunch", "acme", 100.0)
            .meeting("m1", "Kick-off", std::string("# Kick-off\nZiele besprochen."));
        // One description per entry; the sheet's lines take these texts, which later tests look
        // for (for example "Konzept" on the first line).
        const char* texts[] = {"Konzept", "Umsetzung", "Review", "Abstimmung", "Tests"};
        // Five entries on consecutive days: billed minutes are 60 + 30 × day, i.e. 60, 90, 120,
        // 150 and 180, all at 100 € per hour; only the first is tied to the meeting, which is what
        // the "Belege" section lists.
        for (int day = 0; day < 5; ++day) {
            suite.timeEntry({.id = "t" + std::to_string(day + 1),
                             .orgId = "acme",
                             .engagementId = "eng-1",
                             .startTime = "2025-02-0" + std::to_string(day + 3) + "T09:00:00.000Z",
                             .billedMinutes = 60 + 30 * day,
                             .rateCents = 10000,
                             .description = texts[day],
                             .meetingId = day == 0 ? std::optional<std::string>("m1") : std::nullopt});
        }
        // The container must be on disk before the model is built, since the model reads it on
        // refresh.
        suite.write();

        // The model works on files under the test's folder and uses the shared fixed clock.
        model = std::make_unique<app::AppModel>(ledra::testing::suiteModelOptions(folder.path(), clock));
        // Every field finalisation checks is filled, so finalising succeeds unless a test removes
        // one (the IBAN test does).
        SellerProfileRecord profile;
        profile.name = "Anna Muster";
        profile.addressJSON = R"({"lines":["Weg 2"],"postalCode":"10115","city":"Berlin","countryCode":"DE"})";
        profile.vatId = "DE123456789";
        profile.contactEmail = "anna@example.org";
        profile.iban = "DE02120300000000202051";
        SettingsStore(model->db()).saveSellerProfile(profile);
        // The refresh turns the unbilled entries into a draft; the assertion's message shows the
        // model's last error if none or several appear.
        QCoro::waitFor(model->refresh());
        ASSERT_EQ(model->drafts().size(), 1u) << model->lastError().value_or("").toStdString();
    }

    // Order matters: pending background writes finish before the model goes, the environment is
    // restored next, and the base class, which owns the folder, tears down last.
    void TearDown() override {
        model->waitForBackgroundWork();
        model.reset();
        if (oldDataHome)
            ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        SuiteContainerTest::TearDown();
    }

    // The single draft from SetUp; the reference points into the model's list, so copy it before
    // anything refreshes the model.
    const InvoiceRecord& draft() const { return model->drafts().front(); }

    // Every stored line of the invoice, read through the model's store, including tombstones left
    // by hidden automatic lines.
    std::vector<InvoiceLineRecord> storedLines(const std::string& invoiceID) const {
        return model->invoiceStore().fetchAllLines(invoiceID);
    }

    // A free-standing sheet at a size above its minimum; the caller owns it, unlike a sheet opened
    // by the view.
    std::unique_ptr<InvoiceDetailSheet> showSheet(const InvoiceRecord& invoice) {
        auto sheet = std::make_unique<InvoiceDetailSheet>(*model, invoice);
        sheet->resize(900, 640);
        sheet->show();
        return sheet;
    }

    // The InvoicesView with the draft's sheet opened by Enter on its row.
    std::unique_ptr<InvoicesView> openFromList(const std::string& invoiceID) {
        // The view takes the raw clock pointer; the fixture's shared_ptr keeps the clock alive for
        // the view's whole life.
        auto view = std::make_unique<InvoicesView>(*model, clock.get());
        view->resize(900, 700);
        view->show();
        // The row index is the invoice's position in listedInvoices, so the list model must
        // present rows in that same order.
        const auto listed = view->listedInvoices();
        const auto found =
            std::find_if(listed.begin(), listed.end(), [&](const InvoiceRecord& r) { return r.id == invoiceID; });
        EXPECT_NE(found, listed.end());
        // Focus with a tab reason so the list treats the Return below as a keyboard action on the
        // current row.
        view->list()->setFocus(Qt::TabFocusReason);
        view->list()->setCurrentIndex(view->list()->model()->index(static_cast<int>(found - listed.begin()), 0));
        // Return on the current row is what opens the sheet; tests then reach it through
        // view->detailSheet().
        QTest::keyClick(view->list(), Qt::Key_Return);
        return view;
    }

    // Finds an alert button by its visible text; nullptr when no button carries that text, which
    // callers turn into an assertion failure.
    static QAbstractButton* alertButton(QMessageBox* alert, const QString& text) {
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == text) return button;
        return nullptr;
    }

    // Clicks "Festschreiben", checks the confirmation's text and that it offers "Abbrechen", then
    // confirms; the finalisation itself runs on after this returns, so callers wait for its
    // outcome.
    void finalizeThroughSheet(InvoiceDetailSheet* sheet) {
        QTest::mouseClick(sheet->actionButton(DetailAction::finalize), Qt::LeftButton);
        // The alert is open right after the click, so the sheet shows it without blocking the
        // test.
        QMessageBox* alert = sheet->openAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), QStringLiteral("Rechnung festschreiben?"));
        ASSERT_TRUE(alertButton(alert, QStringLiteral("Abbrechen")));
        QTest::mouseClick(alertButton(alert, QStringLiteral("Festschreiben")), Qt::LeftButton);
    }
};

// The sheet opened from the list is window-modal with a minimum of 820 × 560, and its header,
// lines and totals come from the model's records.
TEST_F(DetailSheetTest, OpensFromTheListAndEditsTheDraftsLines) {
    const std::string id = draft().id;
    auto view = openFromList(id);
    InvoiceDetailSheet* sheet = view->detailSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->minimumSize(), QSize(820, 560));
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Entwurf"));
    EXPECT_EQ(sheet->customerLabel()->text(), QStringLiteral("Acme GmbH"));
    EXPECT_EQ(sheet->periodLabel()->text(), QStringLiteral("Februar 2025"));
    // The sheet holds exactly the model's lines for this invoice, five here, one row each.
    EXPECT_EQ(sheet->lines(), model->linesByInvoice().at(id));
    ASSERT_EQ(sheet->lines().size(), 5u);
    EXPECT_EQ(sheet->lineRows().size(), 5u);
    // Totals come from the record: net, one VAT row, gross.
    const auto totals = sheet->totalsTexts();
    ASSERT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals[0].first, QStringLiteral("Nettobetrag"));
    EXPECT_EQ(totals[0].second, money(draft().netCents, "EUR"));
    EXPECT_TRUE(totals[1].first.startsWith(QStringLiteral("USt. 19 % auf ")));
    EXPECT_EQ(totals[2], std::make_pair(QStringLiteral("Unterm Strich"), money(draft().grossCents, "EUR")));

    // Hiding an automatic line: a tombstone in the database, gone from the sheet.
    const InvoiceLineRecord hidden = sheet->lines().front();
    // deleteLine returns a task, so it is awaited here and its effect can be checked at once.
    QCoro::waitFor(sheet->deleteLine(hidden));
    EXPECT_EQ(sheet->lines().size(), 4u);
    // An automatic line is not removed from the store: its row stays with origin "tombstone",
    // which keeps it hidden from the sheet.
    const auto stored = storedLines(id);
    const auto tomb = std::find_if(stored.begin(), stored.end(), [&](const auto& l) { return l.id == hidden.id; });
    ASSERT_NE(tomb, stored.end());
    EXPECT_EQ(tomb->origin, "tombstone");

    // "+ Position" adds a user line; deleting it removes its row from the database.
    QSignalSpy changed(sheet, &InvoiceDetailSheet::linesChanged);
    // The button starts the add without handing back a task, so the count is retried rather than
    // read at once.
    QTest::mouseClick(sheet->addLineButton(), Qt::LeftButton);
    LEDRA_TRY_COMPARE(sheet->lines().size(), 5u);
    const InvoiceLineRecord added = sheet->lines().back();
    EXPECT_EQ(added.origin, "user");
    EXPECT_EQ(sheet->lineRows().size(), 5u);
    // A user line, unlike an automatic one, leaves no tombstone: its id is absent from the store
    // afterwards.
    QCoro::waitFor(sheet->deleteLine(added));
    EXPECT_EQ(sheet->lines().size(), 4u);
    for (const auto& line : storedLines(id))
        EXPECT_NE(line.id, added.id);

    // Closing the sheet clears the list's selection.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    // The view drops its sheet when it closes and clears its selection with it.
    LEDRA_TRY_VERIFY(!view->detailSheet());
    EXPECT_FALSE(view->selectedInvoice());
}

// Template and bundling changes go through the model into the invoice row.
TEST_F(DetailSheetTest, TemplateChoiceAndBundlingReachTheModel) {
    const std::string id = draft().id;
    auto sheet = showSheet(draft());
    QComboBox* picker = sheet->templatePicker();
    ASSERT_TRUE(picker);
    // Index 0 is the global default, i.e. no template id on the invoice; the built-in template
    // follows.
    ASSERT_GE(picker->count(), 2) << "the global default and the built-in template";
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Standard (global)"));
    EXPECT_EQ(picker->currentIndex(), 0);
    const QString builtIn = sheet->templates().front().id;

    // Picking a template writes its id to the invoice and shows its name in the picker.
    QCoro::waitFor(sheet->pickTemplate(builtIn));
    EXPECT_EQ(model->invoiceStore().fetch(id)->templateID, builtIn.toStdString());
    EXPECT_EQ(sheet->effectiveTemplateID(), builtIn);
    EXPECT_EQ(picker->currentText(), sheet->templates().front().name);
    // nullopt clears the invoice's template id, so effectiveTemplateID is empty as well.
    QCoro::waitFor(sheet->pickTemplate(std::nullopt));
    EXPECT_EQ(model->invoiceStore().fetch(id)->templateID, std::nullopt);
    EXPECT_EQ(sheet->effectiveTemplateID(), std::nullopt) << "the preview then uses the global default";

    // Bundling: the model's bundled lines replace the sheet's.
    QAbstractButton* bundle = sheet->bundleSwitch();
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->isChecked());
    // The spy is created before the click so it can record the busy state the bundle work starts.
    QSignalSpy busy(sheet.get(), &InvoiceDetailSheet::busyChanged);
    // While the bundling runs, the switch and "Festschreiben" are disabled but "Optimieren" stays
    // enabled.
    QTest::mouseClick(bundle, Qt::LeftButton);
    EXPECT_TRUE(sheet->isWorking());
    EXPECT_FALSE(bundle->isEnabled());
    EXPECT_FALSE(sheet->actionButton(DetailAction::finalize)->isEnabled()) << "no finalising while working";
    EXPECT_TRUE(sheet->actionButton(DetailAction::optimize)->isEnabled()) << "the AI request is not blocked";
    // Once the work ends the switch is checked, the invoice stores bundleLines, and the sheet
    // shows the model's lines again.
    LEDRA_TRY_VERIFY(!sheet->isWorking());
    EXPECT_TRUE(bundle->isChecked());
    EXPECT_TRUE(model->invoiceStore().fetch(id)->bundleLines);
    EXPECT_EQ(sheet->lines(), model->linesByInvoice().at(id));
    // All five entries are bundled into one visible line; the rest stay as tombstones, which the
    // count skips.
    int visible = 0;
    for (const auto& line : sheet->lines())
        if (line.origin != "tombstone") ++visible;
    EXPECT_EQ(visible, 1);
}

// Walks one invoice from draft through final, sent and canceled, each transition closing its
// sheet, and shows that a stale sheet stays open with a banner.
TEST_F(DetailSheetTest, FinalisingClosesTheSheetWithTheInvoiceFinalAndArchived) {
    const std::string id = draft().id;
    auto view = openFromList(id);
    InvoiceDetailSheet* sheet = view->detailSheet();
    ASSERT_TRUE(sheet);
    // "Abbrechen" only closes the alert.
    QTest::mouseClick(sheet->actionButton(DetailAction::finalize), Qt::LeftButton);
    ASSERT_TRUE(sheet->openAlert());
    QTest::mouseClick(alertButton(sheet->openAlert(), QStringLiteral("Abbrechen")), Qt::LeftButton);
    LEDRA_TRY_VERIFY(!sheet->openAlert());
    EXPECT_EQ(model->invoiceStore().fetch(id)->state, "draft");

    finalizeThroughSheet(sheet);
    // Finalisation renders and archives the document, so it is given up to two minutes before the
    // view drops the sheet.
    LEDRA_TRY_VERIFY_WITH_TIMEOUT(!view->detailSheet(), 120000);
    const auto stored = model->invoiceStore().fetch(id);
    EXPECT_EQ(stored->state, "final");
    // The first final invoice of the year gets the first number of its series.
    EXPECT_EQ(stored->number, "RE-2025-001");
    EXPECT_TRUE(ArchiveStore(model->db()).hasArchive(id));
    EXPECT_FALSE(view->selectedInvoice());

    // The final invoice: marking it sent closes its sheet.
    auto finalSheet = showSheet(*stored);
    EXPECT_EQ(finalSheet->titleLabel()->text(), QStringLiteral("RE-2025-001"));
    QTest::mouseClick(finalSheet->actionButton(DetailAction::markSent), Qt::LeftButton);
    LEDRA_TRY_VERIFY_WITH_TIMEOUT(!finalSheet->isVisible(), 60000);
    EXPECT_EQ(model->invoiceStore().fetch(id)->state, "sent");

    // A sheet still showing the invoice as final: marking sent again fails, so the
    // sheet stays open and says why.
    auto staleSheet = showSheet(*stored);
    QTest::mouseClick(staleSheet->actionButton(DetailAction::markSent), Qt::LeftButton);
    LEDRA_TRY_VERIFY_WITH_TIMEOUT(!staleSheet->isWorking(), 60000);
    EXPECT_TRUE(staleSheet->isVisible());
    EXPECT_TRUE(staleSheet->banner()->isVisibleTo(staleSheet.get()));
    EXPECT_FALSE(staleSheet->banner()->message().isEmpty());
    EXPECT_EQ(model->invoiceStore().fetch(id)->state, "sent");

    // Cancelling the sent invoice through its confirmation closes the sheet.
    auto sentSheet = showSheet(*model->invoiceStore().fetch(id));
    QTest::mouseClick(sentSheet->actionButton(DetailAction::cancel), Qt::LeftButton);
    QMessageBox* alert = sentSheet->openAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Rechnung stornieren?"));
    // For a cancellation the safe choice is the default button, so a plain Return only closes the
    // question.
    EXPECT_EQ(static_cast<QAbstractButton*>(alert->defaultButton()), alertButton(alert, QStringLiteral("Abbrechen")));
    QTest::mouseClick(alertButton(alert, QStringLiteral("Stornieren")), Qt::LeftButton);
    LEDRA_TRY_VERIFY_WITH_TIMEOUT(!sentSheet->isVisible(), 120000);
    EXPECT_EQ(model->invoiceStore().fetch(id)->state, "canceled");
}

// With the IBAN removed from the seller profile, finalising fails: the sheet stays in the view,
// the banner names the missing field, and the invoice stays a draft.
TEST_F(DetailSheetTest, FailedFinalisationKeepsTheSheetOpenWithTheReason) {
    const std::string id = draft().id;
    // Copied from the store, stripped of its IBAN and saved back before the sheet opens.
    SellerProfileRecord noIBAN = *SettingsStore(model->db()).sellerProfile();
    noIBAN.iban.reset();
    SettingsStore(model->db()).saveSellerProfile(noIBAN);

    auto view = openFromList(id);
    InvoiceDetailSheet* sheet = view->detailSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->banner()->isVisibleTo(sheet));
    finalizeThroughSheet(sheet);
    LEDRA_TRY_VERIFY_WITH_TIMEOUT(!sheet->isWorking(), 60000);
    // The same sheet object is still the view's, not a reopened one.
    ASSERT_EQ(view->detailSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->banner()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->banner()->message(),
              QStringLiteral("Stammdaten unvollständig (IBAN) \u2014 bitte in den Einstellungen ergänzen."));
    EXPECT_EQ(model->invoiceStore().fetch(id)->state, "draft");
    // A failed attempt leaves "Festschreiben" enabled for another try once the data is complete.
    EXPECT_TRUE(sheet->actionButton(DetailAction::finalize)->isEnabled()) << "the user may try again";
}

// For each state the sheet's visible actions must equal detailActions for that state, so the
// widget and the pure function cannot drift apart.
TEST_F(DetailSheetTest, ActionBarPerState) {
    using A = DetailAction;
    struct Case {
        std::string state;
        std::vector<DetailAction> actions;
    };
    // "Festschreiben" appears in every state; only drafts have the template picker, the bundle
    // switch and "Optimieren"; final has "mark sent", sent has "mark paid", and only final and
    // sent offer cancellation.
    const std::vector<Case> cases = {
        {"draft", {A::templatePicker, A::bundleSwitch, A::optimize, A::preview, A::finalize}},
        {"final", {A::preview, A::exportFile, A::finalize, A::markSent, A::cancel}},
        {"sent", {A::preview, A::exportFile, A::finalize, A::markPaid, A::cancel}},
        {"paid", {A::preview, A::exportFile, A::finalize}},
        {"canceled", {A::preview, A::exportFile, A::finalize}},
        {"archived", {A::preview, A::exportFile, A::finalize}},
    };
    // Only the state is changed on a copy of the draft; the sheet is never shown here, as the
    // actions exist without layout.
    for (const Case& c : cases) {
        InvoiceRecord invoice = draft();
        invoice.state = c.state;
        InvoiceDetailSheet sheet(*model, invoice);
        EXPECT_EQ(sheet.visibleActions(), c.actions) << c.state;
        EXPECT_EQ(detailActions(c.state), c.actions) << c.state;
        QAbstractButton* finalize = sheet.actionButton(A::finalize);
        // Outside drafts the finalise button is disabled and its tooltip says the invoice is
        // already final.
        EXPECT_EQ(finalize->isEnabled(), c.state == "draft") << c.state;
        EXPECT_EQ(finalize->toolTip(), c.state == "draft" ? QStringLiteral(
                                           "Nummer vergeben, unveränderlich machen, in den Graphen publizieren.")
                                                          : QStringLiteral("Bereits festgeschrieben."))
            << c.state;
        // Only a draft has the "+ Position" button.
        EXPECT_EQ(sheet.addLineButton() != nullptr, c.state == "draft") << c.state;
    }
    // Texts of the state actions.
    InvoiceRecord sent = draft();
    sent.state = "sent";
    InvoiceDetailSheet sentSheet(*model, sent);
    EXPECT_EQ(sentSheet.actionButton(A::markPaid)->text(), QStringLiteral("Als bezahlt markieren — ledra."));
    EXPECT_EQ(sentSheet.actionButton(A::exportFile)->text(), QStringLiteral("Exportieren…"));

    // A draft without automatic lines: "Optimieren" is disabled and says why.
    InvoiceRecord empty{.id = "empty", .state = "draft", .orgURN = "sarvo:core/org/acme", .currencyCode = "EUR"};
    auto emptySheet = showSheet(empty);
    EXPECT_FALSE(emptySheet->actionButton(A::optimize)->isEnabled());
    EXPECT_EQ(emptySheet->actionButton(A::optimize)->toolTip(),
              QStringLiteral("Keine automatischen Positionen vorhanden."));
    auto draftSheet = showSheet(draft());
    EXPECT_TRUE(draftSheet->actionButton(A::optimize)->isEnabled());
    EXPECT_EQ(draftSheet->actionButton(A::optimize)->toolTip(),
              QStringLiteral("Beschreibungen der automatischen Positionen per AI formulieren."));
}

// Applying suggestions writes only lines whose text changes; with nothing changed the model is not
// touched at all.
TEST_F(DetailSheetTest, ApplyingSuggestionsSavesOnlyChangedLines) {
    const std::string id = draft().id;
    auto sheet = showSheet(draft());
    const auto lines = sheet->lines();
    ASSERT_GE(lines.size(), 2u);

    // All equal: nothing reaches the model.
    QSignalSpy modelLines(model.get(), &app::AppModel::linesByInvoiceChanged);
    // One suggestion per line, each equal to its current text.
    std::vector<LineSuggestion> same;
    for (const auto& line : lines)
        same.push_back({line.id, line.description.value_or("")});
    QCoro::waitFor(sheet->applySuggestions(same));
    EXPECT_EQ(modelLines.count(), 0);
    // After applying, the sheet holds no suggestions any more, even when nothing was written.
    EXPECT_FALSE(sheet->aiSuggestions());
    EXPECT_EQ(storedLines(id), model->linesByInvoice().at(id));

    // One changed, one equal: only the changed one is written; the sheet shows it.
    const auto before = storedLines(id);
    // lines[1] gets a new text; lines[0] is suggested unchanged and must stay as it was.
    QCoro::waitFor(sheet->applySuggestions(
        {{lines[1].id, "Umsetzung der Startseite"}, {lines[0].id, lines[0].description.value_or("")}}));
    const auto after = storedLines(id);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].id == lines[1].id) {
            EXPECT_EQ(after[i].description, "Umsetzung der Startseite");
        } else {
            EXPECT_EQ(after[i], before[i]);
        }
    }
    EXPECT_EQ(sheet->lines()[1].description, "Umsetzung der Startseite");
}

// A backend that always answers 500 makes the request fail; the suggestion sheet still opens and
// shows the error text, and "Optimieren" is usable again.
TEST_F(DetailSheetTest, FailedAIRequestShowsItsTextAndClosingTheReviewClearsIt) {
    // An Ollama backend that answers every request with a server error.
    ledra::testing::LoopbackServer ollama([](const ledra::testing::ReceivedRequest&) {
        return ledra::testing::CannedResponse{.status = 500, .body = "{}"};
    });
    model->aiSettings().setBackend(app::AIBackend::ollama);
    model->aiSettings().setOllamaBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(ollama.port()));

    auto sheet = showSheet(draft());
    QTest::mouseClick(sheet->actionButton(DetailAction::optimize), Qt::LeftButton);
    LEDRA_TRY_VERIFY_WITH_TIMEOUT(!sheet->isSuggesting(), 30000);
    ASSERT_TRUE(sheet->aiError());
    EXPECT_FALSE(sheet->aiError()->isEmpty());
    EXPECT_FALSE(sheet->aiSuggestions());
    ASSERT_TRUE(sheet->reviewSheet());
    // The suggestion window has its own minimum size of 560 × 420.
    EXPECT_EQ(sheet->reviewSheet()->minimumSize(), QSize(560, 420));
    EXPECT_TRUE(sheet->actionButton(DetailAction::optimize)->isEnabled());

    // Closed by the window (Escape): nothing applied, the AI state is gone.
    sheet->reviewSheet()->reject();
    LEDRA_TRY_VERIFY(!sheet->reviewSheet());
    EXPECT_FALSE(sheet->aiError());
    EXPECT_FALSE(sheet->aiSuggestions());
}

// With no usable AI backend (a new user's default) the review shows the failure; each of its
// ways out takes its window away and leaves the detail sheet usable.
TEST_F(DetailSheetTest, EveryWayOutOfTheReviewSheetClosesItsWindow) {
    // A name for the failure message and the action that closes the suggestion window.
    struct Way {
        const char* name;
        std::function<void(AISuggestionSheet*)> close;
    };
    // Two buttons found by object name, the Escape key, and close() as the window system's
    // request.
    const std::vector<Way> ways = {
        {"Verwerfen",
         [](AISuggestionSheet* review) {
             QTest::mouseClick(review->findChild<QAbstractButton*>(QStringLiteral("dismissButton")), Qt::LeftButton);
         }},
        {"the close button",
         [](AISuggestionSheet* review) {
             QTest::mouseClick(review->findChild<QAbstractButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
         }},
        {"Escape", [](AISuggestionSheet* review) { QTest::keyClick(review, Qt::Key_Escape); }},
        // The window's close button: the window system asks the window to close.
        {"the window's close", [](AISuggestionSheet* review) { review->close(); }},
    };
    // No backend is configured, so each "Optimieren" fails and opens the window with the error.
    auto sheet = showSheet(draft());
    for (const Way& way : ways) {
        QTest::mouseClick(sheet->actionButton(DetailAction::optimize), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isSuggesting(); }, 30000)) << way.name;
        ASSERT_TRUE(sheet->reviewSheet()) << way.name;
        // QPointer becomes null if the window is deleted, so the wait below accepts a deleted
        // window as well as a hidden one.
        const QPointer<AISuggestionSheet> review = sheet->reviewSheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(review.data())) << way.name;
        // The window's "errorText" label shows exactly the sheet's error.
        EXPECT_EQ(review->findChild<QLabel*>(QStringLiteral("errorText"))->text(), *sheet->aiError()) << way.name;
        way.close(review);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !review || !review->isVisible(); }, 3000)) << way.name;
        EXPECT_FALSE(sheet->reviewSheet()) << way.name;
        EXPECT_FALSE(sheet->aiError()) << way.name;
        EXPECT_TRUE(sheet->isVisible()) << way.name;
    }
}

// Closing the sheet while "Optimieren" waits on a server that trickles bytes for
// minutes ends the request: the transfer is aborted, nothing is shown afterwards.
TEST_F(DetailSheetTest, ClosingTheSheetCancelsTheRunningSuggestion) {
    // Counts chat requests; the server's handler increments it while the test reads it, hence the
    // atomic.
    std::atomic<int> chats{0};
    // The model list answers at once; every other request gets a reply that trickles one blank
    // every 200 ms.
    ledra::testing::LoopbackServer ollama([&](const ledra::testing::ReceivedRequest& request) {
        if (request.target == "/api/tags")
            return ledra::testing::CannedResponse{.body =
                                                      R"({"models":[{"name":"qwen2.5:14b","model":"qwen2.5:14b"}]})"};
        ++chats;
        ledra::testing::CannedResponse trickle;
        // 1500 pieces × 200 ms = 300 s, the five minutes the request would take if closing did not
        // end it.
        for (int i = 0; i < 1500; ++i)
            trickle.pieces.push_back({std::chrono::milliseconds(200), " "});
        return trickle;
    });
    model->aiSettings().setBackend(app::AIBackend::ollama);
    model->aiSettings().setOllamaBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(ollama.port()));
    model->aiSettings().setOllamaModel(QStringLiteral("qwen2.5:14b"));

    auto sheet = showSheet(draft());
    QTest::mouseClick(sheet->actionButton(DetailAction::optimize), Qt::LeftButton);
    // Close only after the chat request has reached the server, so the close really meets a
    // running transfer.
    LEDRA_TRY_COMPARE_WITH_TIMEOUT(chats.load(), 1, 20000);
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    // The request ends long before the server would have finished (5 minutes).
    LEDRA_TRY_VERIFY_WITH_TIMEOUT(!sheet->isSuggesting(), 10000);
    EXPECT_FALSE(sheet->aiError());
    EXPECT_FALSE(sheet->aiSuggestions());
    EXPECT_FALSE(sheet->reviewSheet());
}

// A fake backend returns three proposals, one unchanged; the user unticks one of the two shown,
// and only the ticked one reaches the store.
TEST_F(DetailSheetTest, OptimiseAgainstAFakeOllamaAppliesOnlyAcceptedProposals) {
    const std::string id = draft().id;
    const auto lines = model->linesByInvoice().at(id);
    ASSERT_GE(lines.size(), 3u);
    // The proposals are the JSON content of the chat answer, keyed by line id with the text under
    // "beschreibung".
    nlohmann::json proposals = nlohmann::json::array();
    proposals.push_back({{"id", lines[0].id}, {"beschreibung", "Konzeption der neuen Seitenstruktur"}});
    proposals.push_back({{"id", lines[1].id}, {"beschreibung", lines[1].description.value_or("")}}); // unchanged
    proposals.push_back({{"id", lines[2].id}, {"beschreibung", "Review der Umsetzung"}});
    // Tags give the model list; any other request gets a complete chat answer holding the
    // proposals, marked done.
    ledra::testing::LoopbackServer ollama([&](const ledra::testing::ReceivedRequest& request) {
        if (request.target == "/api/tags")
            return ledra::testing::CannedResponse{.body =
                                                      R"({"models":[{"name":"qwen2.5:14b","model":"qwen2.5:14b"}]})"};
        nlohmann::json answer = {{"model", "qwen2.5:14b"},
                                 {"message", {{"role", "assistant"}, {"content", proposals.dump()}}},
                                 {"done", true}};
        return ledra::testing::CannedResponse{.body = answer.dump()};
    });
    model->aiSettings().setBackend(app::AIBackend::ollama);
    model->aiSettings().setOllamaBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(ollama.port()));
    model->aiSettings().setOllamaModel(QStringLiteral("qwen2.5:14b"));

    auto sheet = showSheet(draft());
    QTest::mouseClick(sheet->actionButton(DetailAction::optimize), Qt::LeftButton);
    // Right after the click the sheet is suggesting and the button reads "Optimiere…".
    EXPECT_TRUE(sheet->isSuggesting());
    EXPECT_EQ(sheet->actionButton(DetailAction::optimize)->text(), QStringLiteral("Optimiere…"));
    LEDRA_TRY_VERIFY_WITH_TIMEOUT(!sheet->isSuggesting(), 30000);
    ASSERT_TRUE(sheet->aiSuggestions()) << sheet->aiError().value_or("").toStdString();
    // The unchanged proposal for lines[1] is dropped, leaving those for lines[0] and lines[2].
    EXPECT_EQ(sheet->aiSuggestions()->size(), 2u) << "the unchanged proposal is dropped";
    ASSERT_TRUE(sheet->reviewSheet());
    const QPointer<AISuggestionSheet> review = sheet->reviewSheet();

    // The user unticks the second proposal in the review sheet and applies the rest.
    const auto boxes = sheet->reviewSheet()->findChildren<QAbstractButton*>(QStringLiteral("suggestionCheckBox"));
    ASSERT_EQ(boxes.size(), 2);
    // Clicking unticks it; lines[2] must keep its old text.
    QTest::mouseClick(boxes[1], Qt::LeftButton);
    auto* apply = sheet->reviewSheet()->findChild<QAbstractButton*>(QStringLiteral("applyButton"));
    ASSERT_TRUE(apply);
    QTest::mouseClick(apply, Qt::LeftButton);
    LEDRA_TRY_VERIFY(!sheet->reviewSheet());
    // Applying takes the review's window away, not only the sheet's hold on it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !review || !review->isVisible(); }, 3000));
    // The sheet takes the model's lines after the last save, so waiting for them waits for every save.
    const auto shownDescription = [&](const std::string& lineID) {
        // The shown text of one line, or empty if the sheet no longer holds it.
        for (const auto& line : sheet->lines())
            if (line.id == lineID) return line.description.value_or("");
        return std::string();
    };
    LEDRA_TRY_COMPARE_WITH_TIMEOUT(shownDescription(lines[0].id), std::string("Konzeption der neuen Seitenstruktur"), 10000);
    const auto stored = storedLines(id);
    for (const auto& line : stored) {
        // The accepted proposal is stored.
        if (line.id == lines[0].id) {
            EXPECT_EQ(line.description, "Konzeption der neuen Seitenstruktur");
        }
        // The unticked proposal leaves the stored text as it was.
        if (line.id == lines[2].id) {
            EXPECT_EQ(line.description, lines[2].description);
        }
    }
}

// Renders the draft sheet to an image; only a non-null image is checked.
TEST_F(DetailSheetTest, Screenshot) {
    auto sheet = showSheet(draft());
    ASSERT_EQ(sheet->lines().size(), 5u);
    // Sized again and given one event pass so the layout is done before the grab.
    sheet->resize(900, 640);
    QCoreApplication::processEvents();
    const QImage image = test::saveScreenshot(*sheet, QStringLiteral("InvoiceDetailSheet-draft"));
    EXPECT_FALSE(image.isNull());
}

} // namespace

// ---- tried as a user would: edits that stick, Escape, alignment, sizes, currency, focus

namespace {

// Left and right edge of a widget in the sheet's coordinates.
std::pair<int, int> span(const QWidget* widget, const QWidget* sheet) {
    // mapTo gives the top-left in the sheet's coordinates; the right value is one past the last
    // pixel, so adjacent widgets have first == previous second.
    const int left = widget->mapTo(sheet, QPoint(0, 0)).x();
    return {left, left + widget->width()};
}

// The first label with exactly this text; headings are found by their visible capitals, and
// nullptr means none.
QLabel* headingLabel(const QWidget& sheet, const QString& text) {
    for (QLabel* label : sheet.findChildren<QLabel*>())
        if (label->text() == text) return label;
    return nullptr;
}

// Pixels of exactly this colour inside a rectangle of an image.
int countPixels(const QImage& image, const QRect& area, const QColor& color) {
    // Colours are compared with the alpha byte masked off, so a pixel matches on red, green and
    // blue alone.
    int count = 0;
    // Clipped to the image first, so a rectangle widened past the sheet's edge reads no pixels out
    // of range.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (color.rgb() & 0xFFFFFF)) ++count;
    return count;
}

// Replaces the field's text as typing would (QTest types ASCII only).
void type(QLineEdit* field, const QString& text) {
    // Select-all and a Backspace key event empty the field the way a user would, and insert then
    // puts the whole text at the cursor at once.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    field->insert(text);
}

} // namespace

// After Return the row shows the typed values at once; the store and totals follow, and a second
// edit starts from the stored values.
TEST_F(DetailSheetTest, ASavedEditShowsAtOnceAndTheNextEditStartsFromTheStoredLine) {
    const std::string id = draft().id;
    const int64_t netBefore = draft().netCents;
    auto sheet = showSheet(draft());
    LineRow* row = sheet->lineRows().front();
    const std::string lineID = row->line().id;

    row->beginEdit();
    // 1,5 h at 95,50 € is 90 minutes and 9550 cents; 1,5 × 95,50 € = 143,25 €, the 14325 cents the
    // row shows.
    type(row->hoursField(), QStringLiteral("1,5"));
    type(row->rateField(), QStringLiteral("95,50 €"));
    QTest::keyClick(row->rateField(), Qt::Key_Return);
    ASSERT_FALSE(row->isEditing());
    // The row shows the saved values at once, before the model has written them.
    EXPECT_EQ(row->quantityLabel()->text(), QStringLiteral("1,5 h"));
    // The rate is shown without trailing zeros: 95,50 becomes "95,5 €".
    EXPECT_EQ(row->rateLabel()->text(), QStringLiteral("95,5 €"));
    EXPECT_EQ(row->netLabel()->text(), money(14325, "EUR"));

    // The line as stored now, or a default record if it is missing.
    const auto stored = [&] {
        for (const auto& line : storedLines(id))
            if (line.id == lineID) return line;
        return InvoiceLineRecord{};
    };
    // The save runs in the background, so the minutes are retried; then the price is read
    // directly.
    LEDRA_TRY_COMPARE(stored().quantityMinutes, std::optional<int64_t>(90));
    EXPECT_EQ(stored().unitPriceCents, 9550);
    // The totals follow the stored invoice.
    const int64_t netAfter = model->invoiceStore().fetch(id)->netCents;
    EXPECT_NE(netAfter, netBefore);
    // The net total follows the stored invoice, which changed with the line.
    LEDRA_TRY_COMPARE(sheet->totalsTexts().front().second, money(netAfter, "EUR"));
    EXPECT_EQ(sheet->totalsTexts().back().second, money(model->invoiceStore().fetch(id)->grossCents, "EUR"));

    // The second edit starts from what is stored; changing only the text keeps the numbers.
    LineRow* again = sheet->lineRows().front();
    ASSERT_EQ(again->line().id, lineID);
    again->beginEdit();
    // The editor opens with the stored numbers.
    EXPECT_EQ(again->hoursField()->text(), QStringLiteral("1,5"));
    EXPECT_EQ(again->rateField()->text(), QStringLiteral("95,5 €"));
    // Only the description is changed; the minutes and price must stay 90 and 9550.
    type(again->descriptionField(), QStringLiteral("Konzept, überarbeitet"));
    QTest::keyClick(again->descriptionField(), Qt::Key_Return);
    LEDRA_TRY_COMPARE(stored().description, std::optional<std::string>("Konzept, überarbeitet"));
    EXPECT_EQ(stored().quantityMinutes, 90);
    EXPECT_EQ(stored().unitPriceCents, 9550);
    EXPECT_EQ(again->quantityLabel()->text(), QStringLiteral("1,5 h"));
}

// Escape inside an editing row neither closes the sheet nor ends the edit nor drops typed text, in
// the hours field or in the title field.
TEST_F(DetailSheetTest, EscapeInAnEditingRowKeepsTheSheetAndTheTypedValues) {
    const std::string id = draft().id;
    auto sheet = showSheet(draft());
    LineRow* row = sheet->lineRows().front();
    row->beginEdit();
    type(row->hoursField(), QStringLiteral("7"));
    for (QWidget* field : {static_cast<QWidget*>(row->hoursField()), static_cast<QWidget*>(row->titleField())}) {
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(row->isEditing());
        EXPECT_EQ(row->hoursField()->text(), QStringLiteral("7"));
    }
    // Return then commits: "7" hours is 7 × 60 = 420 minutes.
    QTest::keyClick(row->hoursField(), Qt::Key_Return);
    LEDRA_TRY_COMPARE(storedLines(id).front().quantityMinutes, std::optional<int64_t>(420));
    // Without an open edit, Escape closes the sheet as before.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

// A link that arrives while a line is being edited commits the edit as Return does and
// then opens its invoice; the typed text is in the database file.
TEST_F(DetailSheetTest, ALinkDuringALineEditCommitsItAndOpensItsInvoice) {
    // A second, final invoice is stored and the model refreshed so the link has a target.
    const std::string id = draft().id;
    InvoiceRecord other = draft();
    other.id = "other-invoice";
    other.state = "final";
    other.number = "RE-2025-001";
    model->invoiceStore().save(other);
    QCoro::waitFor(model->refresh());

    auto view = openFromList(id);
    QPointer<InvoiceDetailSheet> sheet = view->detailSheet();
    ASSERT_TRUE(sheet);
    LineRow* row = sheet->lineRows().front();
    const std::string lineID = row->line().id;
    row->beginEdit();
    // Typed, not committed: nothing has written it yet.
    type(row->descriptionField(), QStringLiteral("halb getippt"));

    // The link arrives while the edit is open; the view switches to the other invoice's sheet at
    // once.
    model->setDeepLinkInvoiceID(QStringLiteral("other-invoice"));
    ASSERT_TRUE(view->detailSheet());
    EXPECT_EQ(view->detailSheet()->invoice().id, "other-invoice");
    EXPECT_EQ(model->deepLinkInvoiceID(), std::nullopt) << "the request is used up";
    // Read through a separate read-only database on the file, so the check sees what reached disk
    // rather than the model's memory.
    const auto storedDescription = [&] {
        const InvoiceStore disk(AppDatabase::makeReadOnly(folder.path() / "data/ledra.sqlite"));
        for (const InvoiceLineRecord& line : disk.fetchAllLines(id))
            if (line.id == lineID) return line.description;
        return std::optional<std::string>();
    };
    LEDRA_TRY_COMPARE(storedDescription(), std::optional<std::string>("halb getippt"));
    // The old sheet is deleted, which nulls the QPointer.
    LEDRA_TRY_VERIFY(!sheet);
    view->clearSelection();
}

// The sheet opens with its first stop, the close button, focused and showing the ring.
TEST_F(DetailSheetTest, TheFirstStopShowsItsRingWhenTheSheetOpens) {
    // Focus goes to the close button once the window is active; the test waits for both.
    auto sheet = showSheet(draft());
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sheet->closeButton(); }, 2000));
    // A short wait gives the focus ring time to be painted before the grab.
    QTest::qWait(50);
    const QImage image = sheet->grab().toImage();
    // The rectangle is widened by 4 px on each side so a ring drawn around the button's edge is
    // counted too; more than 20 pixels of the brand's dark green count as a ring.
    const QRect area =
        QRect(sheet->closeButton()->mapTo(sheet.get(), QPoint(0, 0)), sheet->closeButton()->size()).adjusted(-4, -4, 4, 4);
    EXPECT_GT(countPixels(image, area, app::Color::brandGreenDark()), 20);
}

// Tab walks the sheet as it reads: close button, each line, "+ Position", "Belege", then
// the action bar left to right.
TEST_F(DetailSheetTest, TabFollowsTheReadingOrder) {
    // Tab must visit parts in non-decreasing reading order and reach every part; the meetings must
    // be loaded first, or "Belege" would offer no stop.
    auto sheet = showSheet(draft());
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->meetingsSection()->rows().empty(); }, 5000));
    // Ranks the focused widget by the part containing it (children of a row count as that row): 0
    // close button, 1..n the rows, n+1 "+ Position", n+2 "Belege", n+3 the action bar. With five
    // rows: 0, 1–5, 6, 7 and 8; -1 for anything else.
    const auto part = [&](const QWidget* widget) -> int {
        const auto within = [&](const QWidget* p) { return p && (p == widget || p->isAncestorOf(widget)); };
        if (within(sheet->closeButton())) return 0;
        const auto rows = sheet->lineRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (within(rows[i])) return 1 + static_cast<int>(i);
        const int next = 1 + static_cast<int>(rows.size());
        if (within(sheet->addLineButton())) return next;
        if (within(sheet->meetingsSection())) return next + 1;
        if (within(sheet->templatePicker()) || within(sheet->bundleSwitch())) return next + 2;
        for (DetailAction action : sheet->visibleActions())
            if (within(sheet->actionButton(action))) return next + 2;
        return -1;
    };
    // Starts at the close button so the walk ends when focus wraps back to it; 40 presses bound
    // the walk if it never does.
    sheet->closeButton()->setFocus(Qt::TabFocusReason);
    std::vector<int> parts{0};
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (focused == sheet->closeButton()) break;
        parts.push_back(part(focused));
        EXPECT_NE(parts.back(), -1) << focused->metaObject()->className();
    }
    // Non-decreasing, since several stops may share a part (the fields of one row, the buttons of
    // the bar).
    EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end()));
    // Every rank from 0 to n+3 must appear at least once.
    const int rowCount = static_cast<int>(sheet->lineRows().size());
    // Every part is visited: the lines, "+ Position", "Belege" and the bar.
    for (int expected = 0; expected <= rowCount + 3; ++expected)
        EXPECT_NE(std::find(parts.begin(), parts.end(), expected), parts.end()) << expected;
}

// In every state the POS heading lines up with the first row's position on the left; MENGE,
// PREIS/H, STEUER and NETTO line up with their values on the right; every totals value ends where
// NETTO ends.
TEST_F(DetailSheetTest, HeadingsValuesAndTotalsAlignInEveryState) {
    for (const char* state : {"draft", "final", "sent", "paid", "canceled"}) {
        InvoiceRecord invoice = draft();
        invoice.state = state;
        // Non-drafts get a number so their header looks as it would for a real final invoice.
        if (invoice.state != "draft") invoice.number = "RE-2025-001";
        auto sheet = showSheet(invoice);
        // One event pass lets the layout place the widgets before positions are compared.
        QCoreApplication::processEvents();
        ASSERT_FALSE(sheet->lineRows().empty());
        const LineRow* row = sheet->lineRows().front();
        const QWidget* s = sheet.get();
        EXPECT_EQ(span(headingLabel(*s, QStringLiteral("POS.")), s).first, span(row->positionLabel(), s).first)
            << state;
        const std::pair<const char*, const QWidget*> columns[] = {
            {"MENGE", row->quantityLabel()},
            {"PREIS/H", row->rateLabel()},
            {"STEUER", row->taxLabelWidget()},
            {"NETTO", row->netLabel()},
        };
        // Right edges are compared, since these columns hold numbers that end at one line.
        for (const auto& [heading, value] : columns) {
            QLabel* label = headingLabel(*s, QString::fromUtf8(heading));
            ASSERT_TRUE(label) << heading;
            EXPECT_EQ(span(label, s).second, span(value, s).second) << state << " " << heading;
        }
        const int netRight = span(headingLabel(*s, QStringLiteral("NETTO")), s).second;
        for (const QLabel* value : sheet->findChildren<QLabel*>(QStringLiteral("totalsValue")))
            EXPECT_EQ(span(value, s).second, netRight) << state << " " << value->text().toStdString();
        if (invoice.state == "final") test::saveScreenshot(*sheet, QStringLiteral("InvoiceDetailSheet-final"));
    }
}

// At the minimum size 820 × 560 each state's controls get at least their hint width (or their
// maximum, if smaller), do not overlap, and end within 24 px of the right edge.
TEST_F(DetailSheetTest, ActionBarFitsAtTheMinimumSizeInEveryState) {
    for (const char* state : {"draft", "final", "sent", "paid"}) {
        InvoiceRecord invoice = draft();
        invoice.state = state;
        InvoiceDetailSheet sheet(*model, invoice);
        // The sheet's own minimum is set here as the openers set it, since a free-standing sheet
        // has none of its own.
        sheet.setMinimumSize(820, 560); // as the openers do
        sheet.resize(820, 560);
        sheet.show();
        QCoreApplication::processEvents();
        EXPECT_GE(sheet.width(), 820) << state;
        EXPECT_GE(sheet.height(), 560) << state;
        QWidget* previous = nullptr;
        // In draft state the picker is a combo box rather than a button, so it is fetched apart.
        for (DetailAction action : sheet.visibleActions()) {
            QWidget* control = action == DetailAction::templatePicker ? static_cast<QWidget*>(sheet.templatePicker())
                                                                      : sheet.actionButton(action);
            ASSERT_TRUE(control);
            EXPECT_GE(control->width(), std::min(control->sizeHint().width(), control->maximumWidth())) << state;
            EXPECT_LE(span(control, &sheet).second, sheet.width() - 26 + 2) << state;
            if (previous) {
                // Each control starts at or after the previous one's right edge, so visible order
                // is left to right.
                EXPECT_GE(span(control, &sheet).first, span(previous, &sheet).second) << state;
            }
            previous = control;
        }
        if (invoice.state == "sent") test::saveScreenshot(sheet, QStringLiteral("InvoiceDetailSheet-sent-minimum"));
    }
}

// An invoice that cancels another (stornoOfInvoiceID set) is final yet offers no cancellation: the
// list lacks it and no button exists.
TEST_F(DetailSheetTest, ACancellationInvoiceOffersNoCancellation) {
    InvoiceRecord storno = draft();
    storno.state = "final";
    storno.number = "RE-2025-002";
    storno.stornoOfInvoiceID = "original";
    InvoiceDetailSheet sheet(*model, storno);
    EXPECT_EQ(sheet.visibleActions(), (std::vector<DetailAction>{DetailAction::preview, DetailAction::exportFile,
                                                                 DetailAction::finalize, DetailAction::markSent}));
    EXPECT_EQ(sheet.actionButton(DetailAction::cancel), nullptr);
}

// With the currency set to USD no label shows a euro sign; rates end in " $", line amounts and
// totals are dollars, and the VAT row names the net in dollars.
TEST_F(DetailSheetTest, EveryAmountOfAUsdInvoiceIsInDollars) {
    InvoiceRecord usd = draft();
    usd.currencyCode = "USD";
    auto sheet = showSheet(usd);
    QCoreApplication::processEvents();
    test::saveScreenshot(*sheet, QStringLiteral("InvoiceDetailSheet-usd"));
    for (const QLabel* label : sheet->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QChar(u'€'))) << label->text().toStdString();
    for (const LineRow* row : sheet->lineRows()) {
        EXPECT_TRUE(row->rateLabel()->text().endsWith(QStringLiteral(" $"))) << row->rateLabel()->text().toStdString();
        EXPECT_EQ(row->netLabel()->text(), money(row->line().netCents.value_or(0), "USD"));
    }
    const auto totals = sheet->totalsTexts();
    ASSERT_EQ(totals.size(), 3u);
    for (const auto& [label, value] : totals)
        EXPECT_TRUE(value.endsWith(QStringLiteral("$"))) << label.toStdString() << ": " << value.toStdString();
    EXPECT_EQ(totals[1].first, QStringLiteral("USt. 19 % auf ") + money(usd.netCents, "USD"));

    // The price field speaks the same currency, and an unchanged commit keeps the price.
    LineRow* row = sheet->lineRows().front();
    // Kept to show that Return without changes keeps the price.
    const InvoiceLineRecord before = row->line();
    row->beginEdit();
    // The rate field shows the price in the invoice's currency: 100 $.
    EXPECT_EQ(row->rateField()->text(), QStringLiteral("100 $"));
    QTest::keyClick(row->rateField(), Qt::Key_Return);
    EXPECT_FALSE(row->isEditing());
    // An unchanged commit neither marks the field as refused nor changes the price.
    EXPECT_FALSE(LineRow::isMarked(row->rateField()));
    EXPECT_EQ(row->line().unitPriceCents, before.unitPriceCents);
}

// A row stored with another amount than its document prints (rows written before
// amounts were taken from the printed quantity stay as written): the sheet shows the
// printed amount, and the lines add up to "Nettobetrag".
TEST_F(DetailSheetTest, EachLineShowsTheAmountItsDocumentPrints) {
    // The first stored line is rewritten with an amount taken from the exact minutes: 284 min is
    // 4,7333 h, × 95 € = 449,67 €.
    InvoiceLineRecord line = model->invoiceStore().fetchLines(draft().id).front();
    line.quantityMinutes = 284;
    line.unitPriceCents = 9500;
    line.netCents = 44967; // 284/60 × 95 €, from the exact minutes
    model->invoiceStore().saveLine(line);
    const std::string id = draft().id;
    // The state and number are changed directly in the store, bypassing finalisation, so the
    // stored line amount stays as written.
    model->db().writer()->write([&](sql::Connection& c) {
        c.execute("UPDATE invoice SET state = 'final', number = 'RE-2025-009' WHERE id = ?1", {id});
    });
    QCoro::waitFor(model->refresh());
    const InvoiceRecord invoice = *model->invoiceStore().fetch(id);
    ASSERT_EQ(invoice.state, "final");
    // The final row still holds 44967 cents.
    for (const auto& stored : model->invoiceStore().fetchLines(id))
        if (stored.id == line.id) {
            EXPECT_EQ(stored.netCents, 44967) << "a final row stays as written";
        }
    auto sheet = showSheet(invoice);
    QCoreApplication::processEvents();

    // The sheet shows the printed amount instead: 284 minutes print as 4,73 h, and 4,73 × 95 € =
    // 449,35 €, i.e. 44935 cents, 32 cents below the stored value.
    int64_t sum = 0;
    for (const LineRow* row : sheet->lineRows()) {
        if (row->line().id == line.id) {
            EXPECT_EQ(row->netLabel()->text(), money(44935, "EUR")) << "4,73 h × 95,00 €";
        }
        // Summed from documentNetCents, not netCents, so the rows add up to the invoice's net.
        sum += row->line().documentNetCents();
        EXPECT_EQ(row->netLabel()->text(), money(row->line().documentNetCents(), "EUR"));
    }
    // The invoice net equals the sum of the printed amounts, and the first total shows it.
    EXPECT_EQ(sum, invoice.netCents);
    const auto totals = sheet->totalsTexts();
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals[0].second, money(sum, "EUR"));
}

// Every Tab stop in draft and in final state shows the brand's focus ring, and none is a scroll
// area.
TEST_F(DetailSheetTest, EveryFocusStopShowsTheKitsFocusRing) {
    for (const char* state : {"draft", "final"}) {
        InvoiceRecord invoice = draft();
        invoice.state = state;
        auto sheet = showSheet(invoice);
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        // Round the whole chain by Tab, checking each stop after the key took it there.
        std::vector<QWidget*> visited;
        // The first Tab goes to the focused widget if any, else to the sheet itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet.get(), Qt::Key_Tab);
        // At most 60 stops; the loop ends when focus returns to the first stop.
        for (int i = 0; i < 60; ++i) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused) << state;
            if (!visited.empty() && focused == visited.front()) break;
            visited.push_back(focused);
            // A scroll area taking focus counts as a stop with no visible ring.
            EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(focused))
                << state << ": a stop without a visible ring: " << focused->metaObject()->className();
            const QImage image = sheet->grab().toImage();
            const QRect area = QRect(focused->mapTo(sheet.get(), QPoint(0, 0)), focused->size()).adjusted(-4, -4, 4, 4);
            EXPECT_GT(countPixels(image, area, app::Color::brandGreenDark()), 20)
                << state << ": no focus ring on " << focused->metaObject()->className() << " "
                << focused->accessibleName().toStdString();
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        // A draft must have at least 10 stops and a final invoice at least 4; the draft's rows and
        // "+ Position" add stops.
        EXPECT_GE(visited.size(), invoice.state == "draft" ? 10u : 4u) << state;
    }
}

// A 200-character title, a five-line description with a long unbroken address and a long company
// name neither widen the sheet nor push any column past its edge.
TEST_F(DetailSheetTest, LongTextsAreElidedAndKeepEveryColumnInsideTheSheet) {
    const std::string id = draft().id;
    InvoiceLineRecord line = model->linesByInvoice().at(id).front();
    QString title;
    // The phrase is repeated until at least 200 characters, then cut to exactly 200.
    while (title.size() < 200)
        title += QStringLiteral("Relaunch der Website mit neuer Navigation ");
    line.title = title.left(200).toStdString();
    line.description = "Konzept und Abstimmung mit dem Team\nUmsetzung der Startseite und der Unterseiten\n"
                       "Review der Texte mit der Redaktion\nTests auf allen Geräten und Browsern\n"
                       "https://example.org/ein/sehr/langer/pfad/ohne/leerzeichen/der/nicht/umbrechen/kann/"
                       "und/trotzdem/nicht/aus/der/zeile/ragen/darf";
    // Saved through the model so the sheet below reads the long texts from its lines.
    QCoro::waitFor(model->saveLine(line));
    ASSERT_FALSE(model->lastError()) << model->lastError()->toStdString();
    InvoiceRecord invoice = draft();
    // A company name of 70 characters, and the delivery period beside it.
    invoice.orgURN = "sarvo:core/org/Müller-Lüdenscheidt Beratungsgesellschaft für Informationstechnik mbH";

    auto sheet = std::make_unique<InvoiceDetailSheet>(*model, invoice);
    sheet->setMinimumSize(820, 560);
    sheet->resize(820, 560);
    sheet->show();
    // Fifty milliseconds for wrapped labels to take their final heights before anything is
    // measured.
    QTest::qWait(50); // the texts' heights settle as the layout gives them their widths
    test::saveScreenshot(*sheet, QStringLiteral("InvoiceDetailSheet-longtexts"));
    EXPECT_EQ(sheet->width(), 820) << "long texts do not widen the sheet";

    const LineRow* row = sheet->lineRows().front();
    // The label keeps the full title as its text; only its shown lines are cut.
    ASSERT_EQ(row->titleLabel()->text(), title.left(200));
    // The title shows on one line ending in an ellipsis (U+2026).
    EXPECT_EQ(row->titleLabel()->shownLines().size(), 1);
    EXPECT_TRUE(row->titleLabel()->shownLines().front().endsWith(QChar(0x2026)));
    const QStringList description = row->descriptionLabel()->shownLines();
    // The description shows two lines at most, the last with an ellipsis, and the label is no
    // taller than two line spacings plus a pixel.
    ASSERT_EQ(description.size(), 2);
    EXPECT_TRUE(description.back().endsWith(QChar(0x2026))) << description.back().toStdString();
    EXPECT_LE(row->descriptionLabel()->height(), 2 * row->descriptionLabel()->fontMetrics().lineSpacing() + 1);
    // The customer name fits in full and ends before the period label begins.
    EXPECT_FALSE(sheet->customerLabel()->isElided());
    EXPECT_LE(span(sheet->customerLabel(), sheet.get()).second, span(sheet->periodLabel(), sheet.get()).first);

    const QWidget* s = sheet.get();
    // The row's amount, its remove button and the close button all end at least 26 px inside the
    // right edge.
    for (const QWidget* part :
         {static_cast<const QWidget*>(row->netLabel()), static_cast<const QWidget*>(row->removeButton()),
          static_cast<const QWidget*>(sheet->closeButton())})
        EXPECT_LE(span(part, s).second, sheet->width() - 26) << part->metaObject()->className();
    // The title ends before the quantity column starts.
    EXPECT_LE(span(row->titleLabel(), s).second, span(row->quantityLabel(), s).first);
    const int netRight = span(headingLabel(*s, QStringLiteral("NETTO")), s).second;
    for (const QLabel* value : sheet->findChildren<QLabel*>(QStringLiteral("totalsValue")))
        EXPECT_EQ(span(value, s).second, netRight) << value->text().toStdString();
}

// Closing the sheet with a line edit open commits it as Return does, whichever way it
// closes; the line is read back from the database file.
TEST_F(DetailSheetTest, ClosingTheSheetCommitsTheOpenLineEdit) {
    // Closing by the close button, by close() or by closing all windows at once commits the open
    // line edit as Return would.
    const std::string id = draft().id;
    // Read back through a read-only database on the file, so the check sees disk; a default record
    // if the line is missing.
    const auto storedOnDisk = [&](const std::string& lineID) {
        const InvoiceStore disk(AppDatabase::makeReadOnly(folder.path() / "data/ledra.sqlite"));
        for (const InvoiceLineRecord& line : disk.fetchAllLines(id))
            if (line.id == lineID) return line;
        return InvoiceLineRecord{};
    };
    const struct {
        const char* way;
        std::function<void(InvoiceDetailSheet&)> close;
    } ways[] = {
        {"close button", [](InvoiceDetailSheet& s) { QTest::mouseClick(s.closeButton(), Qt::LeftButton); }},
        {"window close", [](InvoiceDetailSheet& s) { s.close(); }},
        {"quit", [](InvoiceDetailSheet&) { QApplication::closeAllWindows(); }},
    };
    // Each way gets a new sheet; the second row is edited.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        auto sheet = showSheet(draft());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        LineRow* row = sheet->lineRows().at(1);
        const std::string lineID = row->line().id;
        row->beginEdit();
        // The text names the way, so a value left by an earlier way would not pass.
        const QString typed = QStringLiteral("Getippt, dann %1").arg(QString::fromUtf8(way.way));
        type(row->descriptionField(), typed);
        // 2,5 hours must arrive as 150 minutes.
        type(row->hoursField(), QStringLiteral("2,5"));
        way.close(*sheet);
        EXPECT_FALSE(sheet->isVisible());
        // The commit's write may still be pending, so background work is drained before the file
        // is read.
        model->waitForBackgroundWork();
        EXPECT_EQ(storedOnDisk(lineID).description, std::optional<std::string>(typed.toStdString()));
        EXPECT_EQ(storedOnDisk(lineID).quantityMinutes, std::optional<int64_t>(150));
        // No model error remains after the close.
        LEDRA_TRY_VERIFY(!model->lastError().has_value() || model->lastError()->isEmpty());
    }
}

// A number that cannot be read keeps the sheet open: the field is marked, the banner
// says why, and the other typed values are saved.
TEST_F(DetailSheetTest, ARefusedNumberKeepsTheClosingSheetOpenAndSaysWhy) {
    // "zwei" cannot be read as hours, so neither close gets the sheet out: the field stays marked
    // with its text and the banner explains, while the description is saved.
    const std::string id = draft().id;
    auto sheet = showSheet(draft());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    LineRow* row = sheet->lineRows().front();
    const std::string lineID = row->line().id;
    // The stored minutes from before the edit; the refused hours must leave them unchanged.
    const std::optional<int64_t> minutesBefore = row->line().quantityMinutes;
    row->beginEdit();
    type(row->descriptionField(), QStringLiteral("Text bleibt"));
    type(row->hoursField(), QStringLiteral("zwei"));
    for (const char* way : {"close button", "window close"}) {
        SCOPED_TRACE(way);
        if (std::string(way) == "close button")
            QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
        else
            sheet->close();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(row->isEditing());
        EXPECT_TRUE(LineRow::isMarked(row->hoursField()));
        EXPECT_EQ(row->hoursField()->text(), QStringLiteral("zwei"));
        EXPECT_TRUE(sheet->banner()->isVisibleTo(sheet.get()));
        EXPECT_EQ(sheet->banner()->message(), InvoicesTexts::sheetKeptOpenForRefusedInput());
    }
    // The description is saved even though the hours were refused.
    model->waitForBackgroundWork();
    const InvoiceStore disk(AppDatabase::makeReadOnly(folder.path() / "data/ledra.sqlite"));
    for (const InvoiceLineRecord& line : disk.fetchAllLines(id)) {
        if (line.id != lineID) continue;
        EXPECT_EQ(line.description, std::optional<std::string>("Text bleibt"));
        EXPECT_EQ(line.quantityMinutes, minutesBefore);
    }
    // Corrected, the sheet closes.
    type(row->hoursField(), QStringLiteral("2"));
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
}

namespace {

// The text pdftotext reads from PDF bytes, white space folded to single blanks.
std::string pdfText(const std::string& pdf, const std::filesystem::path& file) {
    // The PDF bytes are written to a file because pdftotext reads from a file; its "-" argument
    // sends the text to standard output.
    std::ofstream(file, std::ios::binary) << pdf;
    std::string text =
        ledra::testing::runShell("pdftotext -enc UTF-8 " + ledra::testing::shellQuoted(file.string()) + " -").output;
    // Folds spaces, newlines, tabs and form feeds into single blanks and drops leading ones, so a
    // text that wraps across lines in the PDF is still found as one string.
    std::string folded;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (blank && (folded.empty() || folded.back() == ' ')) continue;
        folded.push_back(blank ? ' ' : c);
    }
    return folded;
}

} // namespace

// Every action of the sheet that reads, prints, finalises or replaces the invoice or its
// lines first commits the open line edit as Return does. Each runs twice with the edit
// open: with an hours text that cannot be read it does not run (the field stays marked,
// the banner names the action and the reason, the typed description is saved, nothing
// is finalised); corrected, it runs, and the database file holds what was typed. The
// preview's page and the archived PDF of the final invoice print it.
TEST_F(DetailSheetTest, EveryActionCommitsTheOpenLineEditFirst) {
    // A second, final invoice gives the link case a target.
    const std::string id = draft().id;
    InvoiceRecord other = draft();
    other.id = "other-invoice";
    other.state = "final";
    other.number = "RE-2025-050";
    model->invoiceStore().save(other);
    QCoro::waitFor(model->refresh());
    // Every check below reads the database file through a fresh read-only store, not the model's
    // memory.
    const fs::path database = folder.path() / "data/ledra.sqlite";
    const auto onDisk = [&] { return InvoiceStore(AppDatabase::makeReadOnly(database)); };
    const auto storedLine = [&](const std::string& lineID) {
        for (const InvoiceLineRecord& line : onDisk().fetchAllLines(id))
            if (line.id == lineID) return line;
        return InvoiceLineRecord{};
    };
    // Non-tombstone lines on disk, i.e. the lines the sheet shows.
    const auto shownLineCount = [&] {
        std::size_t count = 0;
        for (const InvoiceLineRecord& line : onDisk().fetchAllLines(id))
            if (line.origin != "tombstone") ++count;
        return count;
    };
    const auto storedInvoice = [&] { return *onDisk().fetch(id); };

    // Shared by the cases' lambdas; the loop replaces them for each case.
    std::unique_ptr<InvoicesView> view;
    QPointer<InvoiceDetailSheet> sheet;
    std::string removedID;
    std::size_t countBefore = 0;
    using namespace std::chrono_literals;
    // An action, the check that it ran, and how long to wait; the name is the one the refusal
    // banner quotes.
    struct Case {
        QString action; // as the refusal names it
        std::function<void()> act;
        std::function<bool()> done;
        // Generous: the saves and reloads before the action run on a loaded machine too.
        std::chrono::milliseconds wait = 60s;
    };
    // The order matters: "Festschreiben" comes last because it turns the draft final, and every
    // case before it expects a draft. The template chosen by Key_Down and the bundling stay set
    // for the cases after them.
    const Case cases[] = {
        {QStringLiteral("Vorschau"), [&] { QTest::mouseClick(sheet->actionButton(DetailAction::preview), Qt::LeftButton); },
         [&] { return sheet->previewSheet() != nullptr; }},
        {QStringLiteral("Optimieren"),
         [&] { QTest::mouseClick(sheet->actionButton(DetailAction::optimize), Qt::LeftButton); },
         [&] { return sheet->reviewSheet() != nullptr; }},
        {QStringLiteral("Vorlage"), [&] { QTest::keyClick(sheet->templatePicker(), Qt::Key_Down); },
         [&] { return storedInvoice().templateID.has_value(); }},
        {QStringLiteral("Einträge bündeln"),
         [&] { QTest::mouseClick(sheet->bundleSwitch(), Qt::LeftButton); },
         [&] { return storedInvoice().bundleLines && !sheet->isWorking(); }},
        {QStringLiteral("+ Position"),
         [&] {
             // Counted right before the click, so "done" means exactly one more line on disk and
             // in the sheet.
             countBefore = shownLineCount();
             QTest::mouseClick(sheet->addLineButton(), Qt::LeftButton);
         },
         [&] { return shownLineCount() == countBefore + 1 && sheet->lines().size() == countBefore + 1; }},
        {QStringLiteral("Zeile entfernen"),
         [&] {
             countBefore = shownLineCount();
             // The last row is removed while the first row is being edited.
             LineRow* last = sheet->lineRows().back();
             removedID = last->line().id;
             QTest::mouseClick(last->removeButton(), Qt::LeftButton);
         },
         [&] { return shownLineCount() + 1 == countBefore && sheet->lines().size() + 1 == countBefore; }},
        {QStringLiteral("ledra://"), [&] { model->setDeepLinkInvoiceID(QStringLiteral("other-invoice")); },
         [&] { return view->detailSheet() && view->detailSheet()->invoice().id == "other-invoice"; }},
        {QStringLiteral("Festschreiben"),
         [&] {
             QTest::mouseClick(sheet->actionButton(DetailAction::finalize), Qt::LeftButton);
             // If the confirmation opens, it is answered "Festschreiben"; after a refused commit
             // none must open.
             if (QMessageBox* alert = sheet->openAlert())
                 QTest::mouseClick(alertButton(alert, QStringLiteral("Festschreiben")), Qt::LeftButton);
         },
         [&] {
             // The sheet closes once the model's finalisation (render, archive, export) has ended.
             return storedInvoice().state == "final" && ArchiveStore(AppDatabase::makeReadOnly(database)).hasArchive(id)
                    && !view->detailSheet();
         },
         120s},
    };
    // Numbers the cases, so each types its own text and hours.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        // The sheet starts from the lines as stored.
        QCoro::waitFor(model->loadLines(QString::fromStdString(id)));
        view = openFromList(id);
        sheet = view->detailSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
        ASSERT_GE(sheet->lineRows().size(), 2u);
        QPointer<LineRow> row = sheet->lineRows().front();
        const std::string lineID = row->line().id;
        const std::optional<int64_t> minutesBefore = storedLine(lineID).quantityMinutes;
        // "Getippt-1", "Getippt-2" and so on: a text a previous case could not have left.
        const QString typed = QStringLiteral("Getippt-%1").arg(++index);
        // "1,75" for the first case, "2,75" for the second: index × 60 + 45 minutes, e.g. 105 then
        // 165.
        const QString hours = QStringLiteral("%1,75").arg(index);
        // The stored minutes must differ from the target, or the later check could pass without
        // any save.
        ASSERT_NE(minutesBefore, std::optional<int64_t>(index * 60 + 45));
        row->beginEdit();
        type(row->descriptionField(), typed);
        // "1,7x5" cannot be read as a number, so the commit is refused.
        type(row->hoursField(), QStringLiteral("1,7x5"));

        // Refused: the action does not run; the rest of the edit is saved.
        c.act();
        // The description part of the edit is saved even though the hours are refused.
        LEDRA_TRY_COMPARE_WITH_TIMEOUT(storedLine(lineID).description, std::optional<std::string>(typed.toStdString()),
                                       30000);
        // Drained and one event pass before checking, so a refused action had every chance to
        // start.
        model->waitForBackgroundWork();
        QCoreApplication::processEvents();
        EXPECT_FALSE(c.done());
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->isEditing());
        EXPECT_TRUE(LineRow::isMarked(row->hoursField()));
        EXPECT_EQ(row->hoursField()->text(), QStringLiteral("1,7x5"));
        EXPECT_TRUE(row->refusedMessage()->isVisibleTo(row));
        EXPECT_TRUE(sheet->banner()->isVisibleTo(sheet.data()));
        // A link names no action, so its banner text differs; every other case names its action.
        EXPECT_EQ(sheet->banner()->message(), c.action == QStringLiteral("ledra://")
                                                  ? InvoicesTexts::linkStoppedForRefusedInput()
                                                  : InvoicesTexts::actionStoppedForRefusedInput(c.action));
        EXPECT_EQ(storedLine(lineID).quantityMinutes, minutesBefore);
        EXPECT_EQ(storedInvoice().state, "draft");
        EXPECT_FALSE(sheet->openAlert());

        // Corrected: the action runs with the typed line saved first.
        type(row->hoursField(), hours);
        c.act();
        // Now the action runs; the finalise case gets its 120 s, the others 60 s.
        LEDRA_TRY_VERIFY_WITH_TIMEOUT(c.done(), static_cast<int>(c.wait.count()));
        // A link opens its invoice without waiting for the save it started.
        LEDRA_TRY_COMPARE_WITH_TIMEOUT(storedLine(lineID).quantityMinutes, std::optional<int64_t>(index * 60 + 45),
                                       30000);
        EXPECT_EQ(storedLine(lineID).description, std::optional<std::string>(typed.toStdString()));
        // The row may be gone once the action rebuilt or closed the sheet.
        if (row) {
            EXPECT_FALSE(row->isEditing());
        }
        if (c.action == QStringLiteral("Vorschau")) {
            PDFPreviewSheet* preview = sheet->previewSheet();
            // The preview renders asynchronously; it ends with PDF bytes or an error, and an error
            // fails the case with its text.
            LEDRA_TRY_VERIFY_WITH_TIMEOUT(preview->pdfData().has_value() || preview->renderError().has_value(), 60000);
            ASSERT_TRUE(preview->pdfData()) << preview->renderError().value_or(QString()).toStdString();
            const std::string page = pdfText(preview->pdfData()->toStdString(), folder.path() / "preview.pdf");
            EXPECT_NE(page.find(typed.toStdString()), std::string::npos) << page;
            EXPECT_NE(page.find(hours.toStdString()), std::string::npos) << page;
            preview->reject();
        }
        // Closing the suggestion window keeps it from outliving this case.
        if (c.action == QStringLiteral("Optimieren")) sheet->reviewSheet()->reject();
        if (c.action == QStringLiteral("Festschreiben")) {
            // The archived PDF of the final invoice must print the typed description and hours as
            // well.
            const auto archived = ArchiveStore(AppDatabase::makeReadOnly(database)).fetch(id);
            ASSERT_TRUE(archived);
            const std::string page = pdfText(archived->pdf, folder.path() / "final.pdf");
            EXPECT_NE(page.find(typed.toStdString()), std::string::npos) << page;
            EXPECT_NE(page.find(hours.toStdString()), std::string::npos) << page;
            EXPECT_TRUE(storedInvoice().number.has_value());
        }
        // Clearing the view's selection closes the sheet, so the next case opens a new one.
        view->clearSelection();
        LEDRA_TRY_VERIFY(!view->detailSheet());
        view.reset();
        model->waitForBackgroundWork();
    }
}

// The sheet shows each line's quantity as its document prints it, in hundredths of an
// hour, so that quantity × price is the amount beside it; read from the database file.
// Opening the editor shows the same number, and a commit without changes keeps the minutes.
TEST_F(DetailSheetTest, EachLineShowsTheQuantityItsDocumentPrints) {
    // Each line's quantity is shown rounded to hundredths of an hour, and the amount is that shown
    // quantity × price, so both columns multiply as printed.
    const std::string id = draft().id;
    const struct {
        int64_t minutes;
        int64_t priceCents;
        const char* quantity;
        // Case table: 105 min is 1,75 h × 140 € = 245 €; 95 min is 1,5833 h, shown 1,58 h × 55 € =
        // 86,90 €; 100 min is 1,6667 h, shown 1,67 h × 100 € = 167 €; 90 min × 95,50 € = 143,25 €;
        // 120 min = 2 h, shown without decimals.
        int64_t netCents;
    } cases[] = {
        {105, 14000, "1,75 h", 24500}, // 1,75 × 140 €
        {95, 5500, "1,58 h", 8690},    // 1,58 × 55 €
        {100, 10000, "1,67 h", 16700},
        {90, 9550, "1,5 h", 14325},
        {120, 10000, "2 h", 20000},
    };
    // The five stored lines in store order; case i is written to line i.
    std::vector<InvoiceLineRecord> lines = model->invoiceStore().fetchLines(id);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i].quantityMinutes = cases[i].minutes;
        lines[i].unitPriceCents = cases[i].priceCents;
        model->invoiceStore().saveLine(lines[i]);
    }
    QCoro::waitFor(model->refresh());
    // Read from the file so the sheet is built from the invoice as stored.
    const InvoiceStore disk(AppDatabase::makeReadOnly(folder.path() / "data/ledra.sqlite"));
    auto sheet = showSheet(*disk.fetch(id));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    // Stored lines by id, to check each row against its own stored record.
    std::map<std::string, InvoiceLineRecord> stored;
    for (const InvoiceLineRecord& line : disk.fetchLines(id))
        stored.emplace(line.id, line);
    ASSERT_EQ(sheet->lineRows().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        LineRow* row = sheet->lineRows()[i];
        SCOPED_TRACE(cases[i].quantity);
        // This confirms the sheet's row order matches the store's, so case i applies to row i.
        ASSERT_EQ(stored.at(row->line().id).quantityMinutes, cases[i].minutes);
        EXPECT_EQ(row->quantityLabel()->text(), QString::fromUtf8(cases[i].quantity));
        EXPECT_EQ(row->rateLabel()->text(), formatRate(cases[i].priceCents));
        EXPECT_EQ(row->netLabel()->text(), money(cases[i].netCents, "EUR"));
    }
    // Typing a quantity keeps working: the editor shows the printed number, an unchanged
    // commit keeps the minutes, a typed number is taken as typed.
    LineRow* row = sheet->lineRows().front();
    const std::string lineID = row->line().id;
    row->beginEdit();
    // The editor opens with the printed number.
    EXPECT_EQ(row->hoursField()->text(), QStringLiteral("1,75"));
    // An unchanged commit must keep 105 minutes; the shown number is not written back as a new
    // quantity.
    QTest::keyClick(row->hoursField(), Qt::Key_Return);
    model->waitForBackgroundWork();
    LEDRA_TRY_VERIFY(!sheet->lineRows().empty() && !sheet->lineRows().front()->isEditing());
    EXPECT_EQ(disk.fetch(id)->state, "draft");
    for (const InvoiceLineRecord& line : disk.fetchLines(id))
        if (line.id == lineID) {
            EXPECT_EQ(line.quantityMinutes, 105);
        }
    row = sheet->lineRows().front();
    row->beginEdit();
    // 0,4 h is taken as typed: 0,4 × 60 = 24 minutes, and 0,4 × 140 € = 56 € beside it.
    type(row->hoursField(), QStringLiteral("0,4"));
    QTest::keyClick(row->hoursField(), Qt::Key_Return);
    EXPECT_EQ(row->quantityLabel()->text(), QStringLiteral("0,4 h"));
    EXPECT_EQ(row->netLabel()->text(), money(5600, "EUR"));
    const auto minutes = [&] {
        for (const InvoiceLineRecord& line : disk.fetchLines(id))
            if (line.id == lineID) return line.quantityMinutes;
        return std::optional<int64_t>();
    };
    LEDRA_TRY_COMPARE(minutes(), std::optional<int64_t>(24));
    test::saveScreenshot(*sheet, QStringLiteral("InvoiceDetailSheet-printed-quantities"));
}
