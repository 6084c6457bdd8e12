// The small views of the invoice list over plain values: status badge, row texts,
// filter chip and mini figure.
#include "Support/WidgetTestSupport.h"

#include "LedraModel/Brand.h"
#include "Platform/Calendar.h"
#include "Invoices/FilterChip.h"
#include "Invoices/InvoiceRow.h"
#include "Invoices/InvoiceStatusBadge.h"
#include "Invoices/MiniStat.h"
#include "Widgets/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace ledra;
using namespace std::chrono_literals;

namespace {

// Returns a copy of the colour with the given alpha, for the outlines the palette draws at reduced
// opacity.
QColor withOpacity(QColor color, float opacity) {
    color.setAlphaF(opacity);
    return color;
}

// Gross 119000 cents in EUR, the figure behind the amount "1.190,00 €" that every row case
// expects; stornoOf fills the cancellation reference.
InvoiceRecord record(std::string state, std::optional<std::string> stornoOf = std::nullopt) {
    InvoiceRecord r;
    r.id = "inv";
    r.state = std::move(state);
    r.orgURN = "sarvo:core/org/acme";
    r.currencyCode = "EUR";
    r.grossCents = 119000;
    r.stornoOfInvoiceID = std::move(stornoOf);
    return r;
}

const Calendar berlin = Calendar::berlin();
// The fixed "now" for all due and overdue texts: 20 March 2026 at noon, Berlin time.
const TimePoint now = berlin.date(2026, 3, 20, 12, 0);

} // namespace

// States match exactly and are case sensitive, so "Draft", "FINAL" and "" fall back to draft. A
// cancellation reference only turns final or sent into storno, even when it is an empty string;
// draft, paid and canceled ignore it.
TEST(InvoiceStatusBadge, LookByStateAndCancellationReference) {
    struct Case {
        const char* state;
        std::optional<std::string> stornoOf;
        BadgeLook look;
    };
    const Case cases[] = {
        {"draft", std::nullopt, BadgeLook::draft},
        {"Draft", std::nullopt, BadgeLook::draft}, // letter case counts
        {"", std::nullopt, BadgeLook::draft},
        {"FINAL", std::nullopt, BadgeLook::draft},
        {"draft", "x", BadgeLook::draft},
        {"final", std::nullopt, BadgeLook::open},
        {"sent", std::nullopt, BadgeLook::open},
        {"final", "x", BadgeLook::storno},
        {"sent", "", BadgeLook::storno}, // presence alone counts
        {"paid", "x", BadgeLook::paid},
        {"paid", std::nullopt, BadgeLook::paid},
        {"canceled", std::nullopt, BadgeLook::canceled},
        {"canceled", "x", BadgeLook::canceled},
    };
    for (const Case& c : cases)
        EXPECT_EQ(badgeLook(record(c.state, c.stornoOf)), c.look) << c.state;
}

// Each look's word and palette colours, with the font and padding that all looks share.
TEST(InvoiceStatusBadge, TextsAndPaletteColoursOfEachLook) {
    struct Case {
        BadgeLook look;
        const char* text;
        QColor textColor, fill, outline;
        bool strike;
    };
    const Case cases[] = {
        {BadgeLook::draft, "Entwurf", app::Color::brandMuted(), Qt::transparent, app::Color::brandLineStrong(), false},
        {BadgeLook::storno, "Storno", app::Color::brandFaint(), Qt::transparent, app::Color::brandLineStrong(), false},
        {BadgeLook::open, "offen", app::Color::brandAmber(), app::Color::brandAmberTint(),
         withOpacity(app::Color::brandAmber(), 0.3f), false},
        {BadgeLook::paid, "ledra", app::Color::brandGreen(), app::Color::brandGreenTint(),
         withOpacity(app::Color::brandGreen(), 0.35f), false},
        {BadgeLook::canceled, "storniert", app::Color::brandFaint(), Qt::transparent, app::Color::brandLine(), true},
    };
    for (const Case& c : cases) {
        const CapsuleLabel label = badgeLabel(c.look);
        EXPECT_EQ(label.text, QString::fromUtf8(c.text));
        EXPECT_EQ(label.textColor, c.textColor) << c.text;
        // A fully transparent fill may still carry RGB values that would make QColor comparison
        // fail, so any fill with zero alpha is compared as Qt::transparent.
        EXPECT_EQ(label.fill.alpha() == 0 ? QColor(Qt::transparent) : label.fill, c.fill) << c.text;
        EXPECT_EQ(label.outline, c.outline) << c.text;
        EXPECT_EQ(label.strikeOut, c.strike) << c.text;
        EXPECT_EQ(label.font.family(), QStringLiteral("Inter"));
        EXPECT_EQ(label.padding, QMarginsF(11, 4, 11, 4));
    }
    // Paid: bold word, then a 4 px gap and a 5 px green dot.
    const CapsuleLabel paid = badgeLabel(BadgeLook::paid);
    EXPECT_EQ(paid.font.weight(), QFont::Bold);
    ASSERT_TRUE(paid.trailingDot);
    EXPECT_EQ(*paid.trailingDot, app::Color::brandGreen());
    const qreal word = QFontMetricsF(paid.font).horizontalAdvance(QStringLiteral("ledra"));
    // Width = word + 22 (11 px padding on each side) + 9 (4 px gap and 5 px dot), within 1 px for
    // rounding.
    EXPECT_NEAR(capsuleLabelSize(paid).width(), word + 22 + 9, 1.0);
}

