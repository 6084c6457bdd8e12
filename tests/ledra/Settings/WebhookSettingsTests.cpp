// The webhook screen and its editor sheet over a real invoice database; test deliveries
// go to an HTTPS receiver on 127.0.0.1 through the webhook layer's transport seam.
#include "SettingsFixture.h"
#include "Support/LoopbackServer.h"
#include "Support/WidgetTestSupport.h"

#include "LedraModel/Brand.h"
#include "Platform/Files.h"
#include "SarvoWebhooks/WebhookService.h"
#include "Settings/WebhookSettingsView.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

using namespace ledra;
using namespace ledra::app;
using namespace std::chrono_literals;
using ledra::testing::CannedResponse;
using ledra::testing::LoopbackServer;
using ledra::testing::ReceivedRequest;
using ledra::testing::TestCertificates;

namespace {

// Suite fixture whose certificates and their folder are shared by every test of the suite. Each
// test can point the model's transport at its own receiver.
class WebhookSettingsTest : public test::SettingsTest {
protected:
    // Runs once for the suite, so every test and LoopbackServer uses the same test CA, made for
    // the host name hooks.example.com.
    static void SetUpTestSuite() {
        folder = new TemporaryDirectory();
        certificates = new TestCertificates(folder->path(), {"hooks.example.com"});
    }
    // Deletes in reverse order of creation: first the certificates, then the folder that holds
    // their files.
    static void TearDownTestSuite() {
        delete certificates;
        delete folder;
    }

    // The model's webhook transport trusts the test CA, maps hooks.example.com to
    // 127.0.0.1 and may connect to this one receiver only (test-only address policy).
    void useReceiver(const LoopbackServer& receiver) {
        // The port is copied into the policy lambda, so only this receiver's port passes the
        // check.
        const int port = receiver.port();
        // Rebuilds the model around this transport. The tests call it before they store anything
        // or show the screen.
        makeModel(WebhookService::httpTransport(std::make_shared<const http::HttpClient>(
            http::ClientOptions{.caFile = certificates->caFile,
                                .hostAddresses = {{"hooks.example.com", "127.0.0.1"}},
                                .addressPolicy = [port](const http::PeerAddress& peer) {
                                    return peer.text() == "127.0.0.1" && peer.port == port;
                                }})));
    }

    // Active config with one event, 3 retries and a 5000 ms timeout. Created and updated times are
    // equal, so an edit shows up as updatedAt moving forward.
    WebhookConfig config(std::string id, std::string name, std::string url, std::string created) {
        const TimePoint at = *parseStoredTime(created);
        return WebhookConfig{.id = std::move(id),
                             .name = std::move(name),
                             .url = std::move(url),
                             .secret = std::nullopt,
                             .events = "invoice_finalized",
                             .isActive = true,
                             .retryAttempts = 3,
                             .timeoutMs = 5000,
                             .createdAt = at,
                             .updatedAt = at};
    }

    // Rows load after the view is shown, so the helper waits until the row count matches the
    // number of configs in the store.
    std::unique_ptr<WebhookSettingsView> showScreen() {
        auto view = std::make_unique<WebhookSettingsView>(*model);
        showAndWait(*view, {760, 620});
        waitForRows(*view, model->webhookStore().allConfigs().size());
        return view;
    }

    // Polls for up to 5000 ms. A timeout is recorded as a non-fatal failure, and the test goes on.
    // processEvents then lets pending layout run before anything is measured.
    static void waitForRows(WebhookSettingsView& view, size_t count) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return static_cast<size_t>(view.rows().size()) == count; }, 5000));
        QCoreApplication::processEvents();
    }

    // Matches on the visible button text. When no button matches, nothing is clicked and the test
    // is marked failed.
    static void clickButton(QMessageBox& box, const QString& text) {
        for (QAbstractButton* button : box.buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    // Static so that SetUpTestSuite and TearDownTestSuite can reach them. Null outside the suite's
    // lifetime.
    static inline TemporaryDirectory* folder = nullptr;
    static inline TestCertificates* certificates = nullptr;
};

} // namespace

