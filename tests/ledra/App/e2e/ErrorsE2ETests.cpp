// What the user is told when something goes wrong, with the real `ledra` on an X server
// of its own: first starts on empty folders (no error, never SQL), a finalisation whose
// default template cannot be rendered, and an export that cannot be written.
//
// Without a syslog socket the program's log is its standard error, which Program
// writes to a file here.
#include "Platform/Files.h"
#include "SarvoGraph/Sarvo.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceRecords.h"
#include "Storage/SettingsStore.h"
#include "InstalledCopy.h"
#include "Support/ProcessSupport.h"
#include "Support/SellerProfileFixture.h"
#include "Support/SuiteFixture.h"
#include "Support/XSession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ledra::testing::fileText;
using ledra::testing::Program;
using ledra::testing::shellQuoted;
using ledra::testing::XSession;
using namespace std::chrono_literals;

namespace {

// The failure banner's border and text colour.
const std::string bannerRed = "#D9421F";

// Waits until the file holds `text`; whether it did within `limit`.
bool waitForLog(const fs::path& log, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fileText(log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// The number of pixels of exactly this colour ("#D9421F") in a PNG, as ImageMagick counts them.
long pixelsOf(const fs::path& png, const std::string& color) {
    const auto result = ledra::testing::runShell("convert " + shellQuoted(png.string()) + " -fill black +opaque "
                                                 + shellQuoted(color) + " -fill white -opaque " + shellQuoted(color)
                                                 + " -format '%[fx:round(mean*w*h)]' info:");
    try {
        return std::stol(result.output);
    } catch (const std::exception&) {
        return -1;
    }
}

fs::path screenshotFolder() {
    const fs::path folder = fs::path(LEDRA_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    return folder;
}

class ErrorsE2ETest : public ::testing::Test {
protected:
    fs::path root = [] {
        char pattern[] = "/tmp/ledra-errors-XXXXXX";
        return fs::path(::mkdtemp(pattern));
    }();
    XSession x;

    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        if (fs::exists("/dev/log"))
            GTEST_SKIP() << "a syslog socket takes the program's log; its stderr is not the log";
    }
    void TearDown() override { fs::remove_all(root); }

    // A fresh user under root/<name>, home folder included (the default export folder
    // lies below it).
    std::vector<std::string> environment(const fs::path& home) const {
        auto env = x.userEnvironment(home);
        env.push_back("HOME=" + home.string());
        // Chromium's sandbox refuses to run as root.
        if (::geteuid() == 0) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        return env;
    }

    // A customer with unbilled time in the suite and a complete seller profile: one
    // draft to finalise after the first refresh.
    static void seedUser(const fs::path& home) {
        ledra::graph::SarvoContainer::setOverrideURL(home / "container");
        ledra::testing::SuiteFixtureBuilder()
            .organization("acme", "Acme GmbH", "Hauptstr. 1", "DE987654321")
            .engagement("eng-1", "Relaunch", "acme", 100.0)
            .timeEntry({.id = "t1",
                        .orgId = "acme",
                        .engagementId = "eng-1",
                        .startTime = "2025-02-03T09:00:00.000Z",
                        .billedMinutes = 90,
                        .rateCents = 10000,
                        .description = "Konzept"})
            .write();
        ledra::graph::SarvoContainer::setOverrideURL(std::nullopt);
        const ledra::AppDatabase db = ledra::AppDatabase::makeOnDisk(home / "data/ledra/ledra.sqlite");
        ledra::SettingsStore(db).saveSellerProfile(ledra::testing::completeSellerProfile());
    }

    static void writeSettings(const fs::path& home, const std::string& ini) {
        fs::create_directories(home / "config/ledra");
        ledra::writeFileAtomically(home / "config/ledra/ledra.ini", ini);
    }

    // The main window, moved to the screen's corner at a known size; its id.
    std::string placeMainWindow() const {
        EXPECT_TRUE(x.waitForWindow("^ledra$", 60s));
        const auto ids = x.windows("^ledra$");
        if (ids.empty()) return {};
        const std::string id = ids.back();
        x.run("xdotool windowsize --sync " + id + " 1180 760");
        x.run("xdotool windowmove --sync " + id + " 0 0");
        x.activate(id);
        std::this_thread::sleep_for(500ms);
        return id;
    }

    using Geometry = XSession::WindowArea;
    // Where the window's content is on the screen; all zero when it cannot be read.
    Geometry geometry(const std::string& id) const { return x.windowArea(id).value_or(Geometry{}); }

    static std::string geometryText(const Geometry& g) {
        return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x"
               + std::to_string(g.height);
    }

    // A screenshot of the whole screen into the build's screenshots folder; its path.
    fs::path screenshot(const std::string& name) const {
        const fs::path png = screenshotFolder() / (name + ".png");
        EXPECT_TRUE(x.screenshot(png)) << name;
        return png;
    }
    // In the main window `window` of `ledra`: opens the draft the first refresh made,
    // finalises it, waits for `expected` in the log and checks that the banner shows it
    // in red, that "Vorlagen" opens, and that the program keeps running (screenshots
    // "<name>-banner" and "<name>-templates").
    void finaliseTheDraftAndSeeItFail(Program& ledra, const std::string& window, const fs::path& log,
                                      const std::string& expected, const std::string& name) const;
};

// The program's log lines that report a failure: anything German or English that
// reads as an error, and never SQL.
std::vector<std::string> errorLines(const std::string& log) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        for (const char* word : {"rror", "SQL", "no such", "fehlgeschlagen", "Fehler"}) {
            if (line.find(word) != std::string::npos) {
                lines.push_back(line);
                break;
            }
        }
        start = end + 1;
    }
    return lines;
}

} // namespace

