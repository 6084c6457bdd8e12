// The invoice line row: display and edit mode, commits with German number input, refused
// numbers, removal, tax labels and the Vamo context menu.
#include "Support/WidgetTestSupport.h"

#include "Invoicing/TotalsCalculator.h"
#include "Invoices/LineRow.h"
#include "LedraModel/Brand.h"
#include "Widgets/FocusRing.h"

#include <QApplication>
#include <QMessageBox>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <vector>

using namespace ledra;

namespace {

// Builds a draft line of one hour (60 minutes) at 90 € (9000 cents) with a net of 9000 cents, so
// each test can check edits against these starting values; its time-entry list mixes two Vamo URNs
// with a Brena meeting URN.
InvoiceLineRecord sampleLine() {
    InvoiceLineRecord line;
    line.id = "line-1";
    line.invoiceID = "inv-1";
    line.position = 3;
    line.origin = "auto";
    line.title = "Projekt Alpha";
    line.description = "Konzept";
    line.quantityMinutes = 60;
    line.unit = "hour";
    line.unitPriceCents = 9000;
    line.taxTreatment = "standard19";
    line.netCents = 9000;
    line.sourceTimeEntryURNsJSON = R"(["sarvo:vamo/timeentry/abc","sarvo:brena/meeting/x","sarvo:vamo/timeentry/def"])";
    line.sourceMeetingURNsJSON = R"(["sarvo:brena/meeting/x"])";
    line.lineKey = "key";
    return line;
}

// A row with recorded callbacks and links.
struct RowFixture {
    // Every onSave copy is appended to saved, every onDelete call is counted, and opened links go
    // into opened instead of a real opener; the lambdas capture this, so the fixture must stay
    // where it was built while the row lives.
    explicit RowFixture(InvoiceLineRecord line = sampleLine(), bool isDraft = true)
        : row(std::make_unique<LineRow>(
            std::move(line), isDraft,
            LineRowActions{.onSave = [this](InvoiceLineRecord edited) { saved.push_back(std::move(edited)); },
                           .onDelete = [this] { ++deletes; }})) {
        row->setUrlOpener([this](const QUrl& url) { opened.push_back(url); });
        // The row is shown at a fixed size so that visibility checks and screenshot grabs see
        // laid-out children.
        row->resize(800, 60);
        row->show();
    }

    // Replaces the text through real key events (select all, erase, type), so the row reacts as it
    // would to a user's edit; clearing a refusal mark on typing is one such reaction.
    void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    std::vector<InvoiceLineRecord> saved;
    int deletes = 0;
    std::vector<QUrl> opened;
    // Declared after the recorders so it is destroyed before them, because members are destroyed
    // in reverse order and the row's callbacks write into saved, deletes and opened.
    std::unique_ptr<LineRow> row;
};

} // namespace

// A click on the title enters edit mode with the line shown in German notation, and Return in the
// rate field commits exactly once. The title loses its surrounding no-break space and tab, but the
// description is saved untrimmed.
TEST(LineRow, EditWithGermanDecimalsSavesTheEditedCopyOnce) {
    RowFixture f;
    ASSERT_FALSE(f.row->isEditing());
    QTest::mouseClick(f.row->titleLabel(), Qt::LeftButton);
    ASSERT_TRUE(f.row->isEditing());
    EXPECT_EQ(f.row->titleField()->text(), "Projekt Alpha");
    EXPECT_EQ(f.row->descriptionField()->text(), "Konzept");
    EXPECT_EQ(f.row->hoursField()->text(), "1");
    EXPECT_EQ(f.row->rateField()->text(), "90 €");
    EXPECT_TRUE(f.row->hoursField()->isVisible());
    EXPECT_FALSE(f.row->netLabel()->isVisible());

    f.row->titleField()->setText(QStringLiteral("\u00A0 Workshop\t")); // no-break space and tab trimmed
    f.type(f.row->descriptionField(), QStringLiteral("  Vorbereitung "));
    f.type(f.row->hoursField(), QStringLiteral("2,05"));
    f.row->rateField()->setText(QStringLiteral("95,50 €"));
    QTest::keyClick(f.row->rateField(), Qt::Key_Return);

    ASSERT_EQ(f.saved.size(), 1u);
    InvoiceLineRecord expected = sampleLine();
    expected.title = "Workshop";
    expected.description = "  Vorbereitung "; // as typed
    // 2,05 h is 2.05 × 60 = 123 minutes, and 95,50 € is 9550 cents.
    expected.quantityMinutes = 123;
    expected.unitPriceCents = 9550;
    expected.netCents = TotalsCalculator::lineNetCents(123, 9550);
    EXPECT_EQ(f.saved[0], expected);
    // 123 minutes × 9550 cents / 60 = 19577.5 cents, and the half rounds up to 19578.
    EXPECT_EQ(*expected.netCents, 19578); // 2,05 h × 95,50 € = 195,775 €
    EXPECT_FALSE(f.row->isEditing());
    EXPECT_TRUE(f.row->netLabel()->isVisible());
    // After a clean commit no field keeps the refusal mark.
    EXPECT_FALSE(LineRow::isMarked(f.row->hoursField()));
}