TEST_F(WebhookSettingsTest, EmptyStateThenAddThroughTheSheet) {
    auto view = showScreen();
    EXPECT_TRUE(view->showsEmptyState());
    test::saveScreenshot(*view, QStringLiteral("WebhookSettingsViewEmpty"));

    // The Add button opens the sheet in add mode. view->editor() returns it while it is open and
    // null once it has closed.
    view->addButton()->click();
    WebhookEditorSheet* sheet = view->editor();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Webhook hinzufügen"));
    EXPECT_EQ(sheet->primaryButton()->text(), QStringLiteral("Hinzufügen"));
    // A new sheet starts with empty fields and a disabled primary button. A new webhook defaults
    // to 3 retries and a 30000 ms timeout, unlike the helper's 5000.
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());
    EXPECT_TRUE(sheet->activeBox()->isChecked());
    EXPECT_EQ(sheet->retryBox()->value(), 3);
    // The timeout is compared in the current locale's number format, so group separators do not
    // matter.
    EXPECT_EQ(sheet->timeoutField()->text(), QLocale().toString(30000));

    // The blanks and the tab around the name are trimmed away, and "Buchhaltung" is stored.
    sheet->nameField()->setText(QStringLiteral("  Buchhaltung\t"));
    sheet->urlField()->setText(QStringLiteral("   "));
    // The boxes are ticked out of order. The stored events still come in box order:
    // "invoice_drafted,invoice_paid".
    sheet->eventBoxes()[3]->setChecked(true); // Rechnung bezahlt first …
    sheet->eventBoxes()[0]->setChecked(true); // … then Entwurf erstellt
    ASSERT_TRUE(sheet->primaryButton()->isEnabled()) << "a URL of blanks counts as typed";
    test::saveScreenshot(*sheet, QStringLiteral("WebhookEditorSheet"));

    // One refusal text covers every URL below: blank, plain http, localhost names, private and
    // link-local addresses, and loopback with a port.
    const QString refusal =
        QStringLiteral("URL muss https:// und öffentlich erreichbar sein (kein localhost/private Adressen).");
    for (const char* url :
         {"   ", "http://hooks.example.com/x", "https://localhost/x", "https://api.localhost/x", "https://10.1.2.3/x",
          "https://192.168.0.5/x", "https://[::1]/x", "https://[fe80::1]/x", "https://127.0.0.1:8443/x"}) {
        sheet->urlField()->setText(QString::fromLatin1(url));
        // Each refused click sets the validation error and leaves the sheet open.
        sheet->primaryButton()->click();
        EXPECT_EQ(sheet->validationError(), refusal) << url;
    }
    // Lets any queued save run before the test checks that the store is still empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->webhookStore().allConfigs().empty()) << "nothing written for a refused URL";
    ASSERT_NE(view->editor(), nullptr) << "the sheet stays open";

    sheet->urlField()->setText(QStringLiteral("https://hooks.example.com/ledra"));
    sheet->timeoutField()->setText(QStringLiteral("999"));
    // setText does not emit textEdited, so the signal is emitted by hand, as if the user had
    // typed. The 999 typed is stored as 1000 (checked below).
    emit sheet->timeoutField()->textEdited(QStringLiteral("999"));
    sheet->primaryButton()->click();
    // The sheet closes only after the save succeeds, so the test polls for it to disappear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editor() == nullptr; }, 5000));
    waitForRows(*view, 1);

    const auto stored = model->webhookStore().allConfigs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Buchhaltung");
    EXPECT_EQ(stored[0].url, "https://hooks.example.com/ledra");
    EXPECT_EQ(stored[0].events, "invoice_drafted,invoice_paid");
    EXPECT_EQ(stored[0].secret, std::nullopt);
    EXPECT_EQ(stored[0].timeoutMs, 1000);
    EXPECT_EQ(stored[0].retryAttempts, 3);
    EXPECT_EQ(QString::fromStdString(stored[0].id), QString::fromStdString(stored[0].id).toLower());
    // Lowercase and 36 characters long, the length of a UUID written with hyphens.
    EXPECT_EQ(stored[0].id.size(), 36u);
    EXPECT_FALSE(view->showsEmptyState());
    // Event labels are joined in the same box order as the stored events.
    EXPECT_EQ(view->rows()[0]->eventLabels(), QStringLiteral("Entwurf erstellt, Rechnung bezahlt"));
}

