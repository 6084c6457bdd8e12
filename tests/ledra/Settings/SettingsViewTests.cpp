// The settings window's content: its tabs, the general tab with the updater, and one
// screenshot per tab.
#include "SettingsFixture.h"
#include "Support/WidgetTestSupport.h"

#include "Settings/AISettingsView.h"
#include "Settings/SellerProfileSettingsView.h"
#include "Settings/SettingsView.h"
#include "Settings/StorageSettingsView.h"
#include "Settings/UpdaterController.h"
#include "Settings/WebhookSettingsView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "Settings/SettingsKit.h"
#include "Widgets/Icons.h"

using namespace ledra;
using namespace ledra::app;

namespace {

// An updater whose can-check state the test sets, as an update framework would.
class ScriptedUpdater : public UpdaterController {
public:
    bool hasUpdater() const override { return true; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    void checkForUpdates() override { ++checks; }
    void publish(bool canCheck) { publishCanCheckForUpdates(canCheck); }
    bool automatic = false;
    int checks = 0;
};

using SettingsViewTest = test::SettingsTest;

} // namespace

TEST(SettingsTabs, OrderTitlesSymbolsAndRawValues) {
    QStringList titles;
    for (SettingsTab tab : allSettingsTabs()) {
        titles << title(tab);
        EXPECT_EQ(settingsTabFromRawValue(rawValue(tab)), tab);
        EXPECT_FALSE(symbolResourcePath(systemImage(tab)).isEmpty()) << systemImage(tab).toStdString();
    }
    EXPECT_EQ(titles, (QStringList{"Allgemein", "Profil", "AI", "Speicherung", "Webhooks"}));
    EXPECT_EQ(settingsTabFromRawValue(QStringLiteral("General")), std::nullopt);
}

TEST(UpdaterControllerOnLinux, HasNoUpdaterAndDropsEverything) {
    UpdaterController updater;
    EXPECT_FALSE(updater.hasUpdater());
    EXPECT_FALSE(updater.canCheckForUpdates());
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    updater.checkForUpdates(); // nothing happens, nothing is shown
    EXPECT_FALSE(updater.canCheckForUpdates());
}

TEST_F(SettingsViewTest, OpensOnGeneralAndMakesEachTabAnew) {
    UpdaterController updater;
    SettingsView view(*model, updater);
    showAndWait(view);
    EXPECT_GE(view.minimumWidth(), 620);
    EXPECT_GE(view.minimumHeight(), 480);
    ASSERT_EQ(view.tabWidget()->count(), 5);
    QStringList tabTexts;
    for (int i = 0; i < 5; ++i)
        tabTexts << view.tabWidget()->tabText(i);
    EXPECT_EQ(tabTexts, (QStringList{"Allgemein", "Profil", "AI", "Speicherung", "Webhooks"}));
    EXPECT_EQ(view.tab(), SettingsTab::general);
    EXPECT_NE(qobject_cast<GeneralSettingsView*>(view.currentContent()), nullptr);

    view.setTab(SettingsTab::storage);
    QPointer<StorageSettingsView> storage = qobject_cast<StorageSettingsView*>(view.currentContent());
    ASSERT_NE(storage, nullptr);
    view.setTab(SettingsTab::profile);
    EXPECT_NE(qobject_cast<SellerProfileSettingsView*>(view.currentContent()), nullptr);
    EXPECT_TRUE(storage.isNull()) << "a pane without typing is made anew";
    view.setTab(SettingsTab::storage);
    auto* again = qobject_cast<StorageSettingsView*>(view.currentContent());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->content()->literalField()->text().isEmpty()) << "the pane starts from its initial state";

    view.setTab(SettingsTab::webhooks);
    EXPECT_NE(qobject_cast<WebhookSettingsView*>(view.currentContent()), nullptr);
    view.setTab(SettingsTab::ai);
    EXPECT_NE(qobject_cast<AISettingsView*>(view.currentContent()), nullptr);
}

