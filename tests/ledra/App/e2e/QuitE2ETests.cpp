// Every way out of the settings' "Speicherung" and the billing-rule sheet, with the real
// `ledra` on an X server of its own (openbox, xdotool): a fixed text typed without
// "+ Text" is no setting, so Ctrl+Q and SIGTERM neither ask about it nor store it; a
// changed billing rule is asked about on Ctrl+Q (each answer as it says) and stored on
// SIGTERM; Escape and a link arriving keep what they should. Each time the settings
// file and the database file are read afterwards.
#include "DraftSheetE2E.h"
#include "Storage/AppDatabase.h"
#include "Storage/BillingRuleStore.h"
#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ledra::testing::fileText;
using ledra::testing::Geometry;
using ledra::testing::runShell;
using ledra::testing::shellQuoted;
using namespace std::chrono_literals;

namespace {

class QuitE2ETest : public ledra::testing::DraftSheetE2ETest {
protected:
    QuitE2ETest() : DraftSheetE2ETest("quit", "e2e-quit-", 2) {}

    void start() {
        std::vector<std::string> environment;
        if (::geteuid() == 0) environment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        DraftSheetE2ETest::start(environment);
    }

    fs::path settingsFile() const { return home / "config/ledra/ledra.ini"; }
    fs::path databaseFile() const { return home / "data/ledra/ledra.sqlite"; }

    ledra::BillingRuleRecord storedRule() const {
        const ledra::AppDatabase db = ledra::AppDatabase::makeReadOnly(databaseFile());
        return ledra::BillingRuleStore(db).rule("sarvo:core/org/acme");
    }
    bool ruleStored() const {
        return !(storedRule() == ledra::BillingRuleRecord::defaultRule("sarvo:core/org/acme"));
    }

    // The settings window on "Speicherung" with "Belege" typed into the fixed-text field.
    std::string typeFixedText() {
        const std::string main = placeMainWindow();
        x.clickIn(main, settingsLinkX, settingsLinkY);
        EXPECT_TRUE(x.waitForWindow("^Einstellungen$", 10s)) << fileText(root / "ledra.log");
        const std::string settings = window("^Einstellungen$");
        // Tall enough for the fixed-text field without scrolling.
        x.run("xdotool windowmove --sync " + settings + " 0 0 windowsize --sync " + settings + " 640 770");
        x.activate(settings);
        x.clickIn(settings, storageTabX, tabY);
        std::this_thread::sleep_for(800ms);
        x.clickIn(settings, 200, fixedTextFieldY);
        std::this_thread::sleep_for(300ms);
        x.type("Belege");
        // Another tab and back: the text stays in its field.
        x.clickIn(settings, profileTabX, tabY);
        std::this_thread::sleep_for(600ms);
        x.clickIn(settings, storageTabX, tabY);
        std::this_thread::sleep_for(600ms);
        return settings;
    }

    // The customer screen, ACME's billing-rule sheet opened by its card's gear, a VAT id
    // typed (no Return); the sheet's id, empty when it did not open.
    std::string typeIntoBillingRule() {
        const std::string main = placeMainWindow();
        x.clickIn(main, 28, customersY);
        std::this_thread::sleep_for(1000ms);
        shot("customers");
        clickAt(main, gearX, gearY);
        const bool opened = x.waitForWindow("^Acme GmbH$", 10s);
        shot("gear-clicked");
        if (!opened) return {};
        std::this_thread::sleep_for(800ms);
        const std::string sheet = window("^Acme GmbH$");
        x.activate(sheet);
        shot("billing-rule-opened");
        clickAt(sheet, 130, vatFieldY);
        std::this_thread::sleep_for(300ms);
        x.type("DE999999999");
        return sheet;
    }

    // A click at a point of a window's content, from where the window manager placed
    // that content on the screen (xdotool's --window offsets miss openbox's title bar).
    void clickAt(const std::string& id, int atX, int atY) {
        const Geometry g = geometry(id);
        x.click(g.x + atX, g.y + atY);
    }

    // A second start with a link: handed to this program, which raises its window.
    void linkArrives() {
        std::string command = "env";
        for (const std::string& assignment : x.userEnvironment(home))
            command += " " + shellQuoted(assignment);
        const auto second = runShell(command + " " + shellQuoted(LEDRA_EXECUTABLE) + " 'ledra://invoice?id=nothing'");
        EXPECT_EQ(second.status, 0) << second.output;
        std::this_thread::sleep_for(800ms);
    }