TEST(LineRow, AcceptedNumberTexts) {
    struct Case {
        const char* hours;
        const char* rate;
        int64_t minutes, cents;
    };
    // "0,125" h is 7.5 minutes and rounds to 8, ",5" is 30 minutes, and "0,005" € is half a cent,
    // giving 1 and -1 for its negative, so halves round away from zero. The price takes "€" before
    // or after the number and surrounding whitespace, and hours take a leading sign and a missing
    // integer part.
    const Case cases[] = {
        {"1,5", "95,50 €", 90, 9550},    {"0,125", "€ 95", 8, 9500}, {"-1,5", "0,29", -90, 29},
        {"+2", "\t19,99 € ", 120, 1999}, {",5", "0,005", 30, 1}, // halves away from zero
        {"0", "-0,005", 0, -1},
    };
    for (const Case& c : cases) {
        RowFixture f;
        f.row->beginEdit();
        f.type(f.row->hoursField(), QString::fromUtf8(c.hours));
        f.row->rateField()->setText(QString::fromUtf8(c.rate));
        f.row->okButton()->click();
        ASSERT_EQ(f.saved.size(), 1u) << c.hours;
        EXPECT_EQ(f.saved[0].quantityMinutes, c.minutes) << c.hours;
        EXPECT_EQ(f.saved[0].unitPriceCents, c.cents) << c.rate;
        EXPECT_FALSE(f.row->isEditing()) << c.hours;
    }
}

// The refused text goes into one field after a valid title "Neu", 2 hours and a price of 100 have
// been typed, so the test can see the other values saved despite the refusal.
TEST(LineRow, RefusedNumbersKeepTheValueMarkTheFieldAndSaveTheRest) {
    // Texts the row refuses in both fields; the price field also drops "€" and outer spaces.
    std::vector<std::pair<std::string, bool>> refused; // text, hours field
    const char* both[] = {
        "",
        "1,5 h",
        "1.234,5",
        "1.5",
        "1,2,3",
        "-",
        "+",
        ",",
        "inf",
        "nan",
        "1e300",
        "1e3",
        "0x10",
        "Infinity",
        "١٢",
        "1 000",
        "--1",
        "200000000000000000", // × 60 and × 100 leave the int64 range
    };
    // Each text is tried bare in the hours field and with " €" appended in the price field,
    // because the price field drops the euro sign before reading the number.
    for (const char* text : both) {
        refused.emplace_back(text, true);
        refused.emplace_back(std::string(text) + " €", false);
    }
    // 400 nines exceed the double range and are refused in both fields.
    refused.emplace_back(std::string(400, '9'), true); // beyond the double range
    refused.emplace_back(std::string(400, '9'), false);
    // Unlike the price, hours with a leading or trailing space or tab are refused.
    refused.emplace_back(" 1,5", true); // hours are not trimmed
    refused.emplace_back("1,5\t", true);
    // A thousands separator is refused in the price field as well.
    refused.emplace_back("1.234,56 €", false);
    for (const auto& [text, hours] : refused) {
        {
            RowFixture f;
            f.row->beginEdit();
            QLineEdit* field = hours ? f.row->hoursField() : f.row->rateField();
            f.type(f.row->titleField(), QStringLiteral("Neu"));
            f.type(f.row->hoursField(), QStringLiteral("2"));
            f.type(f.row->rateField(), QStringLiteral("100"));
            field->setText(QString::fromStdString(text));
            // The commit still calls onSave once. The refused field keeps the line's own value (60
            // minutes or 9000 cents), and the other field's typed value is used.
            f.row->commitEdit();

            ASSERT_EQ(f.saved.size(), 1u) << text;
            const InvoiceLineRecord& saved = f.saved[0];
            EXPECT_EQ(saved.title, "Neu") << text;
            EXPECT_EQ(saved.quantityMinutes, hours ? 60 : 120) << text;
            EXPECT_EQ(saved.unitPriceCents, hours ? 10000 : 9000) << text;
            // The net follows from the kept values: 60 minutes × 10000 cents / 60 = 10000, and 120
            // minutes × 9000 cents / 60 = 18000.
            EXPECT_EQ(saved.netCents, hours ? 10000 : 18000) << text;
            EXPECT_TRUE(LineRow::isMarked(field)) << text;
            EXPECT_FALSE(LineRow::isMarked(hours ? f.row->rateField() : f.row->hoursField())) << text;
            // The row stays in edit mode and the refused text is left as typed, so the user can
            // correct it.
            EXPECT_TRUE(f.row->isEditing()) << text; // the refused text stays in view
            EXPECT_EQ(field->text(), QString::fromStdString(text));
        }
    }
}

