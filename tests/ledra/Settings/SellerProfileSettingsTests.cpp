// The seller-profile pane over a real invoice database.
#include "SettingsFixture.h"
#include "Support/WidgetTestSupport.h"

#include "Core/Parties.h"
#include "Settings/PathChooser.h"
#include "Settings/SellerProfileSettingsView.h"
#include "Settings/SettingsKit.h"
#include "Storage/SettingsStore.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>

using namespace ledra;
using namespace ledra::app;
using Field = SellerProfileSettingsView::Field;

namespace {

class SellerProfileTest : public test::SettingsTest {
protected:
    void TearDown() override { setPathChooser({}); }

    SettingsStore store() const { return SettingsStore(model->db()); }

    static void type(SellerProfileSettingsView& view, Field field, const QString& text) {
        view.field(field)->setText(text);
    }
};

} // namespace

TEST(NilIfBlank, TrimsWhiteSpaceOfEveryKindButNotLineBreaks) {
    const struct {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"\u00A0\u00A0", std::nullopt},       // no-break spaces
        {"\u2003\u3000\u202F", std::nullopt}, // em space, ideographic space, narrow no-break space
        {"\t Anna  ", "Anna"},
        {"\u00A0Anna\u2009Muster\u00A0", "Anna\u2009Muster"},
        {"\n", "\n"}, // line breaks are not blanks here
    };
    for (const auto& c : cases)
        EXPECT_EQ(nilIfBlank(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST_F(SellerProfileTest, EmptyDatabaseShowsDefaultsAndSaveCreatesTheRow) {
    SellerProfileSettingsView view(*model);
    showAndWait(view);
    for (Field f : {Field::name, Field::addressLine, Field::iban, Field::bic})
        EXPECT_TRUE(view.field(f)->text().isEmpty());
    EXPECT_EQ(view.field(Field::countryCode)->text(), QStringLiteral("DE"));
    EXPECT_FALSE(view.kleinunternehmerSwitch()->isChecked());
    EXPECT_EQ(view.paymentTermsBox()->value(), 14);
    EXPECT_EQ(view.paymentTermsBox()->minimum(), 0);
    EXPECT_EQ(view.paymentTermsBox()->maximum(), 120);
    EXPECT_FALSE(view.saveButton()->isEnabled());
    for (const char* blank : {" \t ", "\u00A0\u00A0\u00A0", "\u2003\t\u3000"}) {
        type(view, Field::name, QString::fromUtf8(blank));
        EXPECT_FALSE(view.saveButton()->isEnabled()) << "a name of blanks: " << blank;
        view.save();
        EXPECT_FALSE(store().sellerProfile()) << "nothing is written for it";
    }
    type(view, Field::name, QStringLiteral(" Anna Muster"));
    ASSERT_TRUE(view.saveButton()->isEnabled());
    view.saveButton()->click();
    EXPECT_EQ(view.feedbackText(), QStringLiteral("Gespeichert"));

    const auto stored = store().sellerProfile();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, 1);
    EXPECT_EQ(stored->name, "Anna Muster");
    EXPECT_EQ(decodePostalAddress(*stored->addressJSON),
              (PostalAddress{.lines = {}, .postalCode = "", .city = "", .countryCode = "DE"}));
    EXPECT_EQ(stored->bic, std::nullopt);
    EXPECT_EQ(stored->vatId, std::nullopt);
    EXPECT_EQ(stored->defaultPaymentTermsDays, 14);
}

TEST_F(SellerProfileTest, RoundTripOfEveryFieldKeepsTheLogo) {
    SellerProfileRecord stored;
    stored.name = "Halmbrook Systems GmbH";
    stored.addressJSON =
        R"({"lines":["Hinterhaus","Musterstraße 12"],"postalCode":"10115","city":"Berlin","countryCode":"DE"})";
    stored.taxNumber = "30/123/45678";
    stored.vatId = "DE123456789";
    stored.contactEmail = "rechnung@halmbrook.example";
    stored.contactPhone = "+49 30 12345678";
    stored.iban = "DE89370400440532013000";
    stored.bic = "COBADEFFXXX";
    stored.bankName = "Commerzbank";
    stored.isKleinunternehmer = true;
    stored.defaultPaymentTermsDays = 30;
    stored.logoPath = "/home/anna/Bilder/logo.png";
    store().saveSellerProfile(stored);

    SellerProfileSettingsView view(*model);
    showAndWait(view);
    EXPECT_EQ(view.field(Field::name)->text(), QStringLiteral("Halmbrook Systems GmbH"));
    EXPECT_EQ(view.field(Field::addressLine)->text(), QStringLiteral("Hinterhaus, Musterstraße 12"));
    EXPECT_EQ(view.field(Field::postalCode)->text(), QStringLiteral("10115"));
    EXPECT_EQ(view.field(Field::city)->text(), QStringLiteral("Berlin"));
    EXPECT_EQ(view.field(Field::taxNumber)->text(), QStringLiteral("30/123/45678"));
    EXPECT_EQ(view.field(Field::contactPhone)->text(), QStringLiteral("+49 30 12345678"));
    EXPECT_EQ(view.field(Field::bankName)->text(), QStringLiteral("Commerzbank"));
    EXPECT_TRUE(view.kleinunternehmerSwitch()->isChecked());
    EXPECT_EQ(view.paymentTermsBox()->value(), 30);
    test::saveScreenshot(view, QStringLiteral("SellerProfileSettingsView"));

    // Edit a few fields the way a user types them.
    type(view, Field::iban, QStringLiteral("DE89 3704 0044 0532 0130 00"));
    type(view, Field::countryCode, QStringLiteral(" at"));
    type(view, Field::postalCode, QStringLiteral(" 1010 "));
    type(view, Field::bic, QStringLiteral("  "));
    view.kleinunternehmerSwitch()->click();
    view.paymentTermsBox()->setValue(200);
    view.saveButton()->click();
    EXPECT_EQ(view.feedbackText(), QStringLiteral("Gespeichert"));
    EXPECT_EQ(view.field(Field::iban)->text(), QStringLiteral("DE89 3704 0044 0532 0130 00")) << "form keeps input";

    const auto saved = store().sellerProfile();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->iban, "DE89370400440532013000");
    EXPECT_EQ(saved->iban->size(), 22u);
    EXPECT_EQ(
        decodePostalAddress(*saved->addressJSON),
        (PostalAddress{
            .lines = {"Hinterhaus, Musterstraße 12"}, .postalCode = "1010", .city = "Berlin", .countryCode = "AT"}));
    EXPECT_EQ(saved->bic, std::nullopt);
    EXPECT_FALSE(saved->isKleinunternehmer);
    EXPECT_EQ(saved->defaultPaymentTermsDays, 120) << "the stepper stops at 120";
    EXPECT_EQ(saved->vatId, "DE123456789");
    EXPECT_EQ(saved->contactEmail, "rechnung@halmbrook.example");
    EXPECT_EQ(saved->logoPath, "/home/anna/Bilder/logo.png") << "the stored logo survives the save";

    // The next visit starts from what was stored.
    SellerProfileSettingsView again(*model);
    showAndWait(again);
    EXPECT_EQ(again.field(Field::iban)->text(), QStringLiteral("DE89370400440532013000"));
    EXPECT_EQ(again.field(Field::countryCode)->text(), QStringLiteral("AT"));
    EXPECT_FALSE(again.kleinunternehmerSwitch()->isChecked());
}

