// The program as a user meets it, on an X server of its own (Xvfb): scripts/run, a
// second start with a link, the installed prefix and the Debian package.
#include "InstalledCopy.h"
#include "Support/ProcessSupport.h"
#include "Support/XSession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ledra::testing::fileText;
using ledra::testing::Program;
using ledra::testing::runShell;
using ledra::testing::shellQuoted;
using ledra::testing::XSession;
using namespace std::chrono_literals;

namespace {

// The number of top-level windows titled exactly "ledra" on the display.
int ledraWindows(const std::string& display) {
    const auto result = runShell("DISPLAY=" + display + " xwininfo -root -tree");
    const std::regex title("\"ledra\": \\(");
    return int(
        std::distance(std::sregex_iterator(result.output.begin(), result.output.end(), title), std::sregex_iterator()));
}

bool waitForWindow(const std::string& display, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ledraWindows(display) > 0) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

class ProgramE2ETest : public ::testing::Test {
protected:
    fs::path root = [] {
        char pattern[] = "/tmp/ledra-e2e-XXXXXX";
        return fs::path(::mkdtemp(pattern));
    }();
    XSession xvfb;

    void SetUp() override { ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start"; }
    void TearDown() override { fs::remove_all(root); }

    // A fresh user: data, settings, runtime folder and suite container of its own.
    std::vector<std::string> environment(const std::string& user) const {
        const fs::path home = root / user;
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        return {"DISPLAY=" + xvfb.display(),
                "QT_QPA_PLATFORM=xcb",
                "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                "SARVO_CONTAINER=" + (home / "container").string(),
                "CMAKE_BUILD_PARALLEL_LEVEL=3"};
    }

    static std::string envPrefix(const std::vector<std::string>& environment) {
        std::string prefix = "env";
        for (const auto& assignment : environment)
            prefix += " " + shellQuoted(assignment);
        return prefix + " ";
    }
};

TEST_F(ProgramE2ETest, ScriptsRunStartsTheWindowAndASecondStartHandsOverItsLink) {
    const fs::path release = fs::path(LEDRA_SOURCE_DIR) / "build/release";
    if (!fs::exists(release / "CMakeCache.txt"))
        GTEST_SKIP() << "build/release is not configured (scripts/test builds it before the tests)";
    const auto env = environment("run");
    Program first({fs::path(LEDRA_SOURCE_DIR) / "scripts/run"}, env, root / "run.log");
    ASSERT_TRUE(waitForWindow(xvfb.display(), 280s)) << fileText(root / "run.log");
    // Qt's X11 windows of the program (the main window and its group leader) carry its title.
    std::this_thread::sleep_for(1s);
    const int windows = ledraWindows(xvfb.display());

    const auto second =
        runShell(envPrefix(env) + shellQuoted((release / "bin/ledra").string()) + " 'ledra://invoice?id=abc'");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(first.isRunning());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ledraWindows(xvfb.display()), windows) << "the second start opens no window of its own";
}

// On a built tree scripts/run goes straight to the program: it does not configure the
// build folder again (CMake writes CMakeFiles/cmake.check_cache on every configure), and
// `--version` is answered.
TEST_F(ProgramE2ETest, ScriptsRunOnABuiltTreeDoesNotConfigureAgain) {
    const fs::path release = fs::path(LEDRA_SOURCE_DIR) / "build/release";
    if (!fs::exists(release / "CMakeCache.txt"))
        GTEST_SKIP() << "build/release is not configured (scripts/test builds it before the tests)";
    const std::string run = shellQuoted((fs::path(LEDRA_SOURCE_DIR) / "scripts/run").string());
    const auto first = runShell("env -u DISPLAY " + run + " --version");
    ASSERT_EQ(first.status, 0) << first.output;
    const fs::path configured = release / "CMakeFiles/cmake.check_cache";
    const auto configureTime = fs::last_write_time(configured);
    const auto second = runShell("env -u DISPLAY " + run + " --version");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("ledra " LEDRA_VERSION "\n"), std::string::npos) << second.output;
    EXPECT_EQ(fs::last_write_time(configured), configureTime) << "scripts/run configured again";
}