// The first Return already saves (with the hours kept) but marks the field and stays in edit mode.
// Retyping a valid text clears the mark before any commit, and the second Return saves again and
// leaves edit mode, which gives two saved records.
TEST(LineRow, CorrectingARefusedFieldClearsTheMarkAndCommits) {
    RowFixture f;
    f.row->beginEdit();
    f.type(f.row->hoursField(), QStringLiteral("1,5 h"));
    QTest::keyClick(f.row->hoursField(), Qt::Key_Return);
    ASSERT_TRUE(LineRow::isMarked(f.row->hoursField()));
    EXPECT_EQ(f.row->hoursField()->text(), "1,5 h");

    f.type(f.row->hoursField(), QStringLiteral("1,5"));
    EXPECT_FALSE(LineRow::isMarked(f.row->hoursField()));
    QTest::keyClick(f.row->hoursField(), Qt::Key_Return);
    ASSERT_EQ(f.saved.size(), 2u);
    EXPECT_EQ(f.saved[1].quantityMinutes, 90);
    EXPECT_FALSE(f.row->isEditing());
}

TEST(LineRow, AbsentNumbersAndANetBeyondTheRange) {
    InvoiceLineRecord bare = sampleLine();
    bare.quantityMinutes.reset();
    bare.unitPriceCents.reset();
    {
        RowFixture f(bare);
        f.row->beginEdit();
        // A line with neither quantity nor price shows "0" and "0 €", and an unchanged commit
        // stores 0 for both.
        EXPECT_EQ(f.row->hoursField()->text(), "0");
        EXPECT_EQ(f.row->rateField()->text(), "0 €");
        f.row->commitEdit();
        ASSERT_EQ(f.saved.size(), 1u);
        EXPECT_EQ(f.saved[0].quantityMinutes, 0);
        EXPECT_EQ(f.saved[0].unitPriceCents, 0);
        EXPECT_EQ(f.saved[0].netCents, 0);
    }
    {
        RowFixture f(bare);
        f.row->beginEdit();
        f.type(f.row->hoursField(), QStringLiteral("x"));
        f.type(f.row->rateField(), QStringLiteral("50"));
        f.row->commitEdit();
        ASSERT_EQ(f.saved.size(), 1u);
        // A refused hours text on a line without a quantity leaves the quantity absent rather than
        // 0, while the net is computed as if it were 0 minutes.
        EXPECT_FALSE(f.saved[0].quantityMinutes.has_value()); // absent stays absent
        EXPECT_EQ(f.saved[0].unitPriceCents, 5000);
        EXPECT_EQ(f.saved[0].netCents, 0); // computed with 0 minutes
    }
    {
        // Each number fits, their product does not: both keep the line's own values.
        RowFixture f;
        f.row->beginEdit();
        // 100000000000 hours is 6e12 minutes and 100000000 € is 1e10 cents; each fits int64, but
        // their product of 6e22 does not, so both fields are refused and marked.
        f.type(f.row->hoursField(), QStringLiteral("100000000000"));
        f.type(f.row->rateField(), QStringLiteral("100000000"));
        f.row->commitEdit();
        ASSERT_EQ(f.saved.size(), 1u);
        EXPECT_EQ(f.saved[0].quantityMinutes, 60);
        EXPECT_EQ(f.saved[0].unitPriceCents, 9000);
        EXPECT_EQ(f.saved[0].netCents, 9000);
        EXPECT_TRUE(LineRow::isMarked(f.row->hoursField()));
        EXPECT_TRUE(LineRow::isMarked(f.row->rateField()));
    }
}

