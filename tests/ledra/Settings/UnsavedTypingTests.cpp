// Typing in a settings pane that was not saved: it stays through tab changes and a
// closed and reopened window until it is saved or discarded, and a reload from disk
// never overwrites it. What is stored is read back from the files.
#include "SettingsFixture.h"
#include "Support/WidgetTestSupport.h"

#include "LedraModel/Settings.h"
#include "Settings/AISettingsView.h"
#include "Settings/SellerProfileSettingsView.h"
#include "Settings/SettingsView.h"
#include "Settings/StorageSettingsView.h"
#include "Settings/UpdaterController.h"
#include "Settings/WebhookSettingsView.h"
#include "Storage/AppDatabase.h"
#include "Storage/SettingsStore.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>

#include <functional>

using namespace ledra;
using namespace ledra::app;
using Field = SellerProfileSettingsView::Field;

namespace {

class UnsavedTypingTest : public test::SettingsTest {
protected:
    // The seller profile as the database file holds it, through a connection of its own.
    std::optional<SellerProfileRecord> storedProfile() const {
        const AppDatabase db =
            AppDatabase::makeReadOnly(std::filesystem::path(folder.filePath("ledra.sqlite").toStdString()));
        return SettingsStore(db).sellerProfile();
    }
    // The export layout as the settings file holds it.
    QStringList storedPathTokens() const {
        model->storageSettings(); // written through the model's settings object
        QSettings file(settingsFile(), QSettings::IniFormat);
        return file.value(QStringLiteral("storage.pathTokens")).toStringList();
    }
    void storeProfileNamed(const std::string& name) {
        SellerProfileRecord record;
        record.name = name;
        record.iban = "DE89370400440532013000";
        SettingsStore(model->db()).saveSellerProfile(record);
    }
};

// A tab chosen as by a click: its screen comes on screen (and loads) before the next input.
void choose(SettingsView& view, SettingsTab tab) {
    view.setTab(tab);
    QCoreApplication::processEvents();
}

// The profile tab chosen as by a click; its pane.
SellerProfileSettingsView* chooseProfile(SettingsView& view) {
    choose(view, SettingsTab::profile);
    return qobject_cast<SellerProfileSettingsView*>(view.currentContent());
}

struct PaneCase {
    const char* name;
    SettingsTab tab;
    std::function<QLineEdit*(QWidget* screen)> field;
    // Whether the typing is a setting not saved yet (quitting asks about it); a fixed
    // text not added is none, but stays in its field as well.
    bool unsavedSetting = true;
};

const PaneCase paneCases[] = {
    {"profile name", SettingsTab::profile,
     [](QWidget* s) { return qobject_cast<SellerProfileSettingsView*>(s)->field(Field::name); }},
    {"profile IBAN", SettingsTab::profile,
     [](QWidget* s) { return qobject_cast<SellerProfileSettingsView*>(s)->field(Field::iban); }},
    {"AI key", SettingsTab::ai, [](QWidget* s) { return qobject_cast<AISettingsView*>(s)->keyField(); }},
    {"storage fixed text", SettingsTab::storage,
     [](QWidget* s) { return qobject_cast<StorageSettingsView*>(s)->content()->literalField(); }, false},
};

} // namespace

TEST_F(UnsavedTypingTest, TypingStaysThroughTabChangesAndAReopenedWindow) {
    storeProfileNamed("Alt GmbH");
    for (const PaneCase& c : paneCases) {
        SCOPED_TRACE(c.name);
        UpdaterController updater;
        SettingsView view(*model, updater);
        showAndWait(view);
        choose(view, c.tab);
        QLineEdit* field = c.field(view.currentContent());
        ASSERT_NE(field, nullptr);
        field->insert(QStringLiteral("Neu"));
        const QString typed = field->text();
        EXPECT_EQ(view.hasUnsavedChanges(), c.unsavedSetting);

        for (SettingsTab away : allSettingsTabs()) {
            if (away == c.tab) continue;
            choose(view, away);
            choose(view, c.tab);
            ASSERT_EQ(c.field(view.currentContent())->text(), typed) << "back from " << title(away).toStdString();
        }
        // The window closed and opened again: the pane shows again without a reload over it.
        view.hide();
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_EQ(c.field(view.currentContent())->text(), typed);
        EXPECT_EQ(storedProfile()->name, "Alt GmbH") << "nothing was saved meanwhile";
    }
}