TEST_F(ProgramE2ETest, TheInstalledPrefixHoldsEverythingAndItsLedraStarts) {
    const fs::path prefix = root / "prefix";
    const auto install = ledra::testing::installBuildTree(prefix);
    ASSERT_EQ(install.status, 0) << install.output;
    for (const char* file :
         {"bin/ledra", "bin/ledra-mcp", "lib/ledra/modules/ledra-webengine.so", "share/applications/ledra.desktop",
          "share/icons/hicolor/scalable/apps/ledra.svg", "share/man/man1/ledra.1.gz", "share/man/man1/ledra-mcp.1.gz",
          "share/doc/ledra/copyright", "share/ledra-app/ledra_Rendering.bundle/Templates/ledra-standard/template.html"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    // The fonts are links to Debian's font files, which the programs read through them.
    for (const char* font :
         {"share/ledra-app/fonts/Inter-Regular.otf", "share/ledra-app/ledra_Rendering.bundle/Fonts/DejaVuSans.ttf",
          "share/ledra-app/ledra_Rendering.bundle/Fonts/NotoColorEmoji.ttf"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / font)) << font;
        EXPECT_GT(fs::file_size(prefix / font), 100000u) << font;
    }
    // Under the prefix ~/.local, share/ledra is the user's data folder with the invoices.
    EXPECT_FALSE(fs::exists(prefix / "share/ledra")) << "nothing is installed into the data folder";

    const fs::path desktopEntry = prefix / "share/applications/ledra.desktop";
    const auto validate = runShell("desktop-file-validate " + shellQuoted(desktopEntry.string()));
    EXPECT_EQ(validate.status, 0) << validate.output;
    const std::string entry = fileText(desktopEntry);
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/ledra;"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=" + (prefix / "bin/ledra").string() + " %u\n"), std::string::npos)
        << "a prefix off PATH still opens links:\n"
        << entry;

    // The program's temporary folder shows when the template preview has made its page.
    auto installedEnvironment = environment("installed");
    const fs::path temporary = root / "installed-tmp";
    fs::create_directories(temporary);
    installedEnvironment.push_back("TMPDIR=" + temporary.string());
    if (::geteuid() == 0) installedEnvironment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    Program ledra({(prefix / "bin/ledra").string()}, installedEnvironment, root / "installed.log");
    EXPECT_TRUE(waitForWindow(xvfb.display(), 60s)) << fileText(root / "installed.log");
    // "Vorlagen" loads the Qt WebEngine module from lib/ledra/modules and shows the template's page.
    const auto previewFolder = [&] {
        std::error_code error;
        for (const auto& made : fs::directory_iterator(temporary, error))
            if (made.path().filename().string().starts_with("ledra-preview-")) return true;
        return false;
    };
    ASSERT_TRUE(xvfb.waitForWindow("^ledra$", 60s)) << "the main window is not shown";
    const auto ids = xvfb.windows("^ledra$");
    ASSERT_FALSE(ids.empty());
    xvfb.activate(ids.front());
    for (int i = 0; i < 300 && !previewFolder() && ledra.isRunning(); ++i) {
        // Under load the window may not take the first click yet: clicked again every 5 s.
        if (i % 50 == 0) xvfb.clickIn(ids.front(), 78, 256);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(previewFolder()) << fileText(root / "installed.log");
    EXPECT_TRUE(ledra.isRunning()) << fileText(root / "installed.log");
    ledra.stop();
    const std::string log = fileText(root / "installed.log");
    EXPECT_EQ(log.find("fonts were not found"), std::string::npos) << "the installed program finds its fonts";
    EXPECT_EQ(log.find("unable to find bundle"), std::string::npos) << "and its templates";
    EXPECT_EQ(log.find("Qt WebEngine module"), std::string::npos) << "and its Qt WebEngine module";

    const auto help = runShell("env -u DISPLAY " + shellQuoted((prefix / "bin/ledra").string()) + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    // The manual page gives each variable its own entry.
    const auto manual = runShell("zcat " + shellQuoted((prefix / "share/man/man1/ledra.1.gz").string()));
    for (const char* manualEntry : {".TP\nQTWEBENGINE_DISABLE_SANDBOX\nset to 1", ".TP\nXDG_RUNTIME_DIR\n", ".TP\nDISPLAY\n"})
        EXPECT_NE(manual.output.find(manualEntry), std::string::npos) << manualEntry << "\n" << manual.output;
    EXPECT_NE(manual.output.find("only while the invoice list is shown"), std::string::npos);
}

// "<pid> <start time> <pid namespace> <boot id>": the owner record the program writes
// into its page folders, here for any pid of this machine's current boot.
std::string ownerRecord(pid_t pid, const std::string& startTime) {
    std::error_code error;
    const std::string pidSpace = fs::read_symlink("/proc/self/ns/pid", error).string();
    const std::string boot = fileText("/proc/sys/kernel/random/boot_id");
    return std::to_string(pid) + " " + startTime + " " + pidSpace + " " + boot.substr(0, boot.find('\n')) + "\n";
}

// The start time (field 22 of /proc/<pid>/stat) of a running process.
std::string startTimeOf(pid_t pid) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {}
    return field;
}

