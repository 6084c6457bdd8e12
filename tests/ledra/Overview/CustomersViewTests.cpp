// The customers screen, the customer card and the billing rule sheet over a model on a
// fixture suite container.
#include "OverviewFixture.h"

#include "Core/Parties.h"
#include "Invoices/InvoiceDetailSheet.h"
#include "LedraModel/Brand.h"
#include "LedraModel/Formatters.h"
#include "Overview/BillingRuleSheet.h"
#include "Overview/CustomersView.h"
#include "Storage/BillingRuleStore.h"
#include "Widgets/BrandButton.h"
#include "Widgets/CardGrid.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/SymbolViews.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <nlohmann/json.hpp>

#include <fstream>

using namespace ledra;
using namespace ledra::app;
using namespace ledra::test;

namespace {

// Screens here run over a model built on the fixture's suite container. Tests switch
// gate->draftsAllowed off so that a refresh leaves customers without drafts.
class CustomersTest : public ScreenTest {
protected:
    // Waiting until the window is exposed makes layout and geometry real before a test reads
    // positions or clicks.
    std::unique_ptr<CustomersView> showView(QSize size = {1000, 800}) {
        auto view = std::make_unique<CustomersView>(*model);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // Matches the org id exactly, so ACME and acme are different; returns null when no card
    // matches.
    static OrgCard* card(const CustomersView& view, const std::string& id) {
        for (OrgCard* c : view.cards())
            if (c->org().id == id) return c;
        return nullptr;
    }

    // The gear click creates the sheet, and the card then holds it until it closes. EXPECT is used
    // rather than ASSERT because ASSERT works only in void functions, so callers check for null
    // themselves.
    BillingRuleSheet* openSheet(OrgCard* card) {
        card->gearButton()->click();
        BillingRuleSheet* sheet = card->billingSheet();
        EXPECT_NE(sheet, nullptr);
        if (sheet) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        }
        return sheet;
    }

    // Reads through a fresh store on each call, so it sees what the database holds, not what an
    // open sheet holds.
    BillingRuleRecord stored(const std::string& urn) { return BillingRuleStore(model->db()).rule(urn); }

    // Beta (time, no draft yet), ACME (capital id, time and projects), Gamma (nothing).
    void threeCustomers() {
        // ACME's colour uses the form wrapped in double hashes, which orgColor accepts. Gamma has
        // no colour and gets the brand green.
        suite.organization("beta", "Beta AG", std::nullopt, std::nullopt, "#3366CC")
            .organization("ACME", "Acme GmbH", std::nullopt, std::nullopt, "##d9421f##")
            .organization("gamma", "Gamma KG")
            .engagement("web", "Website", "ACME")
            .engagement("app", "App", "ACME")
            .engagement("ops", "Betrieb", "beta")
            .timeEntry({.id = "a1",
                        .orgId = "ACME",
                        .engagementId = "web",
                        .startTime = "2026-03-03T09:00:00Z",
                        .billedMinutes = 90})
            .timeEntry({.id = "a2",
                        .orgId = "ACME",
                        .engagementId = "app",
                        .startTime = "2026-03-04T09:00:00Z",
                        .billedMinutes = 60})
            .timeEntry({.id = "b1",
                        .orgId = "beta",
                        .startTime = "2026-03-05T09:00:00Z",
                        .billedMinutes = 150,
                        .rateCents = 8000});
        // The model is built only after the suite data is written.
        makeModel();
    }
};

} // namespace