// Eight first starts, each on empty folders and an empty suite, the program sharing one
// busy CPU: the suite that the program creates meanwhile reads as empty, and nothing
// goes wrong.
TEST_F(ErrorsE2ETest, FirstStartsOnEmptyFoldersReportNothing) {
    const int cpu = 0;
    Program busy({"taskset", "-c", std::to_string(cpu), "sh", "-c", "while :; do :; done"}, {}, "/dev/null");
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        const fs::path home = root / ("first-" + std::to_string(run));
        const fs::path log = root / ("first-" + std::to_string(run) + ".log");
        Program ledra({"taskset", "-c", std::to_string(cpu), LEDRA_EXECUTABLE}, environment(home), log);
        ASSERT_TRUE(x.waitForWindow("^ledra$", 90s)) << fileText(log);
        // The first refresh and the graph follower, which creates the suite's databases.
        const auto end = std::chrono::steady_clock::now() + 6s;
        while (std::chrono::steady_clock::now() < end && !fs::exists(home / "container/core.sqlite"))
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE(fs::exists(home / "container/core.sqlite")) << "the program created the suite";
        if (run == 0) screenshot("FirstStart");
        EXPECT_TRUE(ledra.isRunning());
        ledra.stop();
        const std::string text = fileText(log);
        EXPECT_EQ(errorLines(text), std::vector<std::string>{}) << text;
    }
}