TEST_F(SettingsViewTest, GeneralTabWithoutUpdaterIsDisabledAndSaysWhy) {
    UpdaterController updater;
    SettingsView view(*model, updater);
    showAndWait(view, {620, 480});
    auto* general = qobject_cast<GeneralSettingsView*>(view.currentContent());
    ASSERT_NE(general, nullptr);
    EXPECT_FALSE(general->checkButton()->isEnabled());
    EXPECT_FALSE(general->automaticCheckSwitch()->isEnabled());
    EXPECT_FALSE(general->automaticCheckSwitch()->isChecked());
    EXPECT_EQ(general->checkButton()->toolTip(), UpdaterController::updatesUnavailableText());
    EXPECT_EQ(general->automaticCheckSwitch()->toolTip(), UpdaterController::updatesUnavailableText());
    EXPECT_TRUE(UpdaterController::updatesUnavailableText().contains(QStringLiteral("Paketverwaltung")));
    // The section caption is shown in upper case.
    bool foundCaption = false;
    for (QLabel* label : general->findChildren<QLabel*>())
        foundCaption |= label->text() == QStringLiteral("UPDATES");
    EXPECT_TRUE(foundCaption);
    test::saveScreenshot(view, QStringLiteral("SettingsGeneral"));
}

TEST_F(SettingsViewTest, GeneralTabFollowsAnUpdatersPublishedState) {
    ScriptedUpdater updater;
    GeneralSettingsView general(updater);
    showAndWait(general);
    EXPECT_FALSE(general.checkButton()->isEnabled());
    updater.publish(true);
    EXPECT_TRUE(general.checkButton()->isEnabled());
    EXPECT_TRUE(general.checkButton()->toolTip().isEmpty());
    general.checkButton()->click();
    EXPECT_EQ(updater.checks, 1);
    general.automaticCheckSwitch()->click();
    EXPECT_TRUE(updater.automatic);
    EXPECT_TRUE(general.automaticCheckSwitch()->isChecked());
    updater.publish(false);
    EXPECT_FALSE(general.checkButton()->isEnabled());
}

TEST_F(SettingsViewTest, ScreenshotsOfEveryTab) {
    UpdaterController updater;
    SettingsView view(*model, updater);
    showAndWait(view, {760, 820});
    const std::pair<SettingsTab, const char*> shots[] = {
        {SettingsTab::profile, "SettingsProfile"},
        {SettingsTab::ai, "SettingsAI"},
        {SettingsTab::storage, "SettingsStorage"},
        {SettingsTab::webhooks, "SettingsWebhooksEmpty"},
    };
    for (const auto& [tab, name] : shots) {
        view.setTab(tab);
        QTest::qWait(50);
        const QImage image = test::saveScreenshot(view, QString::fromLatin1(name));
        EXPECT_FALSE(image.isNull());
    }
}

// Blank is white space of every kind: spaces (also no-break and the wide ones) and tabs.
TEST_F(SettingsViewTest, ATextOfWhiteSpaceOfAnyKindIsBlankInEveryPane) {
    SellerProfileSettingsView profile(*model);
    StorageSettingsView storage(*model);
    AISettingsView ai(*model);
    WebhookEditorSheet editor(*model, std::nullopt, [] {});
    editor.urlField()->setText(QStringLiteral("https://hooks.example.com/ledra"));
    editor.eventBoxes()[0]->setChecked(true);
    const struct {
        const char* where;
        QLineEdit* field;
        QAbstractButton* button;
    } panes[] = {
        {"seller name", profile.field(SellerProfileSettingsView::Field::name), profile.saveButton()},
        {"fixed text", storage.content()->literalField(), storage.content()->addLiteralButton()},
        {"webhook name", editor.nameField(), editor.primaryButton()},
        {"API key", ai.keyField(), ai.saveKeyButton()},
    };
    for (const auto& pane : panes) {
        for (const char* blank : {" \t ", "\u00A0\u00A0", "\u2002\u2003\u2009", "\u202F\u3000\t"}) {
            pane.field->setText(QString::fromUtf8(blank));
            EXPECT_FALSE(pane.button->isEnabled()) << pane.where << ": \"" << blank << "\"";
        }
        pane.field->setText(QStringLiteral("\u00A0x\u00A0"));
        EXPECT_TRUE(pane.button->isEnabled()) << pane.where;
    }
}
