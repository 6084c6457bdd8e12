// Typed text survives every way out, with the real `ledra` on an X server of its own
// (openbox, xdotool): the seller profile across a tab change and Ctrl+Q, a line edit of
// the detail sheet closed by its close button, by Ctrl+Q and by SIGTERM. Each time the
// typed text is read back from the database file afterwards.
#include "SarvoGraph/Sarvo.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SettingsStore.h"
#include "Support/ProcessSupport.h"
#include "Support/SuiteFixture.h"
#include "Support/XSession.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ledra::testing::fileText;
using ledra::testing::Program;
using ledra::testing::SuiteFixtureBuilder;
using ledra::testing::XSession;
using namespace std::chrono_literals;

namespace {

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class TypingE2ETest : public ::testing::Test {
protected:
    fs::path root = [] {
        char pattern[] = "/tmp/ledra-typing-e2e-XXXXXX";
        return fs::path(::mkdtemp(pattern));
    }();
    fs::path home = root / "user";
    fs::path temporary = root / "tmp";
    fs::path shots = fs::path(LEDRA_BINARY_DIR) / "screenshots";
    XSession x;
    std::optional<Program> ledra;

    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        fs::create_directories(shots);
        fs::create_directories(temporary);
        // A customer with unbilled time of the last weeks: the first refresh makes a draft.
        ledra::graph::SarvoContainer::setOverrideURL(home / "container");
        SuiteFixtureBuilder suite;
        suite.organization("acme", "Acme GmbH", "Hauptstr. 1\n10115 Berlin")
            .engagement("web", "Website-Relaunch", "acme", 95.0);
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        for (int day = 1; day <= 2; ++day) {
            const std::chrono::year_month_day date{today - std::chrono::days(day * 3)};
            char start[32];
            std::snprintf(start, sizeof start, "%04d-%02u-%02uT09:00:00.000Z", int(date.year()),
                          unsigned(date.month()), unsigned(date.day()));
            suite.timeEntry({.id = "t" + std::to_string(day),
                             .orgId = "acme",
                             .engagementId = "web",
                             .startTime = start,
                             .billedMinutes = 60 * day,
                             .rateCents = 9500,
                             .description = "Umsetzung " + std::to_string(day)});
        }
        suite.write();
        ledra::graph::SarvoContainer::setOverrideURL(std::nullopt);
    }

    void TearDown() override {
        ledra.reset();
        fs::remove_all(root);
    }

    void start() {
        auto environment = x.userEnvironment(home);
        environment.push_back("TMPDIR=" + temporary.string());
        if (::geteuid() == 0) environment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        ledra.emplace(std::vector<std::string>{LEDRA_EXECUTABLE}, environment, root / "ledra.log");
        ASSERT_TRUE(x.waitForWindow("^ledra$", 60s)) << fileText(root / "ledra.log");
        std::this_thread::sleep_for(1500ms);
    }

    std::string window(const std::string& title) const {
        const auto ids = x.windows(title);
        return ids.empty() ? std::string() : ids.back();
    }

    Geometry geometry(const std::string& id) const {
        const auto out = x.run("xdotool getwindowgeometry --shell " + id).output;
        Geometry g;
        const auto value = [&](const char* name) {
            std::smatch match;
            const std::regex pattern(std::string(name) + "=(-?[0-9]+)");
            return std::regex_search(out, match, pattern) ? std::stoi(match[1]) : 0;
        };
        g.x = value("X");
        g.y = value("Y");
        g.width = value("WIDTH");
        g.height = value("HEIGHT");
        return g;
    }

    void shot(const std::string& name) {
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(x.screenshot(shots / ("e2e-typing-" + name + ".png"))) << name;
    }

    fs::path databaseFile() const { return home / "data/ledra/ledra.sqlite"; }

    // The titles of the draft's lines as the database file holds them.
    std::vector<std::string> storedLineTitles() const {
        const ledra::AppDatabase db = ledra::AppDatabase::makeReadOnly(databaseFile());
        const ledra::InvoiceStore store(db);
        std::vector<std::string> titles;
        for (const auto& draft : store.fetchAll(ledra::InvoiceState::draft))
            for (const auto& line : store.fetchLines(draft.id))
                titles.push_back(line.title.value_or("") + "|" + line.description.value_or(""));
        return titles;
    }
    bool storedLineHolds(const std::string& text) const {
        for (const std::string& title : storedLineTitles())
            if (title.find(text) != std::string::npos) return true;
        return false;
    }
    std::optional<std::string> storedSellerName() const {
        const ledra::AppDatabase db = ledra::AppDatabase::makeReadOnly(databaseFile());
        const auto profile = ledra::SettingsStore(db).sellerProfile();
        return profile ? profile->name : std::nullopt;
    }

    // The main window at a known place and size, on the invoice list with the draft's
    // sheet open.
    std::string openDraftSheet() {
        const std::string main = window("^ledra$");
        EXPECT_FALSE(main.empty());
        x.run("xdotool windowmove --sync " + main + " 0 0 windowsize --sync " + main + " 1200 760");
        x.activate(main);
        std::this_thread::sleep_for(500ms);
        const Geometry g = geometry(main);
        x.click(g.x + 28, g.y + 150); // the sidebar's "Rechnungen", also when folded
        std::this_thread::sleep_for(800ms);
        x.click(g.x + 600, g.y + 260); // the list's first row
        if (!x.waitForWindow("^Entwurf$", 10s)) return {};
        std::this_thread::sleep_for(800ms);
        return window("^Entwurf$");
    }