// A run killed with SIGKILL leaves its preview's fonts (20 MB) and pages in the
// temporary directory; the next start removes them and every other page folder of this
// user whose process is gone, and keeps a live process's folders and another account's.
// A template font whose package is missing is reported at that start.
TEST_F(ProgramE2ETest, AKilledRunLeavesNothingForTheNextStartAndAnUnreadableFontIsReported) {
    const fs::path prefix = root / "prefix";
    const auto install = ledra::testing::installBuildTree(prefix);
    ASSERT_EQ(install.status, 0) << install.output;
    auto env = environment("killed");
    const fs::path temporary = root / "killed-tmp";
    fs::create_directories(temporary);
    env.push_back("TMPDIR=" + temporary.string());
    if (::geteuid() == 0) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    const auto folders = [&](const std::string& prefixOfName) {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(temporary, error))
            if (entry.path().filename().string().starts_with(prefixOfName)) found.push_back(entry.path());
        return found;
    };

    std::vector<fs::path> leftovers;
    {
        Program ledra({(prefix / "bin/ledra").string()}, env, root / "killed.log");
        ASSERT_TRUE(xvfb.waitForWindow("^ledra$", 60s)) << fileText(root / "killed.log");
        const auto ids = xvfb.windows("^ledra$");
        ASSERT_FALSE(ids.empty());
        xvfb.activate(ids.front());
        // "Vorlagen" shows the template's page, with the preview's fonts beside it. (A
        // folder killed before its owner record is written goes only once a minute old.)
        const auto recorded = [&] {
            for (const fs::path& folder : folders("ledra-preview-fonts-"))
                if (fs::exists(folder / "owner")) return true;
            return false;
        };
        for (int i = 0; i < 300 && !recorded() && ledra.isRunning(); ++i) {
            if (i % 50 == 0) xvfb.clickIn(ids.front(), 78, 256);
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(recorded()) << fileText(root / "killed.log");
        ASSERT_EQ(::kill(-ledra.pid(), SIGKILL), 0);
        ASSERT_TRUE(ledra.waitForExit(30s).has_value());
        // Those with a record; one made in the last moment may have none yet.
        for (const fs::path& folder : folders("ledra-preview-"))
            if (fs::exists(folder / "owner")) leftovers.push_back(folder);
    }
    for (const fs::path& folder : leftovers)
        EXPECT_TRUE(fs::exists(folder)) << folder << " (nothing is cleaned up after a kill)";

    // Folders of every kind: of a process that is gone, of this live test process, and
    // (as root) of another account.
    const std::string dead = ownerRecord(999999999, "1");
    const std::string live = ownerRecord(::getpid(), startTimeOf(::getpid()));
    std::vector<fs::path> removed = leftovers, kept;
    int n = 0;
    for (const char* kind : {"ledra-render-", "ledra-print-fonts-", "ledra-preview-", "ledra-preview-fonts-"}) {
        const auto plant = [&](const std::string& record) {
            const fs::path folder = temporary / (kind + std::string("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F") + "0123456789ABCDEF"[n++]);
            fs::create_directory(folder);
            std::ofstream(folder / "owner") << record;
            std::ofstream(folder / "index.html") << "<p>Rechnung</p>";
            return folder;
        };
        removed.push_back(plant(dead));
        kept.push_back(plant(live));
        if (::geteuid() == 0) {
            const fs::path foreign = plant(dead);
            for (const fs::path& path : {foreign, foreign / "owner", foreign / "index.html"})
                ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
            kept.push_back(foreign);
        }
    }

    // The package of one template font is missing: its link dangles.
    const fs::path oblique = prefix / "share/ledra-app/ledra_Rendering.bundle/Fonts/DejaVuSans-Oblique.ttf";
    fs::remove(oblique);
    fs::create_symlink("/usr/share/fonts/truetype/not-installed/DejaVuSans-Oblique.ttf", oblique);

    Program next({(prefix / "bin/ledra").string()}, env, root / "next.log");
    ASSERT_TRUE(xvfb.waitForWindow("^ledra$", 60s)) << fileText(root / "next.log");
    for (int i = 0; i < 100 && fs::exists(removed.front()); ++i)
        std::this_thread::sleep_for(100ms);
    for (const fs::path& folder : removed)
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
    for (const fs::path& folder : kept)
        EXPECT_TRUE(fs::exists(folder / "index.html")) << folder;
    EXPECT_TRUE(next.isRunning());
    next.stop();
    const std::string log = fileText(root / "next.log");
    EXPECT_NE(log.find("ledra: the bundled template fonts were not found or cannot be read: DejaVuSans-Oblique.ttf"),
              std::string::npos)
        << log;
}