    // Where things are, in the 1200 x 760 main window and the windows it opens.
    int settingsLinkX = 60;
    int settingsLinkY = 730;
    int tabY = 15;
    int profileTabX = 141;
    int storageTabX = 296;
    int fixedTextFieldY = 598;
    int customersY = 203;
    int gearX = 520;
    int gearY = 114;
    int vatFieldY = 561; // from where xdotool reports the sheet, below its title bar
};

TEST_F(QuitE2ETest, AFixedTextNotAddedIsNoSettingOnCtrlQ) {
    start();
    typeFixedText();
    shot("fixed-text-typed");
    x.key("ctrl+q");
    EXPECT_FALSE(x.waitForWindow("^Änderungen speichern", 3s)) << "a question about nothing";
    shot("fixed-text-ctrl-q");
    EXPECT_EQ(ledra->waitForExit(20s), 0) << fileText(root / "ledra.log");
    EXPECT_EQ(fileText(settingsFile()).find("Belege"), std::string::npos) << fileText(settingsFile());
}

TEST_F(QuitE2ETest, AFixedTextNotAddedIsNoSettingOnSIGTERM) {
    start();
    typeFixedText();
    ASSERT_EQ(::kill(ledra->pid(), SIGTERM), 0);
    EXPECT_EQ(ledra->waitForExit(20s), 0) << fileText(root / "ledra.log");
    EXPECT_EQ(fileText(settingsFile()).find("Belege"), std::string::npos) << fileText(settingsFile());
}

TEST_F(QuitE2ETest, ABillingRuleTypedIsAskedAboutOnCtrlQAndSaved) {
    start();
    const std::string sheet = typeIntoBillingRule();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    shot("billing-rule-typed");
    // A link arriving meanwhile raises the program and leaves the sheet and its typing.
    linkArrives();
    EXPECT_FALSE(x.windows("^Acme GmbH$").empty()) << "the sheet went when the link arrived";
    x.activate(window("^Acme GmbH$"));
    x.key("ctrl+q");
    ASSERT_TRUE(x.waitForWindow("^Änderungen speichern", 10s)) << "no question";
    shot("billing-rule-question");
    EXPECT_FALSE(ruleStored()) << "nothing is stored while the question is open";
    x.key("Return"); // "Speichern", the default
    EXPECT_EQ(ledra->waitForExit(20s), 0) << fileText(root / "ledra.log");
    EXPECT_EQ(storedRule().vatId, "DE999999999");
}

TEST_F(QuitE2ETest, ABillingRuleTypedIsDroppedByVerwerfenAndKeptByAbbrechen) {
    start();
    const std::string sheet = typeIntoBillingRule();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    x.key("ctrl+q");
    ASSERT_TRUE(x.waitForWindow("^Änderungen speichern", 10s)) << "no question";
    x.key("Escape"); // "Abbrechen"
    EXPECT_TRUE(x.waitForWindow("^Änderungen speichern", 5s, false));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(ledra->isRunning());
    EXPECT_FALSE(x.windows("^Acme GmbH$").empty()) << "the sheet stays with its typing";
    shot("billing-rule-cancelled");
    EXPECT_FALSE(ruleStored());

    x.activate(window("^Acme GmbH$"));
    x.key("ctrl+q");
    ASSERT_TRUE(x.waitForWindow("^Änderungen speichern", 10s)) << "no question";
    x.activate(window("^Änderungen speichern"));
    x.key("Tab"); // from "Speichern", the default, to "Verwerfen"
    x.key("space");
    EXPECT_EQ(ledra->waitForExit(20s), 0) << fileText(root / "ledra.log");
    EXPECT_FALSE(ruleStored());
}

TEST_F(QuitE2ETest, ABillingRuleTypedIsStoredOnSIGTERMAndDroppedByEscape) {
    start();
    std::string sheet = typeIntoBillingRule();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    x.key("Escape"); // the sheet's "Abbrechen": it goes without writing
    EXPECT_TRUE(x.waitForWindow("^Acme GmbH$", 5s, false)) << "the sheet is still there";
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(ruleStored());
    EXPECT_TRUE(ledra->isRunning());

    const std::string main = window("^ledra$");
    x.activate(main);
    clickAt(main, gearX, gearY);
    ASSERT_TRUE(x.waitForWindow("^Acme GmbH$", 10s));
    std::this_thread::sleep_for(800ms);
    sheet = window("^Acme GmbH$");
    x.activate(sheet);
    clickAt(sheet, 130, vatFieldY);
    std::this_thread::sleep_for(300ms);
    x.type("DE888888888");
    ASSERT_EQ(::kill(ledra->pid(), SIGTERM), 0);
    EXPECT_EQ(ledra->waitForExit(20s), 0) << fileText(root / "ledra.log");
    EXPECT_EQ(storedRule().vatId, "DE888888888");
}

} // namespace