    // A click on the first line's texts opens its editor with the focus in the title;
    // the typed text goes after the title.
    void typeIntoFirstLine(const std::string& sheet, const std::string& text) {
        x.activate(sheet);
        x.clickIn(sheet, 300, firstLineY);
        std::this_thread::sleep_for(500ms);
        x.run("xdotool key --delay 60 End");
        x.type(text);
    }

    bool leftoverTemporaryFolders() const {
        std::error_code error;
        for (const auto& made : fs::directory_iterator(temporary, error))
            if (made.path().filename().string().starts_with("ledra-")) return true;
        return false;
    }

    int firstLineY = 132;
    // The settings window's tab bar and the profile's name field.
    int tabX[5] = {50, 141, 208, 296, 410};
    int tabY = 15;
    int nameFieldY = 196;
    // The sidebar's settings link at the foot of the 1200 x 760 main window.
    int settingsLinkX = 60;
    int settingsLinkY = 730;
};

TEST_F(TypingE2ETest, ProfileTypingSurvivesATabChangeAndCtrlQAsksToSaveIt) {
    start();
    const std::string main = window("^ledra$");
    x.run("xdotool windowmove --sync " + main + " 0 0 windowsize --sync " + main + " 1200 760");
    x.activate(main);
    std::this_thread::sleep_for(500ms);
    shot("main");
    x.clickIn(main, settingsLinkX, settingsLinkY);
    ASSERT_TRUE(x.waitForWindow("^Einstellungen$", 10s)) << fileText(root / "ledra.log");
    const std::string settings = window("^Einstellungen$");
    x.activate(settings);
    shot("settings-opened");
    const auto tab = [&](int index) { x.clickIn(settings, tabX[index], tabY); };
    tab(1); // "Profil"
    std::this_thread::sleep_for(600ms);
    x.clickIn(settings, 200, nameFieldY);
    x.type("Firma aus dem Test");
    shot("profile-typed");
    tab(2); // "AI"
    std::this_thread::sleep_for(600ms);
    shot("profile-away");
    tab(1);
    std::this_thread::sleep_for(600ms);
    shot("profile-back");
    EXPECT_EQ(storedSellerName(), std::nullopt) << "not saved yet";

    x.key("ctrl+q");
    ASSERT_TRUE(x.waitForWindow("^Änderungen speichern", 10s)) << "no question";
    shot("quit-question");
    EXPECT_TRUE(ledra->isRunning());
    x.key("Return"); // "Speichern", the default
    EXPECT_EQ(ledra->waitForExit(20s), 0) << fileText(root / "ledra.log");
    EXPECT_EQ(storedSellerName(), "Firma aus dem Test");
}

TEST_F(TypingE2ETest, ALineEditIsStoredWhenTheSheetClosesByItsCloseButton) {
    start();
    const std::string sheet = openDraftSheet();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    typeIntoFirstLine(sheet, " per Kreuz");
    shot("line-typed-close-button");
    const Geometry s = geometry(sheet);
    x.clickIn(sheet, s.width - 42, 42); // the close button
    EXPECT_TRUE(x.waitForWindow("^Entwurf$", 5s, false)) << "the sheet is still there";
    shot("line-closed-by-close-button");
    bool stored = false;
    for (int i = 0; i < 50 && !stored; ++i) {
        stored = storedLineHolds(" per Kreuz");
        if (!stored) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(stored);
    EXPECT_TRUE(ledra->isRunning());
}

TEST_F(TypingE2ETest, ALineEditIsStoredWhenCtrlQQuits) {
    start();
    const std::string sheet = openDraftSheet();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    typeIntoFirstLine(sheet, " per Strg+Q");
    shot("line-typed-ctrl-q");
    x.key("ctrl+q");
    EXPECT_EQ(ledra->waitForExit(20s), 0) << fileText(root / "ledra.log");
    EXPECT_TRUE(storedLineHolds(" per Strg+Q"));
}

TEST_F(TypingE2ETest, ALineEditIsStoredOnSIGTERMAndTheTemporaryFoldersGo) {
    start();
    // "Vorlagen" makes the preview's temporary folders.
    const std::string main = window("^ledra$");
    x.activate(main);
    for (int i = 0; i < 300 && !leftoverTemporaryFolders(); ++i) {
        if (i % 50 == 0) x.clickIn(main, 78, 256);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(leftoverTemporaryFolders()) << fileText(root / "ledra.log");
    shot("templates");
    const std::string sheet = openDraftSheet();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    typeIntoFirstLine(sheet, " per SIGTERM");
    shot("line-typed-sigterm");
    ASSERT_EQ(::kill(ledra->pid(), SIGTERM), 0);
    EXPECT_EQ(ledra->waitForExit(20s), 0) << fileText(root / "ledra.log");
    EXPECT_TRUE(storedLineHolds(" per SIGTERM"));
    EXPECT_FALSE(leftoverTemporaryFolders()) << "the temporary folders go as on a normal quit";
}

} // namespace
