// The review sheet of AI-proposed line descriptions: grouping, the choice, what it
// hands back, and its error and empty states.
#include "Support/WidgetTestSupport.h"

#include "Invoices/AISuggestionSheet.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

using namespace ledra;

namespace {

// Builds an automatic line of draft "inv-1" with the given id; a nullopt description stands for a
// line that has no text yet, which the sheet shows as "(leer)".
InvoiceLineRecord line(std::string id, std::optional<std::string> description) {
    InvoiceLineRecord l;
    l.id = std::move(id);
    l.invoiceID = "inv-1";
    l.origin = "auto";
    l.description = std::move(description);
    return l;
}

// Long enough to wrap inside a 560 px wide row; the first test expects it back whole as the row's
// old text, so wrapping must not cut or elide it.
const std::string longText =
    "Workshop mit dem Team zur Planung der nächsten Schritte, mit Nachbereitung und einem Protokoll für alle";

// Lines a and b differ only by surrounding spaces, d has no description, and e and f hold
// different texts, so the grouping rules meet every kind of old text.
const std::vector<InvoiceLineRecord> lines = {
    line("a", "Beratung"),   line("b", " Beratung "),  line("c", longText),
    line("d", std::nullopt), line("e", "Umsetzung A"), line("f", "Umsetzung B"),
};

// Seven proposals for six lines and one line the draft does not hold.
const std::vector<LineSuggestion> suggestions = {
    {"a", "Konzeption"},  {"b", "  Konzeption\n"}, {"c", "Workshop planen"}, {"d", "Tests"},
    {"ghost", "Anderes"}, {"e", "Umsetzung"},      {"f", " Umsetzung"},
};

// One row as read back from its children's accessible names; the badge is empty when the row has
// no countBadge child. The defaulted equality serves EXPECT_EQ and the stream operator prints rows
// in failure messages.
struct Row {
    QString oldText;
    QString newText;
    QString badge;
    friend bool operator==(const Row&, const Row&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Row& row) {
        return out << row.oldText.toStdString() << " | " << row.newText.toStdString() << " | "
                   << row.badge.toStdString();
    }
};

// Wires a sheet to callbacks that record each list handed to onApply and count every onDismiss.
// applied and dismissed are declared before sheet, so they already exist when the sheet and its
// callbacks are built.
struct Sheet {
    std::vector<std::vector<LineSuggestion>> applied;
    int dismissed = 0;
    AISuggestionSheet sheet;

    explicit Sheet(std::vector<LineSuggestion> given = suggestions, std::optional<QString> error = std::nullopt)
        : sheet(lines, std::move(given), std::move(error),
                AISuggestionActions{
                    .onApply = [this](std::vector<LineSuggestion> chosen) { applied.push_back(std::move(chosen)); },
                    .onDismiss = [this] { ++dismissed; }}) {
        // Gives every test the same width and height, so the long old text wraps the same way and
        // screenshots have one size.
        sheet.resize(560, 420);
    }

    // Finds rows by object name at any depth, in child order; the tests index rows by this order,
    // which follows the order of the proposals.
    QList<QWidget*> rowWidgets() const {
        return sheet.findChildren<QWidget*>(QStringLiteral("suggestionRow"), Qt::FindChildrenRecursively);
    }
    // Assumes every row has oldText and newText children; a missing one would be a null
    // dereference rather than a failed expectation.
    std::vector<Row> rows() const {
        std::vector<Row> result;
        for (QWidget* row : rowWidgets()) {
            auto* badge = row->findChild<QWidget*>(QStringLiteral("countBadge"));
            result.push_back({row->findChild<QWidget*>(QStringLiteral("oldText"))->accessibleName(),
                              row->findChild<QWidget*>(QStringLiteral("newText"))->accessibleName(),
                              badge ? badge->accessibleName() : QString()});
        }
        return result;
    }
    // at() takes a row index from rowWidgets and asserts that it is in range.
    QAbstractButton* checkBox(int row) const {
        return rowWidgets().at(row)->findChild<QAbstractButton*>(QStringLiteral("suggestionCheckBox"));
    }
    std::vector<bool> checks() const {
        std::vector<bool> result;
        for (int i = 0; i < rowWidgets().size(); ++i)
            result.push_back(checkBox(i)->isChecked());
        return result;
    }
    // Returns null when no button has that name, which the error and empty cases rely on for
    // applyButton.
    QAbstractButton* button(const char* name) const { return sheet.findChild<QAbstractButton*>(QLatin1String(name)); }
    QAbstractButton* applyButton() const { return button("applyButton"); }
    QLabel* labelNamed(const char* name) const { return sheet.findChild<QLabel*>(QLatin1String(name)); }
};

} // namespace

// Seven proposals make five rows: a and b trim to the same new and old text, e and f share a new
// text but not an old one, and the ghost line keeps a row of its own. The rows follow the order of
// the proposals.
TEST(AISuggestionSheet, EqualTrimmedProposalsFormOneRowWithTheirOldTexts) {
    Sheet s;
    s.sheet.show();
    const std::vector<Row> expected = {
        {"Beratung", "Konzeption", "× 2 Positionen"},              // " Beratung " counts as the same old text
        {QString::fromStdString(longText), "Workshop planen", ""}, // wraps in its row
        {"(leer)", "Tests", ""},                                   // a line without description
        {"(leer)", "Anderes", ""},                                 // a line the draft does not hold
        {"2 unterschiedliche Beschreibungen", "Umsetzung", "× 2 Positionen"},
    };
    EXPECT_EQ(s.rows(), expected);
    ASSERT_NE(s.labelNamed("note"), nullptr);
    EXPECT_EQ(s.labelNamed("note")->text(), "Übernommene Zeilen werden vom Auto-Refresh nicht mehr verändert.");
    // The count is of lines, 7, not of the 5 rows.
    EXPECT_EQ(s.applyButton()->text(), "Übernehmen (7)");
    ledra::test::saveScreenshot(s.sheet, QStringLiteral("AISuggestionSheet"));
}