TEST_F(UnsavedTypingTest, SavedTypingIsOnDiskAndDiscardedTypingShowsTheStoredState) {
    storeProfileNamed("Alt GmbH");
    UpdaterController updater;
    SettingsView view(*model, updater);
    showAndWait(view);
    auto* profile = chooseProfile(view);
    profile->field(Field::name)->setText(QStringLiteral("Neu GmbH"));
    choose(view, SettingsTab::storage);
    auto* storage = qobject_cast<StorageSettingsView*>(view.currentContent());
    storage->content()->literalField()->setText(QStringLiteral("Archiv"));
    choose(view, SettingsTab::general);

    const QStringList layout = storedPathTokens();
    ASSERT_TRUE(view.saveUnsavedChanges());
    EXPECT_FALSE(view.hasUnsavedChanges());
    EXPECT_EQ(storedProfile()->name, "Neu GmbH");
    EXPECT_EQ(storedProfile()->iban, "DE89370400440532013000") << "the other fields as shown";
    // A fixed text not added with "+ Text" is no setting: saving leaves the layout alone,
    // and the text stays in its field.
    EXPECT_EQ(storedPathTokens(), layout);
    EXPECT_EQ(storage->content()->literalField()->text(), QStringLiteral("Archiv"));

    // Saved panes are made anew again and load from disk.
    choose(view, SettingsTab::profile);
    choose(view, SettingsTab::general);
    storeProfileNamed("Von außen geändert");
    profile = chooseProfile(view);
    EXPECT_EQ(profile->field(Field::name)->text(), QStringLiteral("Von außen geändert"));

    // Typing over a profile changed on disk meanwhile: discarding shows the stored state.
    profile->field(Field::name)->setText(QStringLiteral("Verworfen"));
    choose(view, SettingsTab::general);
    choose(view, SettingsTab::profile);
    ASSERT_EQ(profile->field(Field::name)->text(), QStringLiteral("Verworfen"));
    view.discardUnsavedChanges();
    EXPECT_EQ(profile->field(Field::name)->text(), QStringLiteral("Von außen geändert"));
    EXPECT_FALSE(view.hasUnsavedChanges());
    EXPECT_EQ(storedProfile()->name, "Von außen geändert");
}

TEST_F(UnsavedTypingTest, ARefusedSaveKeepsTheTypingAndSaysWhy) {
    storeProfileNamed("Alt GmbH");
    UpdaterController updater;
    SettingsView view(*model, updater);
    showAndWait(view);
    auto* profile = chooseProfile(view);
    profile->field(Field::name)->setText(QStringLiteral("  "));
    profile->field(Field::city)->setText(QStringLiteral("Leipzig"));
    choose(view, SettingsTab::general);

    EXPECT_FALSE(view.saveUnsavedChanges());
    EXPECT_EQ(view.tab(), SettingsTab::profile) << "the pane that refused is shown";
    EXPECT_EQ(profile->feedbackText(), QStringLiteral("Zum Speichern fehlt der Name."));
    EXPECT_EQ(profile->field(Field::city)->text(), QStringLiteral("Leipzig"));
    EXPECT_TRUE(view.hasUnsavedChanges());
    EXPECT_EQ(storedProfile()->name, "Alt GmbH");
}

// An open webhook sheet with typed fields is unsaved typing: saved through the same
// check as its own button, refused with its message when incomplete.
TEST_F(UnsavedTypingTest, AnOpenWebhookSheetIsSavedOrDiscardedWithTheRest) {
    UpdaterController updater;
    SettingsView view(*model, updater);
    showAndWait(view);
    choose(view, SettingsTab::webhooks);
    auto* pane = qobject_cast<WebhookSettingsView*>(view.currentContent());
    ASSERT_NE(pane, nullptr);
    pane->openEditor(std::nullopt);
    QPointer<WebhookEditorSheet> editor = pane->editor();
    ASSERT_TRUE(editor);
    EXPECT_FALSE(view.hasUnsavedChanges()) << "an untouched sheet holds nothing";
    QTest::keyClicks(editor->nameField(), QStringLiteral("Buchhaltung"));
    EXPECT_TRUE(view.hasUnsavedChanges());
    EXPECT_FALSE(view.saveUnsavedChanges()) << "no URL, no event";
    EXPECT_FALSE(editor->validationError().isEmpty());
    EXPECT_TRUE(model->webhookStore().allConfigs().empty());

    QTest::keyClicks(editor->urlField(), QStringLiteral("https://hooks.example.com/ledra"));
    editor->eventBoxes().front()->setChecked(true);
    ASSERT_TRUE(view.saveUnsavedChanges());
    LEDRA_TRY_VERIFY(!editor);
    const auto stored = model->webhookStore().allConfigs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().name, "Buchhaltung");
    EXPECT_EQ(stored.front().url, "https://hooks.example.com/ledra");

    pane->openEditor(std::nullopt);
    editor = pane->editor();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->nameField(), QStringLiteral("Verworfen"));
    view.discardUnsavedChanges();
    EXPECT_FALSE(view.hasUnsavedChanges());
    EXPECT_EQ(model->webhookStore().allConfigs().size(), 1u);
}