TEST(OrgColor, ReadsHexadecimalRGBAndFallsBackToBrandGreen) {
    const QColor green = Color::brandGreen();
    // orgColor reads hex digits after an optional '#', '+' or '##…##' wrapper. 1FFFFFFFF is larger
    // than 32 bits and falls back. 12FF0000 loses its leading 12, leaving red. F00 is read as the
    // number 0x000F00, so green is 0x0F. -0 is zero and gives black, while -1 falls back. A
    // leading space, a 0x prefix, a G or an inner # all fall back too.
    const struct {
        std::optional<std::string> text;
        QColor expected;
    } cases[] = {
        {"#3DA467", QColor(0x3D, 0xA4, 0x67)},
        {"3da467", QColor(0x3D, 0xA4, 0x67)},
        {"##3DA467##", QColor(0x3D, 0xA4, 0x67)},
        {"+3DA467", QColor(0x3D, 0xA4, 0x67)},
        {"#", green},
        {"", green},
        {std::nullopt, green},
        {" 3DA467", green},
        {"0x3DA467", green},
        {"3DA46G", green},
        {"1FFFFFFFF", green},
        {"12FF0000", QColor(255, 0, 0)},
        {"-0", QColor(0, 0, 0)},
        {"-1", green},
        {"F00", QColor(0x00, 0x0F, 0x00)},
        {"3D#A467", green},
    };
    for (const auto& c : cases) {
        // Names the failing input in the output; a missing text shows as (none).
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(orgColor(c.text), c.expected);
    }
}

TEST_F(CustomersTest, AnEmptyDirectoryShowsTheEmptyState) {
    // No suite data is written, so the model knows no customer.
    makeModel();
    refresh();
    auto view = showView();
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_TRUE(view->cards().empty());
    test::saveScreenshot(*view, QStringLiteral("CustomersEmpty"));
}

// Tab stops only at controls that show their focus; the scrolling page itself is none.
TEST_F(CustomersTest, TheScrollingPageIsNoTabStop) {
    threeCustomers();
    refresh();
    auto view = showView();
    // These are the widgets that take focus on Tab; none of them may be a scroll area.
    const std::vector<QWidget*> stops = tabStops(*view);
    EXPECT_FALSE(stops.empty());
    for (QWidget* stop : stops)
        EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(stop)) << stop->metaObject()->className();
}

TEST_F(CustomersTest, CardsFollowTheModelsOrderWithTheirFactsAndActions) {
    threeCustomers();
    // With drafts not allowed, the first refresh leaves every customer without a draft, so beta's
    // card offers to create one.
    gate->draftsAllowed = false;
    refresh();
    auto view = showView();
    ASSERT_FALSE(view->showsEmptyState());
    std::vector<std::string> order;
    for (OrgCard* c : view->cards())
        order.push_back(c->org().id);
    EXPECT_EQ(order, (std::vector<std::string>{"ACME", "beta", "gamma"})) << "the model's order, by name";
    // At the 1000-pixel view width the grid fits three columns.
    EXPECT_EQ(view->grid()->columnCount(1000 - 52), 3);

    OrgCard* beta = card(*view, "beta");
    EXPECT_EQ(beta->color(), QColor(0x33, 0x66, 0xCC));
    // Beta's 150 minutes show as 2,5 h. At 8000 cents an hour they come to 20000 cents, which is
    // 200,00 €.
    EXPECT_EQ(beta->factTexts(), (QStringList{QStringLiteral("2,5 h unabgerechnet"), QStringLiteral("1 Projekt")}));
    EXPECT_EQ(beta->footerText(), QStringLiteral("Entwurf jetzt erzeugen"));
    EXPECT_EQ(beta->unbilledAmounts().text(), "200,00\u00A0€");
    OrgCard* gamma = card(*view, "gamma");
    EXPECT_EQ(gamma->color(), Color::brandGreen());
    // Gamma has no time and no engagements, so it shows no facts at all.
    EXPECT_TRUE(gamma->factTexts().isEmpty());
    EXPECT_EQ(gamma->footerText(), QStringLiteral("Keine offenen Stunden"));
    EXPECT_EQ(card(*view, "ACME")->gearButton()->toolTip(), QStringLiteral("Abrechnungseinstellungen"));

    // "Entwurf jetzt erzeugen" runs the refresh, shows that it works and opens nothing;
    // afterwards the card shows the new draft.
    gate->draftsAllowed = true;
    // The click turns the button busy at once, before the refresh it starts has finished.
    beta->footerButton()->click();
    EXPECT_TRUE(beta->footerButton()->isBusy());
    EXPECT_EQ(beta->footerText(), QStringLiteral("Entwurf wird erzeugt …"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return beta->draftCount() == 1; }, 10000));
    model->waitForBackgroundWork();
    // Creating a draft this way opens no detail sheet.
    EXPECT_EQ(view->detailSheet(), nullptr);
    // The draft count joins the facts between the hours and the projects.
    EXPECT_EQ(beta->factTexts(), (QStringList{QStringLiteral("2,5 h unabgerechnet"), QStringLiteral("1 Entwurf"),
                                              QStringLiteral("1 Projekt")}));
    EXPECT_EQ(beta->footerText(), QStringLiteral("Entwurf prüfen →"));

    // ACME's id has capitals: its drafts (lower-case URNs) are found and counted.
    OrgCard* acme = card(*view, "ACME");
    // The same refresh also drafted ACME's time, one draft for each of its two engagements.
    EXPECT_EQ(acme->draftCount(), 2);
    EXPECT_EQ(acme->factTexts(), (QStringList{QStringLiteral("2,5 h unabgerechnet"), QStringLiteral("2 Entwurfe"),
                                              QStringLiteral("2 Projekte")}));
    test::saveScreenshot(*view, QStringLiteral("CustomersCards"));

    // "Entwurf prüfen →" opens that customer's newest draft; another card's draft replaces it.
    acme->footerButton()->click();
    // With a draft present, the footer opens the newest one in the view's single detail sheet.
    ASSERT_NE(view->detailSheet(), nullptr);
    EXPECT_EQ(view->selectedDraft()->orgURN, "sarvo:core/org/acme");
    EXPECT_EQ(view->selectedDraft()->id, acme->existingDraft()->id);
    // Beta's click swaps the selection in place; rejecting the sheet then clears it.
    beta->footerButton()->click();
    EXPECT_EQ(view->selectedDraft()->orgURN, "sarvo:core/org/beta");
    view->detailSheet()->reject();
    EXPECT_EQ(view->selectedDraft(), std::nullopt);
}

