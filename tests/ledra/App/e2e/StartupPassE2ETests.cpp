// Quitting while the start-up reconciliation publishes thousands of final invoices, each
// covering a month of time entries, into a suite container that holds none of them (a
// new or moved container), with the real `ledra` on an X server of its own (openbox,
// xdotool): SIGTERM and Ctrl+Q end the
// program at once, the next start is the first instance and goes on where the pass
// stopped, and after a full run every invoice is in the graph exactly once.
#include "SarvoGraph/Sarvo.h"
#include "Storage/AppDatabase.h"
#include "Support/FinalInvoicesFixture.h"
#include "Support/ProcessSupport.h"
#include "Support/SuiteFixture.h"
#include "Support/XSession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ledra::testing::fileText;
using ledra::testing::Program;
using ledra::testing::XSession;
using namespace std::chrono_literals;

namespace {

constexpr int invoiceCount = 10000;
// A month of work each.
constexpr int entriesPerInvoice = 20;

class StartupPassE2ETest : public ::testing::Test {
protected:
    fs::path root = [] {
        char pattern[] = "/tmp/ledra-startup-pass-XXXXXX";
        return fs::path(::mkdtemp(pattern));
    }();
    fs::path home = root / "user";
    fs::path container = home / "container";
    XSession x;

    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ledra::graph::SarvoContainer::setOverrideURL(container);
        ledra::testing::SuiteFixtureBuilder().organization("acme", "Acme GmbH", "Hauptstr. 1").write();
        ledra::graph::SarvoContainer::setOverrideURL(std::nullopt);
        // Archived already, so that the start-up has nothing to print.
        const auto db = ledra::AppDatabase::makeOnDisk(home / "data/ledra/ledra.sqlite");
        ledra::testing::insertFinalInvoices(db, {.count = invoiceCount, .archived = true, .entriesPerInvoice = entriesPerInvoice});
        fs::create_directories(home / "config/ledra");
        std::ofstream(home / "config/ledra/ledra.ini") << "[General]\nstorage.autosave=false\n";
    }
    void TearDown() override { fs::remove_all(root); }

    Program start(const std::string& name) const {
        auto environment = x.userEnvironment(home);
        environment.push_back("HOME=" + home.string());
        if (::geteuid() == 0) environment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        return Program({LEDRA_EXECUTABLE}, environment, log(name));
    }
    fs::path log(const std::string& name) const { return root / (name + ".log"); }

    // A count of the stores' rows, read beside the program; 0 while the store is missing.
    static int64_t count(const fs::path& database, const std::string& query) {
        if (!fs::exists(database)) return 0;
        try {
            ledra::sql::Connection c(database.string(), ledra::sql::OpenMode::readOnly);
            c.setBusyTimeout(5s);
            return c.fetchValue<int64_t>(query).value_or(-1);
        } catch (const std::exception&) {
            return 0; // created, not migrated yet
        }
    }
    int64_t published() const {
        return count(container / "ledra.projection.sqlite", "SELECT count(*) FROM nodes WHERE type = 'invoice'");
    }
    int64_t core(const std::string& query) const { return count(container / "core.sqlite", query); }

    // Waits until more than `above` invoices are published; whether that happened.
    bool waitForPublished(int64_t above, std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (published() <= above && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return published() > above;
    }

    std::string mainWindow() const {
        if (!x.waitForWindow("^ledra$", 60s)) return {};
        const auto ids = x.windows("^ledra$");
        return ids.empty() ? std::string() : ids.back();
    }
};

TEST_F(StartupPassE2ETest, QuittingStopsThePassAndTheNextStartsPublishEveryInvoiceOnce) {
    // SIGTERM while the pass publishes: the program ends within 2 s.
    int64_t afterSignal = 0;
    {
        Program ledra = start("sigterm");
        ASSERT_FALSE(mainWindow().empty()) << fileText(log("sigterm"));
        ASSERT_TRUE(waitForPublished(0, 60s)) << fileText(log("sigterm"));
        ASSERT_EQ(::kill(ledra.pid(), SIGTERM), 0);
        EXPECT_EQ(ledra.waitForExit(2s), 0) << "still running 2 s after SIGTERM\n"
                                            << ledra.threadStacks() << fileText(log("sigterm"));
        afterSignal = published();
        EXPECT_LT(afterSignal, invoiceCount) << "the pass was over before SIGTERM";
    }

    // The next start is the first instance (no hand-over, no wait) and goes on; Ctrl+Q
    // during its pass ends it within 2 s as well.
    int64_t afterCtrlQ = 0;
    {
        Program ledra = start("ctrl-q");
        const std::string window = mainWindow();
        ASSERT_FALSE(window.empty()) << fileText(log("ctrl-q"));
        EXPECT_TRUE(ledra.isRunning());
        ASSERT_TRUE(waitForPublished(afterSignal, 60s)) << fileText(log("ctrl-q"));
        x.activate(window);
        ASSERT_TRUE(ledra.isRunning()) << fileText(log("ctrl-q"));
        x.key("ctrl+q");
        EXPECT_EQ(ledra.waitForExit(2s), 0) << "still running 2 s after Ctrl+Q\n"
                                            << ledra.threadStacks() << fileText(log("ctrl-q"));
        afterCtrlQ = published();
        EXPECT_GT(afterCtrlQ, afterSignal);
        EXPECT_LT(afterCtrlQ, invoiceCount) << "the pass was over before Ctrl+Q";
    }
    EXPECT_EQ(fileText(log("ctrl-q")).find("another instance"), std::string::npos) << fileText(log("ctrl-q"));

    // A run to the end of the pass.
    {
        Program ledra = start("full");
        const std::string window = mainWindow();
        ASSERT_FALSE(window.empty()) << fileText(log("full"));
        ASSERT_TRUE(waitForPublished(invoiceCount - 1, 120s)) << published() << "\n" << fileText(log("full"));
        x.activate(window);
        x.key("ctrl+q");
        EXPECT_EQ(ledra.waitForExit(20s), 0) << fileText(log("full"));
    }
    EXPECT_EQ(published(), invoiceCount);
    EXPECT_EQ(count(container / "ledra.projection.sqlite", "SELECT count(DISTINCT urn) FROM nodes"), invoiceCount);
    EXPECT_EQ(core("SELECT count(*) FROM event_log WHERE type = 'invoice.issued'"), invoiceCount);
    EXPECT_EQ(core("SELECT count(DISTINCT urn) FROM event_log WHERE type = 'invoice.issued'"), invoiceCount);
    EXPECT_EQ(core("SELECT count(*) FROM edges WHERE type = 'covers'"), invoiceCount * entriesPerInvoice);
    EXPECT_EQ(core("SELECT count(DISTINCT fromUrn) FROM edges WHERE type = 'covers'"), invoiceCount);
    EXPECT_EQ(core("SELECT count(*) FROM edges WHERE type = 'billed_to' AND toUrn = 'sarvo:core/org/acme'"),
              invoiceCount);
}

} // namespace