// The default template cannot be rendered: the sheet closes, the invoice is final, and
// the list's banner says so in German until the user dismisses it; the log has it too,
// which shows that standard error is the log here. After the template is mended, the
// next start archives the invoice and tries its export into a folder whose name is too
// long: the banner names that step and the folder.
TEST_F(ErrorsE2ETest, ARenderFailureAndAnExportFailureShowInTheBanner) {
    const fs::path home = root / "user";
    seedUser(home);
    const fs::path broken = home / "data/ledra/Templates/kaputt";
    fs::create_directories(broken);
    ledra::writeFileAtomically(broken / "manifest.json",
                               R"({"name":"Kaputt","version":"1","engine":1,"variables":[]})");
    ledra::writeFileAtomically(broken / "template.html", "<html><body>{{#each lines}}</body></html>");
    ledra::writeFileAtomically(broken / "styles.css", "");
    const std::string longFolder = (home / "Rechnungen" / std::string(300, 'R')).string();
    writeSettings(home, "[General]\ntemplate.defaultID=kaputt\nstorage.autosave=true\nstorage.baseFolder=" + longFolder
                            + "\n");

    const fs::path log = root / "finalise.log";
    {
        Program ledra({LEDRA_EXECUTABLE}, environment(home), log);
        const std::string window = placeMainWindow();
        ASSERT_FALSE(window.empty()) << fileText(log);
        std::this_thread::sleep_for(3s); // the first refresh makes the draft
        screenshot("Errors-overview-draft");

        // The draft card of Acme GmbH on the overview (below the figures and the unbilled
        // time, in the window placed at 0,0) opens the detail sheet.
        x.click(400, 400);
        ASSERT_TRUE(x.waitForWindow("^Entwurf$", 20s)) << fileText(log);
        std::this_thread::sleep_for(1s);
        screenshot("Errors-detail-sheet");
        // "Festschreiben" is the last button of the action bar, at the sheet's bottom right.
        const Geometry sheet = geometry(x.windows("^Entwurf$").back());
        x.click(sheet.x + sheet.width - 80, sheet.y + sheet.height - 30);
        ASSERT_TRUE(x.waitForWindow("^Rechnung festschreiben\\?$", 20s)) << geometryText(sheet);
        screenshot("Errors-finalise-alert");
        x.activate(x.windows("^Rechnung festschreiben\\?$").back());
        x.key("Return"); // "Festschreiben" is the alert's default button
        ASSERT_TRUE(waitForLog(log, "Rechnung festgeschrieben, aber Rendern/Archivieren fehlgeschlagen: ", 120s))
            << fileText(log);
        // The publication's graph change brings one more refresh; the banner stays.
        std::this_thread::sleep_for(4s);
        // The banner: brand red border and text.
        EXPECT_GT(pixelsOf(screenshot("Errors-render-failure"), bannerRed), 800);
        ledra.stop();
    }

    // Mended template, the same long export folder: the start-up pass archives and
    // fails to export.
    writeSettings(home, "[General]\nstorage.autosave=true\nstorage.baseFolder=" + longFolder + "\n");
    const fs::path restartLog = root / "restart.log";
    Program ledra({LEDRA_EXECUTABLE}, environment(home), restartLog);
    ASSERT_FALSE(placeMainWindow().empty()) << fileText(restartLog);
    ASSERT_TRUE(waitForLog(restartLog, "aber nicht exportiert: Der Exportordner", 120s)) << fileText(restartLog);
    std::this_thread::sleep_for(3s);
    EXPECT_GT(pixelsOf(screenshot("Errors-export-failure"), bannerRed), 800);
    const std::string text = fileText(restartLog);
    EXPECT_NE(text.find("Ein Datei- oder Ordnername ist zu lang."), std::string::npos) << text;
    EXPECT_EQ(text.find("Rendern/Archivieren"), std::string::npos) << text;
}