TEST_F(CustomersTest, AFailingDraftCreationShowsTheModelsTextInTheBanner) {
    threeCustomers();
    // No drafts exist yet, so the footer click below starts a refresh that has to read the time
    // tracker's projection.
    gate->draftsAllowed = false;
    refresh();
    auto view = showView();
    // The time tracker's projection becomes unreadable.
    std::ofstream(container / "vamo.projection.sqlite", std::ios::trunc) << "kein SQLite, nur Text";
    // The refresh fails on the overwritten file. The test waits first for the error and then for
    // the button to leave its busy state, since the two need not happen together.
    card(*view, "beta")->footerButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->lastError().has_value(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card(*view, "beta")->footerButton()->isBusy(); }, 10000));
    EXPECT_FALSE(view->banner()->isHidden());
    // The banner shows exactly the model's error text.
    EXPECT_EQ(view->banner()->message(), *model->lastError());
}

TEST_F(CustomersTest, ANarrowWindowShowsOneColumnAndAWideOneSeveral) {
    threeCustomers();
    refresh();
    auto view = showView({420, 700});
    // At 420 pixels the first two cards share an x, so they sit in one column.
    EXPECT_EQ(view->cards()[0]->x(), view->cards()[1]->x());
    view->resize(1400, 700);
    // A short wait lets the grid lay itself out again after the resize.
    QTest::qWait(20);
    EXPECT_LT(view->cards()[0]->x(), view->cards()[1]->x());
    // Card widths stay between 300 and 440 pixels even in the wide window.
    EXPECT_LE(view->cards()[0]->width(), 440);
    EXPECT_GE(view->cards()[0]->width(), 300);
}

