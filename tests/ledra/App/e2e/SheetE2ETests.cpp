// The invoice detail sheet and its AI review as a new user meets them: the real `ledra`
// on an X server of its own with openbox, driven by xdotool, a suite container with
// unbilled time so that a draft exists, and no AI backend set up.
#include "DraftSheetE2E.h"
#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using ledra::testing::fileText;
using ledra::testing::Geometry;
using namespace std::chrono_literals;

namespace {

class SheetE2ETest : public ledra::testing::DraftSheetE2ETest {
protected:
    SheetE2ETest() : DraftSheetE2ETest("sheet", "e2e-", 3) {}

    int optimizeFromRight = 386;
};

TEST_F(SheetE2ETest, TheReviewSheetWithoutABackendClosesByEachOfItsWays) {
    start();
    const std::string sheet = openDraftSheet();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    shot("detail-sheet");

    struct Way {
        const char* name;
        std::function<void(const std::string& id, const Geometry&)> close;
    };
    const std::vector<Way> ways = {
        {"verwerfen", [&](const std::string& id, const Geometry& g) { x.clickIn(id, g.width - 70, g.height - 34); }},
        {"close-button", [&](const std::string& id, const Geometry& g) { x.clickIn(id, g.width - 30, 24); }},
        {"escape", [&](const std::string&, const Geometry&) { x.key("Escape"); }},
        {"window-close", [&](const std::string&, const Geometry&) { x.key("alt+F4"); }},
    };
    for (const Way& way : ways) {
        const Geometry s = geometry(sheet);
        // "Optimieren": the first of the three pills at the bar's right end.
        x.clickIn(sheet, s.width - optimizeFromRight, s.height - 34);
        ASSERT_TRUE(x.waitForWindow("^AI-Vorschl", 20s)) << way.name;
        const std::string review = window("^AI-Vorschl");
        x.activate(review);
        shot(std::string("review-") + way.name);
        way.close(review, geometry(review));
        EXPECT_TRUE(x.waitForWindow("^AI-Vorschl", 5s, false)) << way.name << ": the review window is still there";
        shot(std::string("review-closed-") + way.name);
        EXPECT_TRUE(ledra->isRunning()) << way.name;
        if (!x.windows("^AI-Vorschl").empty()) break;
    }
}

// The keyboard alone through the sheet: each stop shows its ring, in reading order;
// Ctrl+Q then ends the program although the sheet blocks the main window.
TEST_F(SheetE2ETest, TheKeyboardWalksTheSheetAndCtrlQQuitsFromIt) {
    start();
    const std::string sheet = openDraftSheet();
    ASSERT_FALSE(sheet.empty()) << fileText(root / "ledra.log");
    x.activate(sheet);
    shot("walk-0");
    for (int stop = 1; stop <= 6; ++stop) {
        x.key("Tab");
        shot("walk-" + std::to_string(stop));
    }
    x.key("ctrl+q");
    EXPECT_TRUE(ledra->waitForExit(15s)) << "the program still runs after Ctrl+Q";
    EXPECT_TRUE(x.windows("^ledra$").empty());
}

} // namespace