TEST_F(WebhookSettingsTest, EditingNeverShowsTheSecretAndKeepsOrReplacesIt) {
    WebhookConfig stored = config("a", "Signiert", "https://hooks.example.com/a", "2026-01-01 10:00:00.000");
    stored.secret = "whsec-geheim";
    // Stray blanks and an unknown event name. Only the known events are ticked, and the edit saves
    // them trimmed, in box order, without the unknown one.
    stored.events = " invoice_paid , unknown_event,invoice_drafted";
    model->webhookStore().save(stored);
    auto view = showScreen();
    ASSERT_EQ(view->rows().size(), 1);

    view->rows()[0]->editButton()->click();
    WebhookEditorSheet* sheet = view->editor();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Webhook bearbeiten"));
    EXPECT_EQ(sheet->primaryButton()->text(), QStringLiteral("Speichern"));
    // Opened for editing, the secret field stays empty and only its placeholder says that a secret
    // is stored.
    EXPECT_TRUE(sheet->secretField()->text().isEmpty()) << "the stored secret is never put on screen";
    EXPECT_EQ(sheet->secretField()->placeholderText(), QStringLiteral("•••••••••• (gespeichert)"));
    QStringList ticked;
    for (QCheckBox* box : sheet->eventBoxes())
        if (box->isChecked()) ticked << box->text();
    EXPECT_EQ(ticked, (QStringList{"Entwurf erstellt", "Rechnung bezahlt"}));
    // Only the name changes. With the secret field left empty, the stored secret is kept.
    sheet->nameField()->setText(QStringLiteral("Umbenannt"));
    sheet->primaryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editor() == nullptr; }, 5000));
    auto after = model->webhookStore().config("a");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->secret, "whsec-geheim") << "kept";
    EXPECT_EQ(after->events, "invoice_drafted,invoice_paid");
    EXPECT_EQ(after->createdAt, stored.createdAt);
    // An edit keeps createdAt and moves updatedAt forward.
    EXPECT_GT(after->updatedAt, stored.updatedAt);

    QTest::qWait(20);
    view->rows()[0]->editButton()->click();
    sheet = view->editor();
    ASSERT_NE(sheet, nullptr);
    // Remove followed by save clears the stored secret to none.
    sheet->removeSecretButton()->click();
    sheet->primaryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editor() == nullptr; }, 5000));
    EXPECT_EQ(model->webhookStore().config("a")->secret, std::nullopt) << "removed";
}

