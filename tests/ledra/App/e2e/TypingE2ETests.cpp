// Typed text survives every way out, with the real `ledra` on an X server of its own
// (openbox, xdotool): the seller profile across a tab change and Ctrl+Q, a line edit of
// the detail sheet closed by its close button, by Ctrl+Q and by SIGTERM, and finalised
// by "Festschreiben". Each time the typed text is read back from the database file
// afterwards (and from the archived PDF of the final invoice).
#include "DraftSheetE2E.h"
#include "Storage/AppDatabase.h"
#include "Storage/ArchiveStore.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SettingsStore.h"
#include "Support/SellerProfileFixture.h"
#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ledra::testing::fileText;
using ledra::testing::Geometry;
using namespace std::chrono_literals;

namespace {

class TypingE2ETest : public ledra::testing::DraftSheetE2ETest {
protected:
    TypingE2ETest() : DraftSheetE2ETest("typing", "e2e-typing-", 2) {}

    fs::path temporary = root / "tmp";

    void SetUp() override {
        DraftSheetE2ETest::SetUp();
        fs::create_directories(temporary);
    }

    void start() {
        std::vector<std::string> environment{"TMPDIR=" + temporary.string()};
        if (::geteuid() == 0) environment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        DraftSheetE2ETest::start(environment);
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
    const std::string main = placeMainWindow();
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

// A line typed without Return, then "Festschreiben" clicked and confirmed: the final
// invoice is frozen with the typed text, in its row and in its archived PDF.
TEST_F(TypingE2ETest, FestschreibenFinalisesTheLineAsTypedWithoutReturn) {
    // A seller profile complete enough to finalise.
    ledra::SettingsStore(ledra::AppDatabase::makeOnDisk(databaseFile()))
        .saveSellerProfile(ledra::testing::completeSellerProfile());
    start();
    const std::string sheet = openDraftSheet();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    typeIntoFirstLine(sheet, " FESTGETIPPT");
    shot("line-typed-finalise");
    EXPECT_FALSE(storedLineHolds(" FESTGETIPPT")) << "not saved before the click";
    const Geometry g = geometry(sheet);
    x.clickIn(sheet, g.width - 80, g.height - 36); // "Festschreiben", the bar's last button
    const bool asked = x.waitForWindow("^Rechnung festschreiben\\?$", 20s);
    shot("finalise-clicked");
    ASSERT_TRUE(asked) << fileText(root / "ledra.log");
    shot("finalise-question");
    x.activate(x.windows("^Rechnung festschreiben\\?$").back());
    x.key("Return"); // "Festschreiben" is the question's default button

    // The final invoice and its archived documents, read from the database file.
    std::optional<ledra::InvoiceRecord> finalInvoice;
    std::vector<ledra::InvoiceLineRecord> finalLines;
    std::optional<ledra::FinalDocumentRecord> archived;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!archived && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(250ms);
        const ledra::AppDatabase db = ledra::AppDatabase::makeReadOnly(databaseFile());
        const ledra::InvoiceStore store(db);
        const auto finals = store.fetchAll(ledra::InvoiceState::final);
        if (finals.empty()) continue;
        finalInvoice = finals.front();
        finalLines = store.fetchLines(finalInvoice->id);
        archived = ledra::ArchiveStore(db).fetch(finalInvoice->id);
    }
    ASSERT_TRUE(archived) << fileText(root / "ledra.log");
    shot("finalised");
    EXPECT_TRUE(finalInvoice->number.has_value());
    bool rowHoldsIt = false;
    for (const auto& line : finalLines)
        rowHoldsIt = rowHoldsIt || line.title.value_or("").find(" FESTGETIPPT") != std::string::npos;
    EXPECT_TRUE(rowHoldsIt) << "the final invoice's line holds the typed title";
    const fs::path pdf = root / "final.pdf";
    std::ofstream(pdf, std::ios::binary) << archived->pdf;
    const std::string text =
        ledra::testing::runShell("pdftotext -enc UTF-8 " + ledra::testing::shellQuoted(pdf.string()) + " -").output;
    EXPECT_NE(text.find("FESTGETIPPT"), std::string::npos) << text;
    EXPECT_TRUE(ledra->isRunning());
}

} // namespace