TEST(AISuggestionSheet, CheckboxesChooseWholeGroupsAndApplyHandsBackTheChosenUnchanged) {
    Sheet s;
    // The choice is made when the sheet appears, so before show nothing is chosen.
    EXPECT_EQ(s.applyButton()->text(), "Übernehmen (0)"); // nothing chosen before it appears
    s.sheet.show();
    EXPECT_EQ(s.checks(), std::vector<bool>(5, true));

    // Unchecking row 0 drops lines a and b: 7 − 2 = 5.
    QTest::mouseClick(s.checkBox(0), Qt::LeftButton);
    EXPECT_EQ(s.checks(), (std::vector<bool>{false, true, true, true, true}));
    EXPECT_EQ(s.applyButton()->text(), "Übernehmen (5)"); // lines, not groups
    // Rechecking row 0 gives 7; unchecking row 2 (line d) and row 3 (the ghost line) gives 7 − 1 −
    // 1 = 5.
    QTest::mouseClick(s.checkBox(0), Qt::LeftButton);
    QTest::mouseClick(s.checkBox(2), Qt::LeftButton);
    QTest::mouseClick(s.checkBox(3), Qt::LeftButton);
    EXPECT_EQ(s.applyButton()->text(), "Übernehmen (5)");

    QTest::mouseClick(s.applyButton(), Qt::LeftButton);
    ASSERT_EQ(s.applied.size(), 1u);
    // The chosen proposals come back in their given order with their untrimmed texts, though the
    // rows showed them trimmed and merged.
    const std::vector<LineSuggestion> chosen = {{"a", "Konzeption"},
                                                {"b", "  Konzeption\n"},
                                                {"c", "Workshop planen"},
                                                {"e", "Umsetzung"},
                                                {"f", " Umsetzung"}};
    EXPECT_EQ(s.applied[0], chosen);
    // Applying neither hides the sheet nor calls onDismiss.
    EXPECT_TRUE(s.sheet.isVisible()); // the presenter closes it
    EXPECT_EQ(s.dismissed, 0);

    // Rows 2 and 3 are already off, so unchecking rows 0, 1 and 4 leaves no line chosen.
    for (int row : {0, 1, 4})
        QTest::mouseClick(s.checkBox(row), Qt::LeftButton);
    EXPECT_EQ(s.applyButton()->text(), "Übernehmen (0)");
    EXPECT_FALSE(s.applyButton()->isEnabled());
    // A disabled button ignores the click, so no second list reaches onApply.
    QTest::mouseClick(s.applyButton(), Qt::LeftButton);
    EXPECT_EQ(s.applied.size(), 1u);

    // Coming on screen again starts over with every proposal chosen.
    s.sheet.hide();
    s.sheet.show();
    EXPECT_EQ(s.checks(), std::vector<bool>(5, true));
    EXPECT_EQ(s.applyButton()->text(), "Übernehmen (7)");
    EXPECT_TRUE(s.applyButton()->isEnabled());
}

// Each of the three ways calls onDismiss once and the sheet stays on screen, so hiding is left to
// the caller.
TEST(AISuggestionSheet, VerwerfenCloseButtonAndEscapeOnlyCallOnDismiss) {
    Sheet s;
    s.sheet.show();
    ASSERT_NE(s.button("dismissButton"), nullptr);
    EXPECT_EQ(s.button("dismissButton")->text(), "Verwerfen");
    QTest::mouseClick(s.button("dismissButton"), Qt::LeftButton);
    EXPECT_EQ(s.dismissed, 1);
    QTest::mouseClick(s.button("closeButton"), Qt::LeftButton);
    EXPECT_EQ(s.dismissed, 2);
    QTest::keyClick(&s.sheet, Qt::Key_Escape);
    EXPECT_EQ(s.dismissed, 3);
    EXPECT_TRUE(s.sheet.isVisible());
    EXPECT_TRUE(s.applied.empty());
}

// An error replaces the rows even when proposals are given, and an empty list shows its own text;
// in both cases only the dismiss button is left.
TEST(AISuggestionSheet, AnErrorOrNoProposalsShowOnlyTheirTextAndVerwerfen) {
    struct Case {
        const char* name;
        std::vector<LineSuggestion> given;
        std::optional<QString> error;
        const char* textLabel;
        QString text;
    };
    const QString failure = QStringLiteral("Keine automatischen Positionen vorhanden, die die AI ausfüllen könnte.");
    const std::vector<Case> cases = {
        {"error with proposals", suggestions, failure, "errorText", failure},
        {"no proposals",
         {},
         std::nullopt,
         "emptyText",
         QStringLiteral("Keine Änderungsvorschläge — die Beschreibungen bleiben wie sie sind.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sheet for each case keeps the dismiss count starting from zero.
        Sheet s(c.given, c.error);
        s.sheet.show();
        ASSERT_NE(s.labelNamed(c.textLabel), nullptr);
        EXPECT_EQ(s.labelNamed(c.textLabel)->text(), c.text);
        EXPECT_TRUE(s.rowWidgets().isEmpty());
        EXPECT_EQ(s.labelNamed("note"), nullptr);
        EXPECT_EQ(s.applyButton(), nullptr);
        QTest::mouseClick(s.button("dismissButton"), Qt::LeftButton);
        EXPECT_EQ(s.dismissed, 1);
        if (c.error) ledra::test::saveScreenshot(s.sheet, QStringLiteral("AISuggestionSheet-Error"));
    }
}