TEST(LineRow, UnchangedCommitRoundTripsTheNumbers) {
    InvoiceLineRecord line = sampleLine();
    line.quantityMinutes = 50;
    line.unitPriceCents = 1999;
    RowFixture f(line);
    f.row->beginEdit();
    EXPECT_EQ(f.row->hoursField()->text(), "0,83");
    EXPECT_EQ(f.row->rateField()->text(), "19,99 €");
    f.row->commitEdit();
    ASSERT_EQ(f.saved.size(), 1u);
    EXPECT_EQ(f.saved[0].quantityMinutes, 50);
    EXPECT_EQ(f.saved[0].unitPriceCents, 1999);
    EXPECT_EQ(f.saved[0].netCents, TotalsCalculator::lineNetCents(50, 1999));
}

// A title of only spaces is saved as absent, while an emptied description is saved as an empty
// string, not as absent.
TEST(LineRow, TitleAndDescriptionDisplay) {
    RowFixture f;
    f.row->beginEdit();
    f.type(f.row->titleField(), QStringLiteral("   "));
    f.row->descriptionField()->clear();
    f.row->commitEdit();
    ASSERT_EQ(f.saved.size(), 1u);
    EXPECT_FALSE(f.saved[0].title.has_value());
    EXPECT_EQ(f.saved[0].description, std::optional<std::string>(""));

    f.row->setLine(f.saved[0]);
    EXPECT_FALSE(f.row->titleLabel()->isVisible());
    EXPECT_EQ(f.row->descriptionLabel()->text(), "");                                     // empty, not "–"
    EXPECT_EQ(f.row->descriptionLabel()->font().pixelSize(), textFont(13.5).pixelSize()); // the larger type

    // An absent description shows "–". The quantity column shows printed hours with " h", and the
    // net has two decimals with a no-break space before "€".
    InvoiceLineRecord noDescription = sampleLine();
    noDescription.description.reset();
    f.row->setLine(noDescription);
    EXPECT_TRUE(f.row->titleLabel()->isVisible());
    EXPECT_EQ(f.row->descriptionLabel()->text(), "–");
    EXPECT_EQ(f.row->positionLabel()->text(), "3");
    EXPECT_EQ(f.row->quantityLabel()->text(), "1 h");
    EXPECT_EQ(f.row->rateLabel()->text(), "90 €");
    EXPECT_EQ(f.row->netLabel()->text(), "90,00\u00A0€");
}

TEST(LineRow, DisplayAndEditModeFollowTheDraftFlag) {
    {
        // A non-draft row has no remove button, and neither clicks nor beginEdit enter edit mode;
        // commitEdit saves nothing.
        RowFixture f(sampleLine(), /*isDraft=*/false);
        EXPECT_EQ(f.row->removeButton(), nullptr);
        QTest::mouseClick(f.row->titleLabel(), Qt::LeftButton);
        f.row->beginEdit();
        EXPECT_FALSE(f.row->isEditing());
        EXPECT_FALSE(f.row->hoursField()->isVisible());
        f.row->commitEdit();
        EXPECT_TRUE(f.saved.empty());
        // The sample line holds two Vamo time-entry URNs among three, hence two actions.
        EXPECT_EQ(f.row->makeContextMenu()->actions().size(), 2); // still opens time entries
    }
    {
        RowFixture f;
        QTest::mouseClick(f.row->positionLabel(), Qt::LeftButton);
        EXPECT_FALSE(f.row->isEditing()); // the position column does not edit
        // In a draft row the net column enters edit mode, and the OK button commits and leaves it.
        QTest::mouseClick(f.row->netLabel(), Qt::LeftButton);
        EXPECT_TRUE(f.row->isEditing());
        EXPECT_TRUE(f.row->okButton()->isVisible());
        QTest::mouseClick(f.row->okButton(), Qt::LeftButton);
        EXPECT_EQ(f.saved.size(), 1u);
        EXPECT_FALSE(f.row->isEditing());
        QTest::keyClick(f.row.get(), Qt::Key_F2); // the keyboard way in
        EXPECT_TRUE(f.row->isEditing());
    }
}

