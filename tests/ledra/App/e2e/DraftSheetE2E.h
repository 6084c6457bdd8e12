// The fixture of the end-to-end tests that start with one draft: the real `ledra` on an
// X server of its own (openbox, xdotool), a fresh user whose suite container holds a
// customer with unbilled time of the last weeks, so that the first refresh makes a
// draft, and the way from the main window to that draft's detail sheet.
#pragma once

#include "SarvoGraph/Sarvo.h"
#include "Support/ProcessSupport.h"
#include "Support/SuiteFixture.h"
#include "Support/XSession.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ledra::testing {

// Where a window stands and how large it is, as xdotool reports it.
struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class DraftSheetE2ETest : public ::testing::Test {
protected:
    // `name` names the scratch folder and prefixes the screenshots; the customer has
    // `timeEntries` entries of unbilled time, three days apart.
    DraftSheetE2ETest(const std::string& name, std::string shotPrefix, int timeEntries)
        : root(makeRoot(name)), shotPrefix_(std::move(shotPrefix)), timeEntries_(timeEntries) {}

    std::filesystem::path root;
    std::filesystem::path home = root / "user";
    std::filesystem::path shots = std::filesystem::path(LEDRA_BINARY_DIR) / "screenshots";
    XSession x;
    std::optional<Program> ledra;

    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        std::filesystem::create_directories(shots);
        ledra::graph::SarvoContainer::setOverrideURL(home / "container");
        SuiteFixtureBuilder suite;
        suite.organization("acme", "Acme GmbH", "Hauptstr. 1\n10115 Berlin")
            .engagement("web", "Website-Relaunch", "acme", 95.0);
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        for (int day = 1; day <= timeEntries_; ++day) {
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
        std::filesystem::remove_all(root);
    }

    // Starts the program with the user's environment and `extraEnvironment`; returns
    // once its main window is there and has settled.
    void start(const std::vector<std::string>& extraEnvironment = {}) {
        auto environment = x.userEnvironment(home);
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        ledra.emplace(std::vector<std::string>{LEDRA_EXECUTABLE}, environment, root / "ledra.log");
        ASSERT_TRUE(x.waitForWindow("^ledra$", std::chrono::seconds(60))) << fileText(root / "ledra.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    // The newest visible window with a matching title; empty when there is none.
    std::string window(const std::string& title) const {
        const auto ids = x.windows(title);
        return ids.empty() ? std::string() : ids.back();
    }

    Geometry geometry(const std::string& id) const {
        const auto out = x.run("xdotool getwindowgeometry --shell " + id).output;
        const auto value = [&](const char* name) {
            std::smatch match;
            const std::regex pattern(std::string(name) + "=(-?[0-9]+)");
            return std::regex_search(out, match, pattern) ? std::stoi(match[1]) : 0;
        };
        return Geometry{value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    }

    void shot(const std::string& name) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(x.screenshot(shots / (shotPrefix_ + name + ".png"))) << name;
    }

    // The main window at the screen's corner, 1200 x 760, activated; its id.
    std::string placeMainWindow() {
        const std::string main = window("^ledra$");
        EXPECT_FALSE(main.empty());
        x.run("xdotool windowmove --sync " + main + " 0 0 windowsize --sync " + main + " 1200 760");
        x.activate(main);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return main;
    }

    // The main window placed, on the invoice list with the draft's sheet open; the
    // sheet's id, empty when it did not open.
    std::string openDraftSheet() {
        const Geometry g = geometry(placeMainWindow());
        x.click(g.x + 28, g.y + 150); // the sidebar's "Rechnungen", also when folded
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        shot("invoice-list");
        x.click(g.x + 600, g.y + 260); // the list's first row
        if (!x.waitForWindow("^Entwurf$", std::chrono::seconds(10))) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return window("^Entwurf$");
    }

private:
    static std::filesystem::path makeRoot(const std::string& name) {
        std::string pattern = "/tmp/ledra-" + name + "-e2e-XXXXXX";
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }

    std::string shotPrefix_;
    int timeEntries_;
};

} // namespace ledra::testing