TEST_F(WebhookSettingsTest, DeleteAsksFirstAndRemovesTheDeliveries) {
    // The creation times differ, and rows list the newest first, so "new" is row 0 and "old" is
    // row 1.
    model->webhookStore().save(config("old", "Alt", "https://hooks.example.com/old", "2026-01-01 10:00:00.000"));
    model->webhookStore().save(config("new", "Neu", "https://hooks.example.com/new", "2026-02-01 10:00:00.000"));
    // A delivery of "old", which must disappear when its webhook is deleted.
    model->webhookStore().insert(WebhookDelivery{.id = "d1",
                                                 .webhookId = "old",
                                                 .event = "invoice_paid",
                                                 .payload = "{}",
                                                 .createdAt = *parseStoredTime("2026-01-02 10:00:00.000")});
    auto view = showScreen();
    ASSERT_EQ(view->rows().size(), 2);
    EXPECT_EQ(view->rows()[0]->webhook().name, "Neu") << "newest first";

    view->rows()[1]->deleteButton()->click();
    // While it is open, the view keeps the confirmation dialog, so the test can press its buttons.
    QMessageBox* dialog = view->deleteDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), QStringLiteral("\"Alt\" löschen?"));
    clickButton(*dialog, QStringLiteral("Abbrechen"));
    // Lets a cancel take effect before the test checks that both configs remain.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->webhookStore().allConfigs().size(), 2u);

    view->rows()[1]->deleteButton()->click();
    ASSERT_NE(view->deleteDialog(), nullptr);
    clickButton(*view->deleteDialog(), QStringLiteral("Löschen"));
    waitForRows(*view, 1);
    EXPECT_EQ(view->rows()[0]->webhook().id, "new");
    // The deleted webhook's deliveries are gone along with its config.
    EXPECT_TRUE(model->webhookStore().recentDeliveries("old", -1).empty());
}

TEST_F(WebhookSettingsTest, DeliveryLogShowsTheTenNewestWithTheirStates) {
    model->webhookStore().save(config("h", "Log", "https://hooks.example.com/log", "2026-01-01 10:00:00.000"));
    // The statuses cycle with i % 4, including "weird", which is not a known status.
    const char* statuses[] = {"delivered", "failed", "pending", "weird"};
    // Twelve deliveries one minute apart, plus the later one below: 13 in all, of which the log
    // shows 10.
    for (int i = 0; i < 12; ++i) {
        WebhookDelivery delivery{.id = "d" + std::to_string(i),
                                 .webhookId = "h",
                                 .event = "invoice_sent",
                                 .payload = "{}",
                                 .status = statuses[i % 4],
                                 .attempts = i % 3,
                                 .responseCode = i % 2 == 0 ? std::optional<int64_t>(200) : std::nullopt,
                                 .createdAt = *parseStoredTime("2026-01-01 11:00:00.000") + std::chrono::minutes(i)};
        model->webhookStore().insert(delivery);
    }
    // Created after all twelve, so it must lead the log.
    model->webhookStore().insert(WebhookDelivery{.id = "newest",
                                                 .webhookId = "h",
                                                 .event = "invoice_paid",
                                                 .payload = "{}",
                                                 .status = "retrying",
                                                 .attempts = 2,
                                                 .responseCode = 503,
                                                 .createdAt = *parseStoredTime("2026-01-02 09:00:00.000")});
    auto view = showScreen();
    WebhookRow& row = *view->rows()[0];
    // A click on the row opens its delivery log, which loads the ten newest entries.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() / 3, 12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.deliveryRows().size() == 10; }, 5000));
    EXPECT_TRUE(row.showsDeliveries());
    EXPECT_EQ(row.recentDeliveries().front().id, "newest");
    // Newest line: its event, "HTTP 503" from responseCode, and the attempts count with the label
    // for "retrying".
    EXPECT_EQ(row.deliveryRows()[0]->texts(),
              (QStringList{"invoice_paid", "HTTP 503", QStringLiteral("Versuche: 2  ·  Retry geplant")}));
    // An unknown status falls back to the pending label and the clock symbol. "failed" has its own
    // symbol.
    EXPECT_EQ(DeliveryRow::statusLabel("weird"), QStringLiteral("Ausstehend"));
    EXPECT_EQ(DeliveryRow::statusSymbol("weird"), QStringLiteral("clock.circle"));
    EXPECT_EQ(DeliveryRow::statusSymbol("failed"), QStringLiteral("xmark.circle.fill"));

    QCoreApplication::processEvents(); // lays the log out
    // Checks that the fourth line is laid out and visible before clicking it.
    DeliveryRow* line = row.deliveryRows()[3];
    ASSERT_TRUE(line->isVisible());
    test::saveScreenshot(*view, QStringLiteral("WebhookSettingsViewLog"));
    QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(line->width() / 2, line->height() / 2));
    EXPECT_FALSE(row.showsDeliveries()) << "a click on a log line closes the log";
}