// The tooltip depends on origin: "auto" lines are hidden as a tombstone and "user" lines are
// deleted. A mouse click calls onDelete directly, with no question and no save.
TEST(LineRow, RemoveButtonCallsOnDeleteWithTheOriginsTooltip) {
    for (const auto& [origin, tooltip] :
         {std::pair{"auto", "Zeile ausblenden (Tombstone)"}, std::pair{"user", "Zeile löschen"}}) {
        InvoiceLineRecord line = sampleLine();
        line.origin = origin;
        RowFixture f(line);
        ASSERT_NE(f.row->removeButton(), nullptr);
        EXPECT_EQ(f.row->removeButton()->toolTip(), QString::fromUtf8(tooltip));
        QTest::mouseClick(f.row->removeButton(), Qt::LeftButton);
        EXPECT_EQ(f.deletes, 1);
        EXPECT_FALSE(f.row->isEditing());
        EXPECT_TRUE(f.saved.empty());
    }
}

// Return commits and keeps the keyboard on the row; a following Space opens the editor
// again instead of reaching the remove button (which would remove the line just edited).
TEST(LineRow, ReturnLeavesTheFocusOnTheRowNotOnItsRemoveButton) {
    // Runs once for each of the four edit fields, in the order title, description, hours, rate.
    for (int field = 0; field < 4; ++field) {
        RowFixture f;
        // The window must be active so focus changes take effect and focusWidget reports the row.
        f.row->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.row.get()));
        f.row->beginEdit();
        QLineEdit* edit = std::vector<QLineEdit*>{f.row->titleField(), f.row->descriptionField(),
                                                  f.row->hoursField(), f.row->rateField()}[field];
        edit->setFocus(Qt::TabFocusReason);
        // Hours and rate get numeric texts so no field is refused and Return commits.
        f.type(edit, field == 2 ? QStringLiteral("2") : field == 3 ? QStringLiteral("80") : QStringLiteral("Neu"));
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_EQ(f.saved.size(), 1u) << field;
        EXPECT_FALSE(f.row->isEditing()) << field;
        EXPECT_EQ(QApplication::focusWidget(), f.row.get()) << field;
        // Space goes to whatever holds the focus, so only the row can react, and it does so by
        // reopening the editor.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(f.deletes, 0) << field;
        EXPECT_TRUE(f.row->isEditing()) << field;
    }
}

// By keyboard the remove button asks first; "Abbrechen" (the default) keeps the line.
TEST(LineRow, RemovingByKeyboardAsksFirst) {
    struct Case {
        const char* origin;
        Qt::Key key;
        bool confirm;
        const char* question;
    };
    // An "auto" line asks about hiding and a "user" line about deleting. Space and Return both
    // open the question, and the third case cancels.
    const std::vector<Case> cases = {
        {"auto", Qt::Key_Space, true, "Zeile ausblenden?"},
        {"user", Qt::Key_Return, true, "Zeile löschen?"},
        {"user", Qt::Key_Space, false, "Zeile löschen?"},
    };
    for (const Case& c : cases) {
        InvoiceLineRecord line = sampleLine();
        line.origin = c.origin;
        RowFixture f(line);
        f.row->removeButton()->setFocus(Qt::TabFocusReason);
        // A key press on the focused remove button opens a question instead of calling onDelete.
        QTest::keyClick(f.row->removeButton(), c.key);
        EXPECT_EQ(f.deletes, 0) << c.origin;
        QMessageBox* alert = f.row->removalAlert();
        ASSERT_TRUE(alert) << c.origin;
        EXPECT_EQ(alert->text(), QString::fromUtf8(c.question));
        EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Abbrechen"));
        // Confirming uses the button with the object name "confirmRemoval", and cancelling uses
        // the box's escape button.
        QAbstractButton* chosen = c.confirm ? alert->findChild<QAbstractButton*>(QStringLiteral("confirmRemoval"))
                                            : alert->escapeButton();
        ASSERT_TRUE(chosen);
        QTest::mouseClick(chosen, Qt::LeftButton);
        EXPECT_EQ(f.deletes, c.confirm ? 1 : 0) << c.origin;
    }
}