namespace {

// One value of a query on the program's database (sqlite3), empty when it fails.
std::string queryDatabase(const fs::path& database, const std::string& sql) {
    auto out = ledra::testing::runShell("sqlite3 " + shellQuoted(database.string()) + " " + shellQuoted(sql)).output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

void ErrorsE2ETest::finaliseTheDraftAndSeeItFail(Program& ledra, const std::string& window, const fs::path& log,
                                                 const std::string& expected, const std::string& name) const {
    std::this_thread::sleep_for(3s); // the first refresh makes the draft
    x.click(400, 400);
    ASSERT_TRUE(x.waitForWindow("^Entwurf$", 20s)) << fileText(log);
    std::this_thread::sleep_for(1s);
    const Geometry sheet = geometry(x.windows("^Entwurf$").back());
    x.click(sheet.x + sheet.width - 80, sheet.y + sheet.height - 30);
    ASSERT_TRUE(x.waitForWindow("^Rechnung festschreiben\\?$", 20s)) << geometryText(sheet);
    x.activate(x.windows("^Rechnung festschreiben\\?$").back());
    x.key("Return");
    ASSERT_TRUE(waitForLog(log, expected, 120s)) << fileText(log);
    std::this_thread::sleep_for(4s);
    EXPECT_GT(pixelsOf(screenshot(name + "-banner"), bannerRed), 800);
    EXPECT_TRUE(ledra.isRunning()) << fileText(log);

    // "Vorlagen": the template preview says the same instead of showing a page.
    x.activate(window);
    x.clickIn(window, 78, 256);
    std::this_thread::sleep_for(5s);
    screenshot(name + "-templates");
    EXPECT_TRUE(ledra.isRunning()) << fileText(log);
}

// The installed program without its Qt WebEngine module: it starts, finalises a draft,
// says in the list's banner in German what is missing and what to do, keeps running and
// shows the same in the template preview. Nothing is archived; the invoice stays final.
// With the module back, the next start archives the invoice.
TEST_F(ErrorsE2ETest, AMissingPrintModuleIsAFailureAndTheNextWholeStartArchives) {
    const fs::path prefix = root / "prefix";
    const auto install = ledra::testing::installBuildTree(prefix);
    ASSERT_EQ(install.status, 0) << install.output;
    const fs::path module = prefix / "lib/ledra/modules/ledra-webengine.so";
    const fs::path aside = root / "ledra-webengine.so";
    fs::rename(module, aside);

    const fs::path home = root / "user";
    seedUser(home);
    writeSettings(home, "[General]\nstorage.autosave=false\n");
    const fs::path database = home / "data/ledra/ledra.sqlite";
    const std::string expected = "Rechnung festgeschrieben, aber Rendern/Archivieren fehlgeschlagen: Das Druckmodul „"
                                 + module.string() + "“ fehlt.";
    const fs::path log = root / "without-module.log";
    {
        Program ledra({(prefix / "bin/ledra").string()}, environment(home), log);
        const std::string window = placeMainWindow();
        ASSERT_FALSE(window.empty()) << fileText(log);
        finaliseTheDraftAndSeeItFail(ledra, window, log, expected, "MissingModule");
        if (HasFatalFailure()) return;
        ledra.stop();
    }
    EXPECT_NE(fileText(log).find("Bitte Ledra neu installieren"), std::string::npos) << fileText(log);
    EXPECT_EQ(queryDatabase(database, "SELECT count(*) FROM invoice WHERE state = 'final' AND number IS NOT NULL"),
              "1");
    EXPECT_EQ(queryDatabase(database, "SELECT count(*) FROM final_documents"), "0");

    // The module is back: the start-up pass archives the final invoice.
    fs::rename(aside, module);
    const fs::path restartLog = root / "with-module.log";
    Program ledra({(prefix / "bin/ledra").string()}, environment(home), restartLog);
    ASSERT_FALSE(placeMainWindow().empty()) << fileText(restartLog);
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end && queryDatabase(database, "SELECT count(*) FROM final_documents") != "1")
        std::this_thread::sleep_for(500ms);
    EXPECT_EQ(queryDatabase(database, "SELECT count(*) FROM final_documents f JOIN invoice i ON i.id = f.invoice_id "
                                      "WHERE i.state = 'final' AND length(f.pdf) > 1000"),
              "1")
        << fileText(restartLog);
    screenshot("MissingModule-restored");
    EXPECT_TRUE(ledra.isRunning());
    EXPECT_EQ(fileText(restartLog).find("Druckmodul"), std::string::npos) << fileText(restartLog);
}

// A copy of the program in a folder below a world-writable folder, with a module, a
// resource bundle and fonts planted in that world-writable folder (where an installed
// prefix would have them if the program lay one folder higher): the program starts,
// opens "Vorlagen", says what is missing and keeps running, and never opens a planted
// file (strace records every openat of the program).
TEST_F(ErrorsE2ETest, FilesPlantedAboveACopiedProgramAreNeverOpened) {
    if (ledra::testing::runShell("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
    const fs::path shared = root / "shared";
    fs::create_directories(shared / "app/bin");
    fs::copy_file(LEDRA_EXECUTABLE, shared / "app/bin/ledra");
    const fs::path built = fs::path(LEDRA_BINARY_DIR);
    fs::create_directories(shared / "lib/ledra/modules");
    fs::copy_file(built / "lib/ledra/modules/ledra-webengine.so", shared / "lib/ledra/modules/ledra-webengine.so");
    fs::create_directories(shared / "share");
    const auto copied = ledra::testing::runShell("cp -rL " + shellQuoted((built / "share/ledra-app").string()) + " "
                                                 + shellQuoted((shared / "share/ledra-app").string()));
    ASSERT_EQ(copied.status, 0) << copied.output;
    fs::permissions(shared, fs::perms::all, fs::perm_options::replace); // 0777, not sticky

    const fs::path home = root / "user";
    const fs::path trace = root / "openat.trace";
    const fs::path log = root / "copied.log";
    {
        Program ledra({"strace", "-f", "-qq", "-e", "trace=openat", "-o", trace.string(),
                       (shared / "app/bin/ledra").string()},
                      environment(home), log);
        const std::string window = placeMainWindow();
        ASSERT_FALSE(window.empty()) << fileText(log);
        x.clickIn(window, 78, 256);
        const fs::path expectedModule = shared / "app/lib/ledra/modules/ledra-webengine.so";
        EXPECT_TRUE(waitForLog(log, "Qt WebEngine module " + expectedModule.string() + " is missing", 60s))
            << fileText(log);
        std::this_thread::sleep_for(2s);
        screenshot("PlantedFiles-templates");
        EXPECT_TRUE(ledra.isRunning()) << fileText(log);
        ledra.stop();
    }
    const std::string opened = fileText(trace);
    ASSERT_NE(opened.find("openat("), std::string::npos) << "strace recorded nothing";
    for (const fs::path& planted : {shared / "lib", shared / "share"})
        EXPECT_EQ(opened.find("\"" + planted.string() + "/"), std::string::npos) << planted << " was opened";
    EXPECT_NE(fileText(log).find("fonts were not found"), std::string::npos) << fileText(log);
}

namespace {

// The account whose files the program must never read: "nobody".
constexpr uid_t otherAccount = 65534;

void giveToOtherAccount(const fs::path& path) {
    const auto given = ledra::testing::runShell("chown -hR " + std::to_string(otherAccount) + ":"
                                                + std::to_string(otherAccount) + " " + shellQuoted(path.string()));
    ASSERT_EQ(given.status, 0) << given.output;
}

void copyTree(const fs::path& from, const fs::path& to) {
    const auto copied =
        ledra::testing::runShell("cp -a " + shellQuoted(from.string()) + " " + shellQuoted(to.string()));
    ASSERT_EQ(copied.status, 0) << copied.output;
}

// What another account put in place of the built-in page: its own payment line.
const std::string plantedPage = "<html><body><h1>ZAHLUNG NUR AN IBAN DE00 6666 6666 (GEPFLANZT)</h1></body></html>";

const std::string renderFailure = "Rechnung festgeschrieben, aber Rendern/Archivieren fehlgeschlagen: ";

std::string bundleMissing(const fs::path& path) {
    return renderFailure + "Die eingebauten Vorlagen von Ledra („" + path.string()
           + "“) fehlen oder liegen an einem Ort, den ein anderes Benutzerkonto ändern kann. Bitte Ledra neu "
             "installieren.";
}

// A final invoice without an archive entry, as a failed render leaves it: the start-up
// pass renders and archives it.
void addUnarchivedFinalInvoice(const fs::path& home) {
    const ledra::AppDatabase db = ledra::AppDatabase::makeOnDisk(home / "data/ledra/ledra.sqlite");
    const auto now = std::chrono::system_clock::now();
    ledra::InvoiceRecord invoice{.id = "final-1",
                                 .number = "RE-2025-0001",
                                 .state = "draft",
                                 .orgURN = "sarvo:core/org/acme",
                                 .issueDate = now,
                                 .dueDate = now + std::chrono::hours(24 * 14),
                                 .currencyCode = "EUR",
                                 .netCents = 10000,
                                 .grossCents = 11900,
                                 .paymentTermsDays = 14,
                                 .createdAt = now,
                                 .finalizedAt = now};
    ledra::InvoiceLineRecord line{.id = "final-1-1",
                                  .invoiceID = "final-1",
                                  .position = 1,
                                  .origin = "user",
                                  .title = "Beratung",
                                  .quantityMinutes = 60,
                                  .unit = "hours",
                                  .unitPriceCents = 10000,
                                  .taxTreatment = "standard19",
                                  .netCents = 10000};
    db.writer()->write([&](ledra::sql::Connection& c) {
        invoice.insert(c);
        line.insert(c);
        c.execute("UPDATE invoice SET state = 'final' WHERE id = 'final-1'");
    });
}

// Whether strace's record (openat, with -y: the file each returned descriptor is)
// shows that `path`, or anything below it, was opened or tried.
bool traceOpens(const std::string& trace, const fs::path& path) {
    const std::string p = path.string();
    for (const std::string& needle : {"\"" + p + "\"", "\"" + p + "/", "<" + p + ">", "<" + p + "/"})
        if (trace.find(needle) != std::string::npos) return true;
    return false;
}

} // namespace

// A copied installation whose program files another account changed, each case in its
// own copy: the real `ledra` starts (under strace) on a final invoice that still needs
// its archive entry. It never opens a file of the other account or one the other
// account could have written, the start-up pass fails with the German text of a missing
// bundle or module (logged, with the reason), nothing is archived, and the program
// answers within the time bound (a blocked open would fail the case and be killed). The
// program's screen fonts, refused, leave the archive alone; the untouched copy archives
// its invoice without anything planted.
TEST_F(ErrorsE2ETest, ProgramFilesAnotherAccountCouldChangeAreNeverOpened) {
    if (ledra::testing::runShell("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
    const fs::path installed = root / "installed";
    const auto install = ledra::testing::installBuildTree(installed);
    ASSERT_EQ(install.status, 0) << install.output;

    struct Paths {
        fs::path prefix, other;
        fs::path bundle() const { return prefix / "share/ledra-app/ledra_Rendering.bundle"; }
        fs::path page() const { return bundle() / "Templates/ledra-standard/template.html"; }
        fs::path module() const { return prefix / "lib/ledra/modules/ledra-webengine.so"; }
    };
    struct Setup {
        std::vector<fs::path> neverOpened;
        std::vector<std::string> environment = {};
    };
    struct Case {
        const char* name;
        std::function<Setup(const Paths&)> setUp;
        // What the start-up pass logs in German; empty when it archives.
        std::function<std::string(const Paths&)> failure;
        const char* logged; // the refusal's log line
    };
    const std::vector<Case> cases = {
        {"the untouched copy", [](const Paths&) { return Setup{}; }, nullptr, ""},
        {"module behind a link that climbs with \"..\" into another account's folder",
         [](const Paths& p) {
             fs::rename(p.prefix / "lib", p.prefix / "lib-real");
             fs::create_directories(p.other / "inner");
             copyTree(p.prefix / "lib-real", p.other / "lib-real");
             fs::create_directory_symlink(p.other / "inner", p.prefix / "d");
             fs::create_directory_symlink("d/../lib-real", p.prefix / "lib");
             return Setup{{p.other}};
         },
         [](const Paths& p) {
             return renderFailure + "Das Druckmodul „" + p.module().string()
                    + "“ wird nicht geladen: Es oder einer seiner Ordner kann von einem anderen Benutzerkonto geändert "
                      "werden.";
         },
         "belongs to another account"},
        {"page writable by everyone",
         [](const Paths& p) {
             ledra::writeFileAtomically(p.page(), plantedPage, 0666);
             fs::permissions(p.page(), fs::perms(0666), fs::perm_options::replace);
             return Setup{{p.page()}};
         },
         [](const Paths& p) { return bundleMissing(p.page().parent_path()); }, "is writable by its group or by others"},
        {"page of another account",
         [](const Paths& p) {
             ledra::writeFileAtomically(p.page(), plantedPage, 0644);
             giveToOtherAccount(p.page());
             return Setup{{p.page()}};
         },
         [](const Paths& p) { return bundleMissing(p.page().parent_path()); }, "belongs to another account"},
        {"page linked to another account's file",
         [](const Paths& p) {
             fs::create_directories(p.other);
             ledra::writeFileAtomically(p.other / "template.html", plantedPage, 0644);
             fs::remove(p.page());
             fs::create_symlink(p.other / "template.html", p.page());
             return Setup{{p.other}};
         },
         [](const Paths& p) { return bundleMissing(p.page().parent_path()); }, "belongs to another account"},
        {"page that is a FIFO",
         [](const Paths& p) {
             fs::remove(p.page());
             EXPECT_EQ(::mkfifo(p.page().c_str(), 0644), 0);
             return Setup{{p.page()}};
         },
         [](const Paths& p) { return bundleMissing(p.page().parent_path()); }, "is neither a regular file nor a folder"},
        {"bundle font linked to another account's file",
         [](const Paths& p) {
             fs::create_directories(p.other);
             fs::copy_file(p.bundle() / "Fonts/DejaVuSans-Bold.ttf", p.other / "DejaVuSans.ttf");
             fs::remove(p.bundle() / "Fonts/DejaVuSans.ttf");
             fs::create_symlink(p.other / "DejaVuSans.ttf", p.bundle() / "Fonts/DejaVuSans.ttf");
             return Setup{{p.other}};
         },
         [](const Paths& p) { return bundleMissing(p.bundle() / "Fonts"); }, "belongs to another account"},
        {"screen font linked to another account's file",
         [](const Paths& p) {
             const fs::path fonts = p.prefix / "share/ledra-app/fonts";
             fs::create_directories(p.other);
             fs::copy_file(fonts / "Inter-Bold.otf", p.other / "Inter-Bold.otf");
             fs::remove(fonts / "Inter-Bold.otf");
             fs::create_symlink(p.other / "Inter-Bold.otf", fonts / "Inter-Bold.otf");
             return Setup{{p.other}};
         },
         nullptr, "not using the font folder"},
        {"LEDRA_FONT_DIR at another account's folder",
         [](const Paths& p) {
             // The fonts' own bytes, not links.
             const auto copied = ledra::testing::runShell("cp -rL " + shellQuoted((p.prefix / "share/ledra-app/fonts").string())
                                                          + " " + shellQuoted(p.other.string()));
             EXPECT_EQ(copied.status, 0) << copied.output;
             return Setup{{p.other}, {"LEDRA_FONT_DIR=" + p.other.string()}};
         },
         nullptr, "not using the font folder"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path folder = root / ("case-" + std::to_string(i));
        fs::create_directories(folder);
        const Paths paths{.prefix = folder / "prefix", .other = folder / "other"};
        copyTree(installed, paths.prefix);
        const Setup setup = c.setUp(paths);
        if (fs::exists(paths.other)) giveToOtherAccount(paths.other);
        const fs::path home = folder / "home";
        seedUser(home);
        addUnarchivedFinalInvoice(home);
        const fs::path database = home / "data/ledra/ledra.sqlite";
        std::vector<std::string> env = environment(home);
        env.insert(env.end(), setup.environment.begin(), setup.environment.end());

        const fs::path trace = folder / "openat.trace";
        const fs::path log = folder / "ledra.log";
        const std::string failure = c.failure ? c.failure(paths) : std::string();
        {
            Program ledra({"strace", "-f", "-qq", "-y", "-e", "trace=openat", "-o", trace.string(),
                           (paths.prefix / "bin/ledra").string()},
                          env, log);
            // The time bound: a program that blocks fails here and is killed below.
            const auto end = std::chrono::steady_clock::now() + 90s;
            bool done = false;
            while (!done && std::chrono::steady_clock::now() < end && ledra.isRunning()) {
                std::this_thread::sleep_for(250ms);
                done = failure.empty()
                           ? queryDatabase(database, "SELECT count(*) FROM final_documents") == "1"
                           : fileText(log).find(failure) != std::string::npos;
            }
            EXPECT_TRUE(done) << (failure.empty() ? "nothing archived" : "no failure: " + failure) << "\n"
                              << fileText(log);
            // It still answers: its window is there and it is running.
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(ledra.isRunning()) << fileText(log);
            EXPECT_FALSE(x.windows("^ledra$").empty()) << fileText(log);
            ledra.stop();
        }
        const std::string text = fileText(log);
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        const std::string opened = fileText(trace);
        ASSERT_NE(opened.find("openat("), std::string::npos) << "strace recorded nothing";
        for (const fs::path& never : setup.neverOpened)
            EXPECT_FALSE(traceOpens(opened, never)) << never << " was opened";

        // Nothing planted reaches the archive: only the cases that print archive, with the
        // built-in page.
        EXPECT_EQ(queryDatabase(database, "SELECT count(*) FROM final_documents"), failure.empty() ? "1" : "0");
        if (failure.empty()) {
            const fs::path pdf = folder / "archived.pdf";
            const auto written = ledra::testing::runShell(
                "sqlite3 " + shellQuoted(database.string())
                + " \"SELECT writefile('" + pdf.string() + "', pdf) FROM final_documents\"");
            ASSERT_EQ(written.status, 0) << written.output;
            const std::string printed = ledra::testing::runShell("pdftotext " + shellQuoted(pdf.string()) + " -").output;
            EXPECT_NE(printed.find("RE-2025-0001"), std::string::npos) << printed;
            EXPECT_NE(printed.find("Anna Muster"), std::string::npos) << printed;
            EXPECT_EQ(printed.find("GEPFLANZT"), std::string::npos) << printed;
        }
    }
}

// The real `ledra` of a copied installation whose built-in page is a FIFO: it starts,
// the start-up pass fails with the German text in the banner, the program keeps
// running and answering, and SIGTERM ends it with status 0.
TEST_F(ErrorsE2ETest, AFifoInTheBundleIsAFailureAndTheProgramEndsOnSIGTERM) {
    const fs::path prefix = root / "prefix";
    const auto install = ledra::testing::installBuildTree(prefix);
    ASSERT_EQ(install.status, 0) << install.output;
    const fs::path page = prefix / "share/ledra-app/ledra_Rendering.bundle/Templates/ledra-standard/template.html";
    fs::remove(page);
    ASSERT_EQ(::mkfifo(page.c_str(), 0644), 0);

    const fs::path home = root / "user";
    seedUser(home);
    addUnarchivedFinalInvoice(home);
    const fs::path log = root / "fifo.log";
    Program ledra({(prefix / "bin/ledra").string()}, environment(home), log);
    const std::string window = placeMainWindow();
    ASSERT_FALSE(window.empty()) << fileText(log);
    ASSERT_TRUE(waitForLog(log, bundleMissing(page.parent_path()), 90s)) << fileText(log);
    std::this_thread::sleep_for(3s);
    EXPECT_GT(pixelsOf(screenshot("FifoInTheBundle-banner"), bannerRed), 800);
    EXPECT_TRUE(ledra.isRunning()) << fileText(log);
    // It answers: "Vorlagen" opens and the program is still there.
    x.activate(window);
    x.clickIn(window, 78, 256);
    std::this_thread::sleep_for(3s);
    screenshot("FifoInTheBundle-templates");
    EXPECT_TRUE(ledra.isRunning()) << fileText(log);
    ASSERT_EQ(::kill(ledra.pid(), SIGTERM), 0);
    EXPECT_EQ(ledra.waitForExit(20s), 0) << fileText(log);
    EXPECT_EQ(queryDatabase(root / "user/data/ledra/ledra.sqlite", "SELECT count(*) FROM final_documents"), "0");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(page)));
}

// Started as root without the switch that turns Chromium's sandbox off, which the
// engine needs as root: the program starts, finalises a draft, says in the banner in
// German that it runs as root and which variable switches the sandbox off, keeps running
// (the template preview says the same) and never starts the engine. With the variable,
// the next start archives the invoice.
TEST_F(ErrorsE2ETest, AsRootWithoutTheSandboxSwitchPrintsFailWithTheVariableNamed) {
    if (::getuid() != 0 && ::geteuid() != 0) GTEST_SKIP() << "runs only as root";
    const fs::path home = root / "user";
    seedUser(home);
    writeSettings(home, "[General]\nstorage.autosave=false\n");
    const fs::path database = home / "data/ledra/ledra.sqlite";
    auto withoutSwitch = environment(home);
    std::erase(withoutSwitch, std::string("QTWEBENGINE_DISABLE_SANDBOX=1"));
    const std::string expected = "Rechnung festgeschrieben, aber Rendern/Archivieren fehlgeschlagen: Ledra läuft als "
                                 "root und erzeugt deshalb keine PDFs";
    const fs::path log = root / "as-root.log";
    {
        Program ledra({"env", "-u", "QTWEBENGINE_DISABLE_SANDBOX", LEDRA_EXECUTABLE}, withoutSwitch, log);
        const std::string window = placeMainWindow();
        ASSERT_FALSE(window.empty()) << fileText(log);
        finaliseTheDraftAndSeeItFail(ledra, window, log, expected, "AsRoot");
        if (HasFatalFailure()) return;
        // No engine process was started.
        EXPECT_NE(ledra::testing::runShell("pgrep -f QtWebEngineProcess -P " + std::to_string(ledra.pid())).status,
                  0);
        ledra.stop();
    }
    const std::string text = fileText(log);
    EXPECT_NE(text.find("QTWEBENGINE_DISABLE_SANDBOX=1 abschalten"), std::string::npos) << text;
    EXPECT_EQ(text.find("Running as root without --no-sandbox"), std::string::npos) << text;
    EXPECT_EQ(queryDatabase(database, "SELECT count(*) FROM invoice WHERE state = 'final' AND number IS NOT NULL"),
              "1");
    EXPECT_EQ(queryDatabase(database, "SELECT count(*) FROM final_documents"), "0");

    // With the variable, the start-up pass archives the final invoice.
    const fs::path restartLog = root / "with-switch.log";
    Program ledra({LEDRA_EXECUTABLE}, environment(home), restartLog);
    ASSERT_FALSE(placeMainWindow().empty()) << fileText(restartLog);
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end && queryDatabase(database, "SELECT count(*) FROM final_documents") != "1")
        std::this_thread::sleep_for(500ms);
    EXPECT_EQ(queryDatabase(database, "SELECT count(*) FROM final_documents"), "1") << fileText(restartLog);
    EXPECT_TRUE(ledra.isRunning());
    EXPECT_EQ(fileText(restartLog).find("als root"), std::string::npos) << fileText(restartLog);
}