TEST(InvoiceStatusBadge, WidgetIsTheSizeOfItsCapsuleAndDrawsItsFill) {
    InvoiceStatusBadge badge(record("sent"));
    EXPECT_EQ(badge.text(), QStringLiteral("offen"));
    EXPECT_EQ(badge.accessibleName(), QStringLiteral("offen"));
    // The widget's size hint is the capsule size rounded to whole pixels.
    EXPECT_EQ(badge.sizeHint(), capsuleLabelSize(badgeLabel(BadgeLook::open)).toSize());
    badge.resize(badge.sizeHint());
    const QImage image = test::saveScreenshot(badge, QStringLiteral("InvoiceStatusBadge-open"));
    // The amber tint (amber at 12 % opacity) over the background, inside the left cap.
    const QColor middle = image.pixelColor(4, image.height() / 2);
    const QColor bg = app::Color::brandBackground(), amber = app::Color::brandAmber();
    // Each channel is expected at 88 % background plus 12 % amber, within 2 steps for rounding.
    EXPECT_NEAR(middle.red(), bg.red() * 0.88 + amber.red() * 0.12, 2);
    EXPECT_NEAR(middle.green(), bg.green() * 0.88 + amber.green() * 0.12, 2);
    EXPECT_NEAR(middle.blue(), bg.blue() * 0.88 + amber.blue() * 0.12, 2);
    // setInvoice updates the look in place from the new record.
    badge.setInvoice(record("paid"));
    EXPECT_EQ(badge.look(), BadgeLook::paid);
}

