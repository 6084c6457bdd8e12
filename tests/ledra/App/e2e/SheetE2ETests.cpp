// The invoice detail sheet and its AI review as a new user meets them: the real `ledra`
// on an X server of its own with openbox, driven by xdotool, a suite container with
// unbilled time so that a draft exists, and no AI backend set up.
#include "Support/ProcessSupport.h"
#include "Support/SuiteFixture.h"
#include "Support/XSession.h"

#include "SarvoGraph/Sarvo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ledra::testing::fileText;
using ledra::testing::Program;
using ledra::testing::shellQuoted;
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

class SheetE2ETest : public ::testing::Test {
protected:
    fs::path root = [] {
        char pattern[] = "/tmp/ledra-sheet-e2e-XXXXXX";
        return fs::path(::mkdtemp(pattern));
    }();
    fs::path home = root / "user";
    fs::path shots = fs::path(LEDRA_BINARY_DIR) / "screenshots";
    XSession x;
    std::optional<Program> ledra;

    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        fs::create_directories(shots);
        // A customer with unbilled time of the last weeks: the first refresh makes a draft.
        ledra::graph::SarvoContainer::setOverrideURL(home / "container");
        SuiteFixtureBuilder suite;
        suite.organization("acme", "Acme GmbH", "Hauptstr. 1\n10115 Berlin")
            .engagement("web", "Website-Relaunch", "acme", 95.0);
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        for (int day = 1; day <= 3; ++day) {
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
        ledra.emplace(std::vector<std::string>{LEDRA_EXECUTABLE}, x.userEnvironment(home), root / "ledra.log");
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
        EXPECT_TRUE(x.screenshot(shots / ("e2e-" + name + ".png"))) << name;
    }

    // The main window at a known place and size, on the invoice list with the draft's
    // sheet open (the sidebar row chosen by keyboard, the sheet by the list's Return).
    std::string openDraftSheet() {
        const std::string main = window("^ledra$");
        EXPECT_FALSE(main.empty());
        x.run("xdotool windowmove --sync " + main + " 0 0 windowsize --sync " + main + " 1200 760");
        x.activate(main);
        std::this_thread::sleep_for(500ms);
        const Geometry g = geometry(main);
        // The sidebar's "Rechnungen" row (third row), then the list's first row.
        x.click(g.x + 90, g.y + rowOffset);
        std::this_thread::sleep_for(800ms);
        shot("invoice-list");
        x.click(g.x + 600, g.y + listRowOffset);
        if (!x.waitForWindow("^Entwurf$", 10s)) return {};
        std::this_thread::sleep_for(800ms);
        return window("^Entwurf$");
    }

    int optimizeFromRight = 386;
    int rowOffset = 150;
    int listRowOffset = 260;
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