TEST_F(CustomersTest, BillingRuleSheetRoundTripsEveryFieldUnderTheLowerCaseKey) {
    threeCustomers();
    refresh();
    // The overview's switch stored a grouping; the sheet must keep it.
    ASSERT_TRUE(QCoro::waitFor(model->setBillingGrouping(true, QStringLiteral("ACME"))));
    model->waitForBackgroundWork();
    auto view = showView();
    OrgCard* acme = card(*view, "ACME");
    BillingRuleSheet* sheet = openSheet(acme);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 540);
    test::saveScreenshot(*sheet, QStringLiteral("BillingRuleSheet"));

    // The defaults of a customer without stored edits.
    EXPECT_EQ(sheet->formatMenu()->currentText(), QStringLiteral("ZUGFeRD-PDF"));
    EXPECT_EQ(sheet->roundingMenu()->currentText(), QStringLiteral("Wie Vamo"));
    EXPECT_EQ(sheet->paymentTermsStepper()->text(), QStringLiteral("14 Tage"));
    EXPECT_TRUE(sheet->modeMenu()->isHidden());
    EXPECT_TRUE(sheet->sourceChip()->isHidden()) << "Vamo reports no rounding for ACME";
    // The billing name starts empty and shows the customer's own name as its placeholder.
    EXPECT_EQ(sheet->billingNameField()->placeholderText(), QStringLiteral("Acme GmbH"));
    EXPECT_TRUE(sheet->billingNameHint().contains(QStringLiteral("Leer = Acme GmbH.")));
    EXPECT_EQ(sheet->countryField()->text(), QStringLiteral("DE"));
    EXPECT_TRUE(sheet->streetField()->text().isEmpty());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());

    // Every field.
    sheet->formatMenu()->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test
    // emits it to run the sheet's handler.
    emit sheet->formatMenu()->activated(3);
    sheet->paymentTermsStepper()->setFocus();
    // From the default 14 days, 16 steps give the 30 that is stored.
    sheet->paymentTermsStepper()->stepBy(16);
    sheet->roundingMenu()->setCurrentIndex(4);
    emit sheet->roundingMenu()->activated(4);
    EXPECT_FALSE(sheet->modeMenu()->isHidden()) << "an increment of 15 shows the mode menu";
    sheet->modeMenu()->setCurrentIndex(2);
    emit sheet->modeMenu()->activated(2);
    // Surrounding spaces and tabs are typed on purpose. Name, street, VAT id and country are
    // stored trimmed, with the country also upper-cased, while the buyer reference keeps its
    // spaces.
    QTest::keyClicks(sheet->billingNameField(), QStringLiteral("  Acme Deutschland GmbH\t"));
    QTest::keyClicks(sheet->streetField(), QStringLiteral(" Hauptstraße 1 "));
    QTest::keyClicks(sheet->postalCodeField(), QStringLiteral("10115"));
    QTest::keyClicks(sheet->cityField(), QStringLiteral("Berlin"));
    sheet->countryField()->clear();
    QTest::keyClicks(sheet->countryField(), QStringLiteral(" at "));
    QTest::keyClicks(sheet->vatIdField(), QStringLiteral(" DE123456789 "));
    QTest::keyClicks(sheet->buyerReferenceField(), QStringLiteral("   "));
    QTest::keyClicks(sheet->buyerEmailField(), QStringLiteral("rechnung@acme.de"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return acme->billingSheet() == nullptr; })) << "saving closes the sheet";

    // The rule lands under the lower-case URN even though the customer's id is ACME.
    const BillingRuleRecord rule = stored("sarvo:core/org/acme");
    EXPECT_EQ(rule.exportFormat, "xrechnung");
    EXPECT_EQ(rule.paymentTermsDays, 30);
    EXPECT_EQ(rule.roundingIncrementMinutes, 15);
    EXPECT_EQ(rule.roundingMode, "nearest");
    EXPECT_EQ(rule.billingName, "Acme Deutschland GmbH");
    EXPECT_EQ(rule.vatId, "DE123456789");
    EXPECT_EQ(rule.buyerReference, "   ") << "a Leitweg-ID is stored untrimmed";
    EXPECT_EQ(rule.buyerEmail, "rechnung@acme.de");
    ASSERT_TRUE(rule.billingAddressJSON);
    EXPECT_EQ(nlohmann::json::parse(*rule.billingAddressJSON),
              nlohmann::json::parse(
                  R"({"lines":["Hauptstraße 1"],"postalCode":"10115","city":"Berlin","countryCode":"AT"})"));
    EXPECT_EQ(rule.grouping, "perClient") << "written back as read";
    EXPECT_EQ(rule.interval, "monthly");
    EXPECT_EQ(stored("sarvo:core/org/ACME"), BillingRuleRecord::defaultRule("sarvo:core/org/ACME"))
        << "one key per customer";
    // Lets the save's follow-up work finish before the sheet is reopened.
    model->waitForBackgroundWork();

    // The second edit starts from what was stored; Abbrechen writes nothing.
    sheet = openSheet(acme);
    // Reopening reads the stored rule back, so each field shows the value saved above.
    EXPECT_EQ(sheet->formatMenu()->currentText(), QStringLiteral("XRechnung (XML)"));
    EXPECT_EQ(sheet->paymentTermsStepper()->value(), 30);
    EXPECT_EQ(sheet->roundingMenu()->currentText(), QStringLiteral("Auf 15 min"));
    EXPECT_EQ(sheet->modeMenu()->currentText(), QStringLiteral("kaufmännisch"));
    EXPECT_EQ(sheet->streetField()->text(), QStringLiteral("Hauptstraße 1"));
    EXPECT_EQ(sheet->countryField()->text(), QStringLiteral("AT"));
    EXPECT_EQ(sheet->billingNameField()->text(), QStringLiteral("Acme Deutschland GmbH"));
    // Clearing the VAT field and then cancelling must leave the stored rule untouched.
    sheet->vatIdField()->clear();
    sheet->cancelButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return acme->billingSheet() == nullptr; }));
    EXPECT_EQ(stored("sarvo:core/org/acme"), rule);

    // Street, postal code and town emptied: no address, whatever the country says;
    // a VAT identifier of spaces only is none.
    sheet = openSheet(acme);
    sheet->streetField()->clear();
    sheet->postalCodeField()->clear();
    sheet->cityField()->clear();
    sheet->vatIdField()->setText(QStringLiteral("   "));
    // editedRule is built from the fields as they stand, without saving.
    EXPECT_EQ(sheet->editedRule().billingAddressJSON, std::nullopt);
    EXPECT_EQ(sheet->editedRule().vatId, std::nullopt);
    // A city alone brings the address back, with no lines and an empty postal code.
    sheet->cityField()->setText(QStringLiteral("Wien"));
    EXPECT_EQ(nlohmann::json::parse(*sheet->editedRule().billingAddressJSON),
              nlohmann::json::parse(R"({"lines":[],"postalCode":"","city":"Wien","countryCode":"AT"})"));
    sheet->reject();
}

