// Numbers stored outside the range of a pane's stepper: shown as stored and written back
// unchanged until the user uses the stepper, which then moves within its range.
#include "SettingsFixture.h"
#include "Support/WidgetTestSupport.h"

#include "Settings/SellerProfileSettingsView.h"
#include "Settings/WebhookSettingsView.h"
#include "Storage/SettingsStore.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QScrollArea>

#include <functional>

using namespace ledra;
using namespace ledra::app;

namespace {

// One pane with a stepper: stores a number, opens the pane over it, saves the pane
// (after an edit of another field) and reads back what was stored.
struct SteppedPane {
    // Label used in the failure trace and in the screenshot name, so a failing case shows which
    // pane it came from.
    const char* name;
    // Writes the number to the store first, then builds a new pane so that it loads that value,
    // and returns the pane's stepper. Each call replaces the pane held outside the lambda, which
    // destroys the previous one.
    std::function<RangeStepper*(int64_t stored)> open;
    // Leaves the stepper as it is. Whatever the stepper holds at that moment is saved along with
    // the other field.
    std::function<void()> save;
    // Reads the store through a new SettingsStore over the model's database, not through the
    // widget, so the check covers what was actually written.
    std::function<int64_t()> stored;
};

using StoredValueTest = test::SettingsTest;

} // namespace

TEST_F(StoredValueTest, ANumberOutsideTheSteppersRangeIsShownAndSavedAsStored) {
    // Declared outside the lambdas so that a pane built in open() lives on for save() and
    // stored().
    std::unique_ptr<SellerProfileSettingsView> profile;
    std::unique_ptr<WebhookEditorSheet> editor;
    const SteppedPane sellerProfile{
        .name = "seller profile",
        .open =
            [&](int64_t days) {
                SellerProfileRecord record;
                record.name = "Anna";
                record.defaultPaymentTermsDays = days;
                // Written before the view is built, so the view's first load sees this record.
                SettingsStore(model->db()).saveSellerProfile(record);
                profile = std::make_unique<SellerProfileSettingsView>(*model);
                profile->resize(720, 760);
                profile->show();
                return profile->paymentTermsBox();
            },
        .save =
            [&] {
                profile->field(SellerProfileSettingsView::Field::city)->setText(QStringLiteral("Köln"));
                profile->saveButton()->click();
            },
        .stored = [&] { return SettingsStore(model->db()).sellerProfile()->defaultPaymentTermsDays; },
    };
    const SteppedPane webhookEditor{
        .name = "webhook editor",
        .open =
            [&](int64_t attempts) {
                const TimePoint at = *parseStoredTime("2026-01-01 10:00:00.000");
                const WebhookConfig config{.id = "w",
                                           .name = "Buchhaltung",
                                           .url = "https://hooks.example.com/ledra",
                                           .secret = std::nullopt,
                                           .events = "invoice_paid",
                                           .isActive = true,
                                           .retryAttempts = attempts,
                                           .timeoutMs = 5000,
                                           .createdAt = at,
                                           .updatedAt = at};
                model->webhookStore().save(config);
                // The config saved just above is passed in, so the sheet edits the stored entry
                // "w" that stored() reads back.
                editor = std::make_unique<WebhookEditorSheet>(*model, config, [] {});
                editor->show();
                return editor->retryBox();
            },
        .save =
            [&] {
                editor->nameField()->setText(QStringLiteral("Buchhaltung neu"));
                // waitFor blocks until the save coroutine finishes, so stored() runs after the
                // write.
                QCoro::waitFor(editor->save());
            },
        .stored = [&] { return model->webhookStore().config("w")->retryAttempts; },
    };

    // One row per case: the stored number, the stepper's text for it, a single step direction, and
    // the value saved after that step. For example, 200 stepped down once saves 120, not 199, and
    // -3 stepped up once saves 0. An in-range 30 simply becomes 29.
    const struct {
        const SteppedPane& pane;
        int64_t stored;
        const char* shown;
        int step;
        int64_t afterStep;
    } cases[] = {
        {sellerProfile, 200, "200 Tage", -1, 120},      {sellerProfile, -3, "-3 Tage", +1, 0},
        {sellerProfile, 30, "30 Tage", -1, 29},         {webhookEditor, 15, "Retry-Versuche: 15", -1, 10},
        {webhookEditor, 0, "Retry-Versuche: 0", +1, 1}, {webhookEditor, 3, "Retry-Versuche: 3", +1, 4},
    };
    for (const auto& c : cases) {
        // The trace reads, for example, "seller profile 200" on every failure inside this
        // iteration.
        SCOPED_TRACE(std::string(c.pane.name) + " " + std::to_string(c.stored));
        RangeStepper* stepper = c.pane.open(c.stored);
        EXPECT_EQ(stepper->text().toStdString(), c.shown);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(stepper->window()));
        // findChild returns null when the window has no scroll area, and then no scrolling is
        // done.
        if (auto* area = stepper->window()->findChild<QScrollArea*>()) area->ensureWidgetVisible(stepper);
        test::saveScreenshot(*stepper->window(),
                             QStringLiteral("StoredValue %1 %2").arg(QString::fromLatin1(c.pane.name)).arg(c.stored));
        c.pane.save();
        // First round: saving without touching the stepper writes back the stored number even when
        // it lies outside the range, so 200 stays 200.
        EXPECT_EQ(c.pane.stored(), c.stored) << "saved unchanged";

        // Second round over the same stored number, because the first save left it unchanged. The
        // pane from the first round is replaced.
        stepper = c.pane.open(c.stored);
        stepper->stepBy(c.step);
        c.pane.save();
        EXPECT_EQ(c.pane.stored(), c.afterStep) << "the stepper moves within its range";
        // Stepping on stays within the range.
        stepper->stepBy(c.step * 500);
        // With a step count of ±500, the stepper is expected to stop at its bound in that
        // direction. This checks the widget's value only; nothing is saved here.
        EXPECT_EQ(stepper->value(), c.step < 0 ? stepper->stepMinimum() : stepper->stepMaximum());
    }
}