TEST_F(SellerProfileTest, LogoIsChangedOrRemovedOnlyByTheUser) {
    SellerProfileRecord stored;
    stored.name = "Anna";
    stored.logoPath = "/srv/logo-alt.png";
    store().saveSellerProfile(stored);

    SellerProfileSettingsView view(*model);
    showAndWait(view);
    setPathChooser([](QWidget*, const PathRequest& request, std::function<void(std::optional<QString>)> done) {
        EXPECT_EQ(request.kind, PathRequest::Kind::imageFile);
        done(QStringLiteral("/srv/logo-neu.png"));
    });
    view.chooseLogoButton()->click();
    view.saveButton()->click();
    EXPECT_EQ(store().sellerProfile()->logoPath, "/srv/logo-neu.png");

    setPathChooser(
        [](QWidget*, const PathRequest&, std::function<void(std::optional<QString>)> done) { done(std::nullopt); });
    view.chooseLogoButton()->click(); // cancelled: unchanged
    EXPECT_EQ(view.logoPath(), "/srv/logo-neu.png");
    ASSERT_TRUE(view.removeLogoButton()->isVisible());
    view.removeLogoButton()->click();
    view.saveButton()->click();
    EXPECT_EQ(store().sellerProfile()->logoPath, std::nullopt);
}