TEST_F(CustomersTest, BillingRuleSheetKeepsWhatItCannotShowAndHintsVamosRounding) {
    // The raw entry carries Vamo rounding of 15 minutes in a mode the sheet has no label for.
    suite.organization("acme", "Acme GmbH")
        .rawTimeEntry("r1", R"({"startTime":"2026-03-03T09:00:00Z","billedMinutes":15,"effectiveRateCents":10000,)"
                            R"("currencyCode":"EUR","billable":true,"orgId":"acme","roundingIncrementMinutes":15,)"
                            R"("roundingMode":"sideways"})");
    makeModel();
    refresh();
    // A stored rule with a 20-minute increment and a format that neither menu offers, plus a
    // two-line address.
    BillingRuleRecord odd = BillingRuleRecord::defaultRule("sarvo:core/org/acme");
    odd.roundingIncrementMinutes = 20;
    odd.exportFormat = "pdf+xml";
    odd.billingAddressJSON = R"({"lines":["Hof 2","Haus B"],"postalCode":"20095","city":"Hamburg","countryCode":"DE"})";
    BillingRuleStore(model->db()).save(odd);
    auto view = showView();
    BillingRuleSheet* sheet = openSheet(card(*view, "acme"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->roundingMenu()->currentText(), QStringLiteral("Auf 20 min")) << "not offered, shown as stored";
    EXPECT_EQ(sheet->formatMenu()->currentText(), QStringLiteral("pdf+xml"));
    // The two address lines show in the single street field, joined by a comma and a space.
    EXPECT_EQ(sheet->streetField()->text(), QStringLiteral("Hof 2, Haus B"));
    // Values the menus do not list still come back unchanged in the edited rule.
    EXPECT_EQ(sheet->editedRule().roundingIncrementMinutes, 20);
    EXPECT_EQ(sheet->editedRule().exportFormat, "pdf+xml");

    // "Wie Vamo": the chip tells how Vamo rounds; a mode without label shows as itself.
    sheet->roundingMenu()->setCurrentIndex(0);
    // Index 0 is Wie Vamo: the chip shows Vamo's 15-minute rounding and its mode as given, and the
    // mode menu stays hidden.
    emit sheet->roundingMenu()->activated(0);
    EXPECT_FALSE(sheet->sourceChip()->isHidden());
    EXPECT_EQ(sheet->sourceChipText(), QStringLiteral("Vamo rundet aktuell: 15 min, sideways"));
    EXPECT_TRUE(sheet->modeMenu()->isHidden());
    sheet->roundingMenu()->setCurrentIndex(1);
    // Index 1 hides both the chip and the mode menu.
    emit sheet->roundingMenu()->activated(1);
    EXPECT_TRUE(sheet->sourceChip()->isHidden());
    EXPECT_TRUE(sheet->modeMenu()->isHidden());
    EXPECT_EQ(BillingRuleSheet::roundingLabel(30), QStringLiteral("Auf 30 min"));
    // trimmed strips Unicode spaces such as the no-break space and the em space around the text,
    // but it keeps newlines, as the next case shows.
    EXPECT_EQ(BillingRuleSheet::trimmed(QStringLiteral("\u00a0\t x y \u2003")), QStringLiteral("x y"));
    EXPECT_EQ(BillingRuleSheet::trimmed(QStringLiteral("\nx\n")), QStringLiteral("\nx\n"));
    sheet->reject();
}

TEST_F(CustomersTest, BillingRuleSheetShowsStoredPaymentTermsAndSavesThemUnlessStepped) {
    threeCustomers();
    refresh();
    auto view = showView();
    OrgCard* beta = card(*view, "beta");
    // Each case stores a payment term, reopens the sheet and saves. An untouched stepper saves the
    // stored value even outside its range. A step taken from outside the range lands on the
    // nearest bound, so 120 becomes 90 either way and -7 becomes 0, while 30 plus one is plainly
    // 31.
    const struct {
        int64_t stored;
        const char* shown;
        int step; // 0: the stepper is not used
        int64_t saved;
    } cases[] = {
        {120, "120 Tage", 0, 120}, {120, "120 Tage", -1, 90}, {120, "120 Tage", +1, 90},
        {-7, "-7 Tage", 0, -7},    {-7, "-7 Tage", +1, 0},    {30, "30 Tage", +1, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " stepped " + std::to_string(c.step));
        BillingRuleRecord rule = stored("sarvo:core/org/beta");
        rule.paymentTermsDays = c.stored;
        BillingRuleStore(model->db()).save(rule);
        BillingRuleSheet* sheet = openSheet(beta);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->paymentTermsStepper()->text().toStdString(), c.shown);
        // Only the first case saves a screenshot.
        if (&c == &cases[0]) test::saveScreenshot(*sheet, QStringLiteral("BillingRuleSheetStoredTerms"));
        if (c.step != 0) sheet->paymentTermsStepper()->stepBy(c.step);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return beta->billingSheet() == nullptr; }));
        EXPECT_EQ(stored("sarvo:core/org/beta").paymentTermsDays, c.saved);
        // Waits for the save's background work before the next case writes the rule again.
        model->waitForBackgroundWork();
    }
}