// The program starts without loading Qt WebEngine's libraries, the slowest part of a
// start: it does not link them (nor Qt Quick, which they bring), and loads the engine's
// module only when a page is first needed.
TEST(ProgramLinks, NeitherQtWebEngineNorQtQuick) {
    const auto needed = runShell("readelf -d " + shellQuoted(std::string(LEDRA_BINARY_DIR) + "/bin/ledra"));
    ASSERT_EQ(needed.status, 0) << needed.output;
    ASSERT_NE(needed.output.find("libQt6Widgets"), std::string::npos) << needed.output;
    for (const char* library : {"libQt6WebEngine", "libQt6Quick", "libQt6Qml"})
        EXPECT_EQ(needed.output.find(library), std::string::npos) << library << " in\n" << needed.output;
    const auto module =
        runShell("readelf -d " + shellQuoted(std::string(LEDRA_BINARY_DIR) + "/lib/ledra/modules/ledra-webengine.so"));
    EXPECT_NE(module.output.find("libQt6WebEngineWidgets"), std::string::npos) << module.output;
}

// Installs the package on this machine for real (dpkg -i), starts /usr/bin/ledra and
// removes the package again (dpkg -r), whatever happened in between.
TEST_F(ProgramE2ETest, TheDebianPackageInstallsAndItsLedraStarts) {
    const auto pack =
        runShell("cpack -G DEB --config " + shellQuoted(std::string(LEDRA_BINARY_DIR) + "/CPackConfig.cmake") + " -B "
                 + shellQuoted((root / "deb").string()));
    ASSERT_EQ(pack.status, 0) << pack.output;
    std::optional<fs::path> deb;
    for (const auto& entry : fs::directory_iterator(root / "deb"))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_TRUE(deb) << pack.output;

    const auto depends = runShell("dpkg-deb -f " + shellQuoted(deb->string()) + " Depends");
    for (const char* package : {"libqt6widgets6", "libqt6webenginecore6", "libsqlite3-0", "libcurl4", "libicu72",
                                "qt6-qpa-plugins", "libqt6webenginecore6-bin", "qt6-translations-l10n", "fonts-inter",
                                "fonts-dejavu-core", "fonts-droid-fallback", "fonts-nanum", "fonts-noto-color-emoji"})
        EXPECT_NE(depends.output.find(package), std::string::npos) << package << " in " << depends.output;
    const auto contents = runShell("dpkg-deb -c " + shellQuoted(deb->string()));
    for (const char* file :
         {"./usr/bin/ledra", "./usr/bin/ledra-mcp", "./usr/share/applications/ledra.desktop",
          "./usr/share/icons/hicolor/scalable/apps/ledra.svg", "./usr/share/ledra-app/fonts/",
          "./usr/share/doc/ledra/copyright", "./usr/share/doc/ledra/changelog.gz", "./usr/share/man/man1/ledra.1.gz",
          "./usr/share/man/man1/ledra-mcp.1.gz", "./usr/lib/ledra/modules/ledra-webengine.so"})
        EXPECT_NE(contents.output.find(file), std::string::npos) << file;
    EXPECT_EQ(contents.output.find("./usr/share/ledra/"), std::string::npos);
    // Every link of the package points to a file of a package that it depends on, and
    // that its copyright file names: no link dangles on a machine that installed it.
    std::vector<std::string> dependedOn;
    {
        std::istringstream fields(depends.output);
        std::string field;
        while (std::getline(fields, field, ',')) {
            const auto start = field.find_first_not_of(" \n");
            if (start == std::string::npos) continue;
            dependedOn.push_back(field.substr(start, field.find_first_of(" (|\n", start) - start));
        }
    }
    const std::string copyright =
        runShell("dpkg-deb --fsys-tarfile " + shellQuoted(deb->string()) + " | tar -xO ./usr/share/doc/ledra/copyright")
            .output;
    int links = 0;
    std::istringstream lines(contents.output);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        const auto path = line.find(" ./");
        if (arrow == std::string::npos || path == std::string::npos || path > arrow) continue;
        ++links;
        const fs::path link = line.substr(path + 2, arrow - path - 2);
        const fs::path target = (link.parent_path() / line.substr(arrow + 4)).lexically_normal();
        const auto owner = runShell("dpkg -S " + shellQuoted(target.string()));
        ASSERT_EQ(owner.status, 0) << link << " -> " << target << ": " << owner.output;
        const std::string package = owner.output.substr(0, owner.output.find(':'));
        EXPECT_NE(std::find(dependedOn.begin(), dependedOn.end(), package), dependedOn.end())
            << link << " -> " << target << " belongs to " << package << ", not in Depends: " << depends.output;
        EXPECT_NE(copyright.find("(" + package + ","), std::string::npos)
            << package << " is not named in the copyright file:\n" << copyright;
    }
    EXPECT_GE(links, 14) << contents.output; // the program's and the templates' fonts
    // Debian's own check of the package finds no error.
    if (runShell("command -v lintian").status == 0) {
        const auto lintian = runShell("lintian --fail-on error " + shellQuoted(deb->string()));
        EXPECT_EQ(lintian.status, 0) << lintian.output;
    }

    if (::geteuid() != 0) GTEST_SKIP() << "installing the package needs root";
    if (runShell("dpkg-query -W -f='${Status}' ledra").output.find("installed") != std::string::npos)
        GTEST_SKIP() << "a ledra package is installed on this machine already; left alone";
    struct Removal {
        ~Removal() { runShell("dpkg -r ledra"); }
    } removal;
    const auto installed = runShell("dpkg -i " + shellQuoted(deb->string()));
    ASSERT_EQ(installed.status, 0) << installed.output;
    Program ledra({"/usr/bin/ledra"}, environment("package"), root / "package.log");
    EXPECT_TRUE(waitForWindow(xvfb.display(), 60s)) << fileText(root / "package.log");
    ledra.stop();
    EXPECT_EQ(fileText(root / "package.log").find("fonts were not found"), std::string::npos);
}

} // namespace