TEST_F(WebhookSettingsTest, TestDeliveryToAnHTTPSReceiver) {
    // Atomic because the receiver's handler reads it while the test body changes it later (to
    // 500).
    std::atomic<int> answer = 204;
    LoopbackServer receiver([&](const ReceivedRequest&) { return CannedResponse{.status = answer.load()}; },
                            certificates);
    useReceiver(receiver);
    WebhookConfig hook =
        config("t", "Empfänger", "https://hooks.example.com:" + std::to_string(receiver.port()) + "/in",
               "2026-01-01 10:00:00.000");
    // Signed and inactive: a test delivery is still sent to an inactive webhook, and it carries no
    // signature.
    hook.secret = "whsec-never-sent";
    hook.isActive = false;
    hook.events = "invoice_paid";
    model->webhookStore().save(hook);
    auto view = showScreen();
    WebhookRow& row = *view->rows()[0];
    // An inactive webhook's dot uses the faint brand color.
    EXPECT_EQ(row.dotColor(), Color::brandFaint());

    row.testButton()->click();
    EXPECT_EQ(row.testState(), WebhookRow::TestState::running);
    // While a test is running, its button stays disabled, so a second click cannot start another
    // test.
    EXPECT_FALSE(row.testButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.testState() != WebhookRow::TestState::running; }, 15000));
    EXPECT_EQ(row.testState(), WebhookRow::TestState::success);
    EXPECT_EQ(row.testStatusText(), QStringLiteral("204"));
    QCoreApplication::processEvents(); // lays the status out
    test::saveScreenshot(*view, QStringLiteral("WebhookSettingsViewTest"));
    // Waits until the receiver has recorded the request.
    ASSERT_TRUE(receiver.waitForRequests(1));
    const ReceivedRequest request = receiver.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/in");
    EXPECT_FALSE(request.header("X-Webhook-Signature")) << "a test is never signed";
    EXPECT_EQ(request.header("User-Agent"), "SarvoWebhooks/1.0");
    const auto body = nlohmann::json::parse(request.body);
    // A test posts a sample invoice_finalized payload even though this webhook subscribes only to
    // invoice_paid.
    EXPECT_EQ(body["event"], "invoice_finalized");
    EXPECT_EQ(body["data"]["org"]["name"], "Beispiel GmbH");
    EXPECT_EQ(body["data"]["total_gross_cents"], 11900);
    EXPECT_FALSE(body["data"].contains("number"));
    // rfind at position 0 returns 0 only when the id starts with "test-".
    EXPECT_EQ(body["data"]["invoice_id"].get<std::string>().rfind("test-", 0), 0u);
    EXPECT_TRUE(model->webhookStore().recentDeliveries("t", -1).empty()) << "a test stores no delivery";

    // The next test delivery gets a 500 answer and ends in the failure state.
    answer = 500;
    row.testButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.testState() == WebhookRow::TestState::failure; }, 15000));
    EXPECT_EQ(row.testStatusText(), QStringLiteral("HTTP 500"));
    // After a failure, the state goes back to idle and the status text clears. The 7000 ms wait
    // leaves room beyond the expected 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.testState() == WebhookRow::TestState::idle; }, 7000))
        << "the result goes away after 5 seconds";
    EXPECT_TRUE(row.testStatusText().isEmpty());
}