TEST_F(CustomersTest, AfterAFailedReadTheMenusShowWhatTheSheetHolds) {
    threeCustomers();
    refresh();
    auto view = showView();
    // Renaming the table makes the sheet's read fail.
    model->db().writer()->write([](sql::Connection& c) { c.execute("ALTER TABLE billing_rule RENAME TO kept"); });
    BillingRuleSheet* sheet = openSheet(card(*view, "beta"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->loadFailed());
    // After the failed read the sheet holds a default rule, and the menus and the stepper show
    // that rule's values.
    const BillingRuleRecord held = sheet->editedRule();
    EXPECT_EQ(held.exportFormat, "zugferd");
    EXPECT_EQ(sheet->formatMenu()->currentText(), QStringLiteral("ZUGFeRD-PDF"));
    EXPECT_EQ(sheet->paymentTermsStepper()->text(), QStringLiteral("%1 Tage").arg(held.paymentTermsDays));
    EXPECT_EQ(sheet->roundingMenu()->currentText(), BillingRuleSheet::roundingLabel(held.roundingIncrementMinutes));
    sheet->reject();
    // Renames the table back so the database is left as the fixture built it.
    model->db().writer()->write([](sql::Connection& c) { c.execute("ALTER TABLE kept RENAME TO billing_rule"); });
}

TEST_F(CustomersTest, ARuleSavedUnderTheDirectorysSpellingIsReadMovedAndUsedByTheDrafts) {
    threeCustomers();
    // What the sheet wrote before there was one key per customer.
    BillingRuleRecord old = BillingRuleRecord::defaultRule("sarvo:core/org/ACME");
    old.grouping = "perClient";
    old.exportFormat = "xrechnung";
    // Saved before the refresh under the directory's capitalised id rather than the lower-case
    // key.
    BillingRuleStore(model->db()).save(old);
    refresh();
    // The draft refresh now reads the moved rule: one combined draft for ACME.
    int acmeDrafts = 0;
    for (const InvoiceRecord& draft : model->drafts())
        if (draft.orgURN == "sarvo:core/org/acme") {
            ++acmeDrafts;
            EXPECT_EQ(draft.engagementURN, std::nullopt);
        }
    EXPECT_EQ(acmeDrafts, 1);
    auto view = showView();
    BillingRuleSheet* sheet = openSheet(card(*view, "ACME"));
    ASSERT_NE(sheet, nullptr);
    // The sheet opened on the ACME card finds the rule at its lower-case key.
    EXPECT_EQ(sheet->formatMenu()->currentText(), QStringLiteral("XRechnung (XML)"));
    sheet->reject();
}

TEST_F(CustomersTest, AFailedReadNeverSavesDefaultsAndAFailedWriteKeepsTheSheetOpen) {
    threeCustomers();
    refresh();
    auto view = showView();
    OrgCard* beta = card(*view, "beta");

    // With the table renamed the read fails. The sheet shows the banner and disables save, adding
    // a tooltip, and even save() called directly leaves the sheet open, so no defaults are
    // written.
    model->db().writer()->write([](sql::Connection& c) { c.execute("ALTER TABLE billing_rule RENAME TO kept"); });
    BillingRuleSheet* sheet = openSheet(beta);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->loadFailed());
    EXPECT_FALSE(sheet->banner()->isHidden());
    EXPECT_TRUE(
        sheet->banner()->message().startsWith(QStringLiteral("Die Abrechnungsregeln konnten nicht gelesen werden")));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->saveButton()->toolTip().isEmpty());
    test::saveScreenshot(*sheet, QStringLiteral("BillingRuleSheetReadFailed"));
    sheet->save();
    EXPECT_TRUE(sheet->isVisible());
    sheet->reject();
    model->db().writer()->write([](sql::Connection& c) { c.execute("ALTER TABLE kept RENAME TO billing_rule"); });

    BillingRuleRecord before = stored("sarvo:core/org/beta");
    before.paymentTermsDays = 21;
    // Saving first makes sure a beta row exists, so the sheet's save updates it and meets the
    // trigger.
    BillingRuleStore(model->db()).save(before);
    // The trigger aborts every update of billing_rule with this message, which the banner must
    // quote in brackets.
    model->db().writer()->write([](sql::Connection& c) {
        c.execute("CREATE TRIGGER no_rule_writes BEFORE UPDATE ON billing_rule "
                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    });
    sheet = openSheet(beta);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->banner()->isHidden());
    QTest::keyClicks(sheet->vatIdField(), QStringLiteral("ATU12345678"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible()) << "a failed write keeps the sheet and its edits";
    EXPECT_EQ(sheet->vatIdField()->text(), QStringLiteral("ATU12345678"));
    EXPECT_EQ(sheet->banner()->message(),
              QStringLiteral("Die Abrechnungsregeln konnten nicht gespeichert werden (database or disk is full)."));
    // The stored rule still has the 21 days set before the trigger.
    EXPECT_EQ(stored("sarvo:core/org/beta"), before);
    sheet->reject();
}