// "1.5" (a decimal point) is refused with a sentence that says what is expected, and
// the refused field keeps a red ring while it has the focus.
TEST(LineRow, ARefusedNumberSaysWhatIsExpectedAndKeepsItsRedRing) {
    RowFixture f;
    f.row->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.row.get()));
    f.row->beginEdit();
    // The message label stays hidden until a number is refused.
    EXPECT_FALSE(f.row->refusedMessage()->isVisible());
    f.type(f.row->hoursField(), QStringLiteral("1.5"));
    QTest::keyClick(f.row->hoursField(), Qt::Key_Return);
    ASSERT_TRUE(LineRow::isMarked(f.row->hoursField()));
    EXPECT_TRUE(f.row->refusedMessage()->isVisible());
    EXPECT_EQ(f.row->refusedMessage()->text(), QStringLiteral("Stunden als Zahl mit Dezimalkomma, z. B. 1,5."));

    // Focus by keyboard on the refused field: its ring is red, not green.
    f.row->titleField()->setFocus(Qt::OtherFocusReason);
    f.row->hoursField()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(showsFocusRing(f.row->hoursField()));
    const QImage image = f.row->grab().toImage();
    // Checks the field's rectangle widened by 4 pixels on each side, where the ring is drawn,
    // clamped to the grabbed image.
    const QRect around =
        QRect(f.row->hoursField()->mapTo(f.row.get(), QPoint(0, 0)), f.row->hoursField()->size()).adjusted(-4, -4, 4, 4);
    int green = 0;
    int red = 0;
    for (int y = std::max(0, around.top()); y <= std::min(image.height() - 1, around.bottom()); ++y)
        for (int x = std::max(0, around.left()); x <= std::min(image.width() - 1, around.right()); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Exact colour equality counts only pixels painted fully in a brand colour, so
            // antialiased edge pixels count for neither.
            if (pixel == app::Color::brandGreenDark()) ++green;
            if (pixel == app::Color::brandRed()) ++red;
        }
    EXPECT_EQ(green, 0);
    // More than 20 red pixels and no dark-green ones means the ring shows the refusal colour.
    EXPECT_GT(red, 20);
    test::saveScreenshot(*f.row, QStringLiteral("LineRow-refused"));

    // A valid text hides the message as soon as it is typed, without a commit.
    f.type(f.row->hoursField(), QStringLiteral("1,5"));
    EXPECT_FALSE(f.row->refusedMessage()->isVisible());
}

TEST(LineRow, TaxLabels) {
    // Only the exact lower-case keys map to labels. A different case, an empty text or an absent
    // treatment shows "–", and taxLabel and the label widget must agree.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"standard19", "19 %"},       {"reduced7", "7 %"}, {"zero", "0 %"}, {"reverseCharge13b", "RC"},
        {"kleinunternehmer", "§ 19"}, {"Standard19", "–"}, {"", "–"},       {std::nullopt, "–"},
    };
    for (const auto& [treatment, label] : cases) {
        InvoiceLineRecord line = sampleLine();
        line.taxTreatment = treatment;
        RowFixture f(line);
        EXPECT_EQ(f.row->taxLabel(), QString::fromUtf8(label)) << treatment.value_or("<none>");
        EXPECT_EQ(f.row->taxLabelWidget()->text(), QString::fromUtf8(label));
    }
}

TEST(LineRow, NumberTextsOfTheRow) {
    // Rates drop trailing zero decimals ("9,5 €", "9 €"), and INT64_MIN is formatted with all its
    // digits.
    const std::pair<int64_t, const char*> rates[] = {
        {950, "9,5 €"},      {900, "9 €"}, {29, "0,29 €"},
        {-1999, "-19,99 €"}, {0, "0 €"},   {INT64_MIN, "-92233720368547758,08 €"},
    };
    for (const auto& [cents, text] : rates)
        EXPECT_EQ(formatRate(cents), QString::fromUtf8(text));
    // Input hours round to hundredths: 59 minutes is 0.983 h, giving "0,98", and 1 minute is
    // 0.0167 h, giving "0,02".
    const std::pair<int64_t, const char*> hours[] = {
        {90, "1,5"}, {50, "0,83"}, {0, "0"}, {59, "0,98"}, {119, "1,98"}, {-90, "-1,5"}, {1, "0,02"},
    };
    for (const auto& [minutes, text] : hours)
        EXPECT_EQ(formatHoursInput(minutes), QString::fromUtf8(text));
    // The shown quantity is the printed one: hundredths, so quantity × price is the amount.
    const std::pair<int64_t, const char*> printed[] = {
        {105, "1,75 h"}, {95, "1,58 h"}, {100, "1,67 h"}, {90, "1,5 h"}, {120, "2 h"}, {0, "0 h"}, {-95, "-1,58 h"},
    };
    for (const auto& [minutes, text] : printed)
        EXPECT_EQ(formatPrintedHours(minutes), QString::fromUtf8(text));
}