// Drafts and unknown states show only "Entwurf", whatever number, date or due date they carry.
// Final rows join number and date with " · " or show whichever is set. A due date at or after now
// reads "fällig", and a past one on a sent invoice reads "überfällig" in red.
TEST(InvoiceRow, NumberLineDueTextAndColourPerState) {
    const TimePoint march5 = berlin.date(2026, 3, 5, 9, 0);
    struct Case {
        const char* what;
        InvoiceRecord invoice;
        const char* numberLine;
        const char* due;
        QColor dueColor;
    };
    auto with = [](InvoiceRecord r, auto&& change) {
        change(r);
        return r;
    };
    const Case cases[] = {
        {"draft",
         with(record("draft"),
              [&](auto& r) {
                  r.number = "RE-2026-001";
                  r.issueDate = march5;
                  // An overdue date that the draft case must ignore.
                  r.dueDate = now - 48h;
              }),
         "Entwurf", "", app::Color::brandMuted()},
        {"unknown state", record("archived"), "Entwurf", "", app::Color::brandMuted()},
        {"final, number and date",
         with(record("final"),
              [&](auto& r) {
                  r.number = "RE-2026-007";
                  r.issueDate = march5;
              }),
         "RE-2026-007 · 5. März", "", app::Color::brandMuted()},
        {"final, number only", with(record("final"), [](auto& r) { r.number = "RE-2026-007"; }), "RE-2026-007", "",
         app::Color::brandMuted()},
        {"final, date only", with(record("final"), [&](auto& r) { r.issueDate = berlin.date(2026, 1, 9, 10); }),
         "9. Jan.", "", app::Color::brandMuted()},
        {"final, neither", record("final"), "", "", app::Color::brandMuted()},
        {"final due later", with(record("final"), [&](auto& r) { r.dueDate = berlin.date(2026, 4, 2, 12); }), "",
         "fällig 2. Apr.", app::Color::brandMuted()},
        {"final due now", with(record("final"), [&](auto& r) { r.dueDate = now; }), "", "fällig 20. März",
         app::Color::brandMuted()},
        {"sent 30 h overdue", with(record("sent"), [&](auto& r) { r.dueDate = now - 30h; }), "", "überfällig · 1 Tag",
         app::Color::brandRed()},
        {"sent 2 days overdue", with(record("sent"), [&](auto& r) { r.dueDate = now - 48h; }), "",
         "überfällig · 2 Tage", app::Color::brandRed()},
        {"sent 363 days overdue", with(record("sent"), [&](auto& r) { r.dueDate = berlin.date(2025, 3, 22, 12); }), "",
         "überfällig · 363 Tage", app::Color::brandRed()},
        {"sent 2 h overdue", with(record("sent"), [&](auto& r) { r.dueDate = now - 2h; }), "", "überfällig · 0 Tage",
         app::Color::brandRed()},
        {"sent 10 days overdue", with(record("sent"), [&](auto& r) { r.dueDate = now - 240h - 1min; }), "",
         "überfällig · 10 Tage", app::Color::brandRed()},
        {"sent cancellation invoice past due", with(record("sent", "orig"), [&](auto& r) { r.dueDate = now - 48h; }),
         "", "", app::Color::brandMuted()},
        {"paid without time", record("paid"), "", "bezahlt", app::Color::brandGreen()},
        {"paid", with(record("paid"), [&](auto& r) { r.paidAt = berlin.date(2026, 3, 18, 8); }), "", "bezahlt 18. März",
         app::Color::brandGreen()},
        {"canceled", with(record("canceled"), [&](auto& r) { r.dueDate = now - 48h; }), "", "storniert",
         app::Color::brandMuted()},
    };
    for (const Case& c : cases) {
        // With no lines given, the row has no provenance chips.
        const InvoiceRowContent content = invoiceRowContent(c.invoice, nullptr, QStringLiteral("Acme GmbH"), now);
        EXPECT_EQ(content.numberLine, QString::fromUtf8(c.numberLine)) << c.what;
        EXPECT_EQ(content.dueText, QString::fromUtf8(c.due)) << c.what;
        EXPECT_EQ(content.dueColor, c.dueColor) << c.what;
        EXPECT_EQ(content.customer, QStringLiteral("Acme GmbH"));
        // 119000 cents formatted the German way, with a non-breaking space before the euro sign.
        EXPECT_EQ(content.amount, QStringLiteral("1.190,00\u00A0€"));
        EXPECT_TRUE(content.provenance.empty()) << c.what;
    }
}

// Days are counted on the Berlin calendar and not in 24-hour blocks: 47 hours across the shorter
// day already make 2 days, one minute less makes 1. A due date still in the future gives 0, not a
// negative number.
TEST(InvoiceRow, OverdueDaysCountOnlyCompleteDaysAcrossTheClockChange) {
    // 29 March 2026 has 23 hours in Berlin: 47 hours after 28 March 12:00 it is 30 March 12:00.
    const TimePoint due = berlin.date(2026, 3, 28, 12, 0);
    EXPECT_EQ(overdueDays(due, berlin.date(2026, 3, 30, 12, 0)), 2);
    EXPECT_EQ(overdueDays(due, berlin.date(2026, 3, 30, 11, 59)), 1);
    EXPECT_EQ(overdueDays(due, due - 1h), 0);
}

// Minutes of all lines are summed, and a time chip appears only when the sum is above zero.
// Meeting fields are parsed as JSON arrays of strings, and distinct URNs are counted across lines.
// Broken JSON, an array holding a non-string and an object each add nothing.
TEST(InvoiceRow, ProvenanceChipsFromLineMinutesAndDistinctMeetings) {
    const auto line = [](std::optional<int64_t> minutes, std::optional<std::string> meetings) {
        InvoiceLineRecord l;
        l.id = "l";
        l.invoiceID = "inv";
        l.origin = "auto";
        l.quantityMinutes = minutes;
        l.sourceMeetingURNsJSON = std::move(meetings);
        return l;
    };
    struct Case {
        const char* what;
        std::vector<InvoiceLineRecord> lines;
        std::vector<ProvenanceChip> chips;
    };
    const Case cases[] = {
        {"minutes add up",
         {line(30, {}), line(60, {}), line(std::nullopt, {})},
         {{app::Color::brandAmber(), QStringLiteral("1,5 h aus Vamo")}}},
        {"zero or less shows no time chip", {line(30, {}), line(-30, {})}, {}},
        {"one meeting named twice, one broken field",
         {line(std::nullopt, R"(["sarvo:brena/meeting/a"])"), line(std::nullopt, R"(["sarvo:brena/meeting/a"])"),
          line(std::nullopt, "[oops")},
         {{app::Color::brandRed(), QStringLiteral("1 brena-Recap")}}},
        {"array with a non-text element counts nothing",
         {line(std::nullopt, R"(["a", 3])"), line(std::nullopt, R"({"a":1})")},
         {}},
        {"time and three recaps",
         {line(45, R"(["a","b"])"), line(15, R"(["c","a"])")},
         {{app::Color::brandAmber(), QStringLiteral("1 h aus Vamo")},
          {app::Color::brandRed(), QStringLiteral("3 brena-Recaps")}}},
        {"no lines", {}, {}},
    };
    for (const Case& c : cases) {
        const InvoiceRowContent content = invoiceRowContent(record("final"), &c.lines, QStringLiteral("Acme"), now);
        EXPECT_EQ(content.provenance, c.chips) << c.what;
    }
}