TEST_F(WebhookSettingsTest, TestDeliveryToARefusedTargetSendsNothing) {
    LoopbackServer receiver([](const ReceivedRequest&) { return CannedResponse{}; }, certificates);
    useReceiver(receiver); // even a transport that could reach the receiver is never asked
    // Both URLs point at the live receiver's port, so a request that got through would show up in
    // receiver.requests().
    const std::string port = std::to_string(receiver.port());
    model->webhookStore().save(
        config("plain", "HTTP", "http://hooks.example.com:" + port + "/x", "2026-01-01 10:00:00.000"));
    model->webhookStore().save(
        config("loop", "Loopback", "https://127.0.0.1:" + port + "/x", "2026-01-02 10:00:00.000"));
    auto view = showScreen();
    for (WebhookRow* row : view->rows()) {
        row->testButton()->click();
        // Each refused target ends in failure with the same message, "Invalid webhook URL".
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->testState() == WebhookRow::TestState::failure; }, 10000));
        EXPECT_EQ(row->testStatusText(), QStringLiteral("Invalid webhook URL"));
    }
    EXPECT_TRUE(receiver.requests().empty());
}

TEST_F(WebhookSettingsTest, FailedLoadAndDeleteShowTheirMessage) {
    model->webhookStore().save(config("a", "Eins", "https://hooks.example.com/a", "2026-01-01 10:00:00.000"));
    auto view = showScreen();
    ASSERT_EQ(view->rows().size(), 1);
    // Renaming the table through the writer makes every later read or delete of configs fail.
    model->db().writer()->write(
        [](sql::Connection& connection) { connection.execute("ALTER TABLE webhook_configs RENAME TO gone"); });
    // Awaited synchronously, so errorMessage is set before the checks.
    QCoro::waitFor(view->reload());
    EXPECT_TRUE(view->errorMessage().startsWith(QStringLiteral("Webhooks konnten nicht geladen werden: ")))
        << view->errorMessage().toStdString();
    EXPECT_EQ(view->rows().size(), 1) << "the list keeps what it showed";
    // The delete fails too, with its own message prefix, and the row stays.
    QCoro::waitFor(view->deleteConfig(view->rows()[0]->webhook()));
    EXPECT_TRUE(view->errorMessage().startsWith(QStringLiteral("Löschen fehlgeschlagen: ")))
        << view->errorMessage().toStdString();
    EXPECT_EQ(view->rows().size(), 1);
}

TEST_F(WebhookSettingsTest, TheSheetFitsItsFieldsAndTheRefusalShowsWithoutScrolling) {
    auto view = showScreen();
    view->addButton()->click();
    WebhookEditorSheet* sheet = view->editor();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Not clipped by the scrolling form nor by the sheet.
    const auto inView = [](QWidget* widget) {
        // A bounding rect of the visible region equal to the widget's rect means that no part is
        // clipped by a parent or a scroll area.
        return widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
    };
    EXPECT_EQ(sheet->width(), 460);
    EXPECT_TRUE(inView(sheet->timeoutField())) << "Timeout (ms) without scrolling";
    EXPECT_TRUE(inView(sheet->primaryButton()));

    sheet->nameField()->setText(QStringLiteral("Buchhaltung"));
    // A private address, so pressing the button brings up the refusal.
    sheet->urlField()->setText(QStringLiteral("https://192.168.0.5/ledra"));
    sheet->eventBoxes()[1]->setChecked(true);
    sheet->primaryButton()->click();
    QCoreApplication::processEvents();
    // Found by its object name, "validationError".
    auto* message = sheet->findChild<QLabel*>(QStringLiteral("validationError"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
              QStringLiteral("URL muss https:// und öffentlich erreichbar sein (kein localhost/private Adressen)."));
    EXPECT_TRUE(inView(message)) << "the refusal is where the user looks after pressing Hinzufügen";
    EXPECT_TRUE(inView(sheet->timeoutField()));
    EXPECT_TRUE(inView(sheet->primaryButton()));
    test::saveScreenshot(*sheet, QStringLiteral("WebhookEditorSheetRefusal"));
    // reject closes the sheet without saving.
    sheet->reject();
}