TEST(LineRow, TimeEntryLinksInTheContextMenuAreEncoded) {
    InvoiceLineRecord line = sampleLine();
    line.sourceTimeEntryURNsJSON =
        R"(["sarvo:vamo/timeentry/abc","sarvo:brena/meeting/x","SARVO:vamo/timeentry/no","sarvo:vamo/timeentry/a b&id=x#y","sarvo:vamo/timeentry/abc","sarvo:vamo/timeentry/"])";
    RowFixture f(line);
    // Only URNs with the exact lower-case prefix "sarvo:vamo/timeentry/" count. The rest after the
    // prefix is the ID, and duplicates and an empty ID are kept in their order.
    EXPECT_EQ(f.row->timeEntryIDs(), (QStringList{"abc", "a b&id=x#y", "abc", ""}));

    // The menu gets one action per ID and belongs to the caller through the unique_ptr.
    const std::unique_ptr<QMenu> menu = f.row->makeContextMenu();
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Eintrag in Vamo öffnen (abc)");
    EXPECT_EQ(actions[1]->text(), "Eintrag in Vamo öffnen (a b&id=x#y)");
    actions[0]->trigger();
    actions[1]->trigger();
    // The fourth action, for the empty ID, still opens a link whose id is empty.
    actions[3]->trigger();
    ASSERT_EQ(f.opened.size(), 3u);
    EXPECT_EQ(f.opened[0].toString(QUrl::FullyEncoded), "vamo://timeentry?id=abc");
    // Space, "&", "=" and "#" are percent-encoded, so the whole text stays a single id value
    // instead of splitting the query.
    EXPECT_EQ(f.opened[1].toString(QUrl::FullyEncoded), "vamo://timeentry?id=a%20b%26id%3Dx%23y");
    EXPECT_EQ(f.opened[1].query(QUrl::FullyDecoded), "id=a b&id=x#y");
    EXPECT_EQ(f.opened[2].toString(QUrl::FullyEncoded), "vamo://timeentry?id=");

    // Non-ASCII text is percent-encoded as UTF-8, and "/" is encoded too.
    EXPECT_EQ(vamoTimeEntryLink(QStringLiteral("ü/1"))->toString(QUrl::FullyEncoded), "vamo://timeentry?id=%C3%BC%2F1");

    // A non-string element, text that is not JSON, an object and invalid UTF-8 each give no IDs
    // and an empty menu, even though the first array also holds a valid URN.
    for (const char* json : {R"(["sarvo:vamo/timeentry/a", 3])", "not json", R"({"a":"b"})", "[\"\xff\"]"}) {
        line.sourceTimeEntryURNsJSON = json;
        f.row->setLine(line);
        EXPECT_TRUE(f.row->timeEntryIDs().isEmpty()) << json;
        EXPECT_TRUE(f.row->makeContextMenu()->isEmpty()) << json;
    }
    line.sourceTimeEntryURNsJSON.reset();
    f.row->setLine(line);
    EXPECT_TRUE(f.row->makeContextMenu()->isEmpty());
}

// onSave destroys the row from inside commitEdit, so the commit must not use the row once the
// callback returns. The refused hours text makes the commit reach the path that marks a field
// after saving.
TEST(LineRow, RowReplacedDuringSaveIsNotTouchedAfterwards) {
    std::unique_ptr<LineRow> row;
    int saves = 0;
    row = std::make_unique<LineRow>(sampleLine(), true, LineRowActions{.onSave = [&](InvoiceLineRecord) {
                                        ++saves;
                                        row.reset(); // the lines section rebuilt its rows
                                    }});
    row->beginEdit();
    row->hoursField()->setText(QStringLiteral("kaputt"));
    row->commitEdit();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(row, nullptr);
}

TEST(LineRow, Screenshot) {
    RowFixture display;
    test::saveScreenshot(*display.row, QStringLiteral("LineRow"));
    RowFixture editing;
    editing.row->beginEdit();
    // The refused hours text keeps the editor open with its mark, so the second picture shows edit
    // mode.
    editing.row->hoursField()->setText(QStringLiteral("1,5 h"));
    editing.row->commitEdit();
    test::saveScreenshot(*editing.row, QStringLiteral("LineRow-edit"));
}