// A click only emits clicked and leaves the chip's state as it was; the look changes only through
// setOn.
TEST(FilterChip, LookFollowsIsOnAndAClickOnlyReportsIt) {
    QWidget window;
    auto* chip = new FilterChip(QStringLiteral("Offen"), false, &window);
    window.show();
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("Offen"));
    EXPECT_EQ(chip->textColor(), app::Color::brandMuted());
    EXPECT_EQ(chip->fillColor(), QColor(Qt::transparent));
    EXPECT_EQ(chip->outlineColor(), app::Color::brandLineStrong());

    QSignalSpy clicked(chip, &QAbstractButton::clicked);
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(chip->isOn()); // the owner decides

    chip->setOn(true);
    EXPECT_EQ(chip->textColor(), app::Color::brandGreen());
    EXPECT_EQ(chip->fillColor(), app::Color::brandGreenTint());
    EXPECT_EQ(chip->outlineColor(), app::Color::brandGreen());
    const QImage image = chip->grab().toImage();
    // Green tint over the window background in the chip's middle, left of the text.
    const QColor inside = image.pixelColor(8, image.height() / 2);
    EXPECT_GT(inside.green(), inside.red());
}

// The caption is upper-cased with its umlauts, the value is in ink unless the stat is earned, and
// the widget stretches across its layout.
TEST(MiniStat, CaptionInUpperCaseEarnedLookAndFullWidth) {
    QWidget container;
    auto* layout = new QHBoxLayout(&container);
    auto* plain = new MiniStat({.label = QStringLiteral("Überfällig"),
                                .dotColor = app::Color::brandRed(),
                                .value = QStringLiteral("1.234,56\u00A0€"),
                                .sub = QStringLiteral("3 Rechnungen")},
                               &container);
    layout->addWidget(plain);
    container.resize(800, 200);
    container.show();
    EXPECT_EQ(plain->caption(), QStringLiteral("ÜBERFÄLLIG"));
    EXPECT_EQ(plain->fields().value, QStringLiteral("1.234,56\u00A0€"));
    EXPECT_EQ(plain->valueColor(), app::Color::brandInk());
    EXPECT_GT(plain->width(), 700); // stretches across the container
    const QImage plainImage = plain->grab().toImage();
    // Near the bottom middle the plain stat shows its surface colour, with no gradient.
    EXPECT_EQ(plainImage.pixelColor(plainImage.width() / 2, plainImage.height() - 4), app::Color::brandSurface());

    // Setting earned turns the value green and paints a gradient from pale green to the surface
    // colour.
    plain->setFields({.label = QStringLiteral("Ledra dieses Jahr"),
                      .dotColor = app::Color::brandGreen(),
                      .value = QStringLiteral("0,00\u00A0€"),
                      .sub = QStringLiteral("Bezahlt"),
                      .earned = true});
    EXPECT_EQ(plain->valueColor(), app::Color::brandGreen());
    const QImage earned = plain->grab().toImage();
    // Gradient: pale green at the top-left, surface at the bottom-right.
    const QColor topLeft = earned.pixelColor(8, 8),
                 bottomRight = earned.pixelColor(earned.width() - 8, earned.height() - 8);
    EXPECT_LT(topLeft.red(), bottomRight.red());
    // The top-left pixel stays within 8 steps of pale green in red, and the bottom-right pixel is
    // redder, so the gradient runs from top-left to bottom-right.
    EXPECT_NEAR(topLeft.red(), app::Color::brandGreenPale().red(), 8);
}

LEDRA_WIDGET_TEST_MAIN()