TEST_F(SellerProfileTest, FailedSaveShowsGermanTextAndKeepsTheRow) {
    SellerProfileRecord stored;
    stored.name = "Anna";
    store().saveSellerProfile(stored);
    SellerProfileSettingsView view(*model);
    showAndWait(view);
    // The database refuses every write from now on.
    model->db().writer()->write([](sql::Connection& connection) {
        connection.execute("CREATE TRIGGER no_profile_update BEFORE UPDATE ON seller_profile "
                           "BEGIN SELECT RAISE(ABORT, 'read-only profile'); END");
        connection.execute("CREATE TRIGGER no_profile_insert BEFORE INSERT ON seller_profile "
                           "BEGIN SELECT RAISE(ABORT, 'read-only profile'); END");
    });
    type(view, Field::name, QStringLiteral("Bernd"));
    view.saveButton()->click();
    EXPECT_TRUE(view.feedbackText().startsWith(QStringLiteral("Speichern fehlgeschlagen: ")))
        << view.feedbackText().toStdString();
    EXPECT_TRUE(view.feedbackText().contains(QStringLiteral("read-only profile")));
    EXPECT_EQ(store().sellerProfile()->name, "Anna");
    type(view, Field::city, QStringLiteral("Köln"));
    EXPECT_TRUE(view.feedbackText().startsWith(QStringLiteral("Speichern fehlgeschlagen"))) << "stays while editing";
}

TEST_F(SellerProfileTest, FailedLoadSaysSoInThePane) {
    model->db().writer()->write(
        [](sql::Connection& connection) { connection.execute("ALTER TABLE seller_profile RENAME TO gone"); });
    SellerProfileSettingsView view(*model);
    showAndWait(view);
    EXPECT_TRUE(view.feedbackText().startsWith(QStringLiteral("Das Profil konnte nicht geladen werden: ")))
        << view.feedbackText().toStdString();
    EXPECT_EQ(view.field(Field::countryCode)->text(), QStringLiteral("DE")) << "the form keeps its values";
}

TEST_F(SellerProfileTest, RestoringOrReopeningTheWindowKeepsTypedTextReopeningWithoutItLoads) {
    SellerProfileRecord stored;
    stored.name = "Anna";
    stored.iban = "DE89370400440532013000";
    store().saveSellerProfile(stored);
    SellerProfileSettingsView view(*model);
    showAndWait(view);
    type(view, Field::name, QStringLiteral("Anna Muster (ungespeichert)"));

    // Minimised and restored: the window system shows the pane again.
    view.showMinimized();
    LEDRA_TRY_VERIFY(view.isMinimized());
    view.showNormal();
    LEDRA_TRY_VERIFY(!view.isMinimized());
    QCoreApplication::processEvents();
    EXPECT_EQ(view.field(Field::name)->text().toStdString(), "Anna Muster (ungespeichert)");

    // Closed and opened again: the typing is not saved, so it stays.
    view.hide();
    view.show();
    EXPECT_EQ(view.field(Field::name)->text().toStdString(), "Anna Muster (ungespeichert)");

    // Without typing the pane opened again starts from what is stored.
    view.discardUnsavedChanges();
    EXPECT_EQ(view.field(Field::name)->text().toStdString(), "Anna");
    stored.name = "Anna von außen";
    store().saveSellerProfile(stored);
    view.hide();
    view.show();
    EXPECT_EQ(view.field(Field::name)->text().toStdString(), "Anna von außen");
}

TEST_F(SellerProfileTest, SpeichernStaysAtTheLeadingEdgeWhenTheFeedbackAppears) {
    SellerProfileRecord stored;
    stored.name = "Anna Muster";
    store().saveSellerProfile(stored);
    SellerProfileSettingsView view(*model);
    showAndWait(view, {720, 760});
    // Scrolled to the save row, as the user would.
    view.findChild<QScrollArea*>()->ensureWidgetVisible(view.saveButton());
    QCoreApplication::processEvents();
    const int fieldsStart = view.field(Field::iban)->mapTo(&view, QPoint(0, 0)).x();
    const QPoint before = view.saveButton()->mapTo(&view, QPoint(0, 0));
    test::saveScreenshot(view, QStringLiteral("SellerProfileBeforeSave"));
    EXPECT_EQ(before.x(), fieldsStart) << "in line with the fields";

    view.saveButton()->click();
    ASSERT_EQ(view.feedbackText(), QStringLiteral("Gespeichert"));
    QCoreApplication::processEvents(); // the row lays out the feedback
    test::saveScreenshot(view, QStringLiteral("SellerProfileAfterSave"));
    EXPECT_EQ(view.saveButton()->mapTo(&view, QPoint(0, 0)), before);
}
