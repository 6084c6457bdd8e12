// The template editor in the program as a user meets it, on an X server of its own
// (Xvfb with openbox, without hardware OpenGL): a fresh user opens "Vorlagen",
// duplicates the built-in template and switches the file tabs; the live preview shows
// the page at the narrowest and at a wide window.
#include "Support/ProcessSupport.h"
#include "Support/XSession.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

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

using WindowArea = XSession::WindowArea;

// Pixels of the invoice's text and rules in a screen region: dark enough to be ink,
// which neither the column's background nor an empty page has.
int inkPixels(const fs::path& png, int left, int top, int right, int bottom) {
    const QImage image(QString::fromStdString(png.string()));
    int count = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.red() < 110 && pixel.green() < 130 && pixel.blue() < 150) ++count;
        }
    }
    return count;
}

// Pixels near a colour (anti-aliased text keeps its colour at the glyphs' cores).
int pixelsNear(const fs::path& png, const QColor& colour, int left, int top, int right, int bottom, int tolerance = 40) {
    const QImage image(QString::fromStdString(png.string()));
    int count = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                    + std::abs(pixel.blue() - colour.blue())
                <= tolerance)
                ++count;
        }
    }
    return count;
}

// The code editor's colours (sRGB of the brand palette).
const QColor amber(0xA8, 0x7E, 0x1C), red(0xD9, 0x42, 0x1F), muted(0x5F, 0x72, 0x68);
// The ground of the editor's error banner.
const QColor bannerGround(0xED, 0xE0, 0xD4);

// Positions in the main window's client area, as the window lays them out from its
// top-left corner (the sidebar, the template editor's toolbar and tabs stay there at
// every width).
constexpr int sidebarTemplatesX = 78, sidebarTemplatesY = 256;
constexpr int toolbarDuplicateX = 345, toolbarDuplicateY = 39;
constexpr int pickerX = 56 + 12 + 90;
// The code editor under the tabs, in the editor column.
constexpr int editorLeft = 56, editorRight = 56 + 320, editorTop = 100;
constexpr int htmlTabX = 115, cssTabX = 223, tabY = 75;
// The preview column: right of the collapsed sidebar (56), the editor column (320) and
// its divider; left of the properties column (240) and its divider; under the toolbar.
constexpr int previewLeft = 56 + 320 + 1, previewRightInset = 240 + 1, previewTop = 62;

class TemplateEditorE2ETest : public ::testing::Test {
protected:
    fs::path root = [] {
        char pattern[] = "/tmp/ledra-editor-e2e-XXXXXX";
        return fs::path(::mkdtemp(pattern));
    }();
    fs::path shots = fs::path(LEDRA_BINARY_DIR) / "screenshots";

    void SetUp() override { fs::create_directories(shots); }
    void TearDown() override { fs::remove_all(root); }

    // The program for a fresh user on the session, as a desktop starts it: no WebEngine
    // flags of the test environment reach it.
    std::unique_ptr<Program> startLedra(const XSession& session, const std::string& user) {
        std::vector<std::string> environment = session.userEnvironment(root / user);
        environment.push_back("QTWEBENGINE_CHROMIUM_FLAGS=");
        if (::geteuid() == 0) environment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        return std::make_unique<Program>(std::vector<std::string>{LEDRA_EXECUTABLE}, environment,
                                         root / (user + ".log"));
    }

    // Opens "Vorlagen" in the window that fills the screen; the window's id and area.
    std::pair<std::string, WindowArea> openTemplates(const XSession& session, const std::string& user) {
        EXPECT_TRUE(session.waitForWindow("^ledra$", 60s)) << fileText(root / (user + ".log"));
        const auto ids = session.windows("^ledra$");
        if (ids.empty()) return {};
        const std::string id = ids.front();
        session.run("xdotool windowmove --sync " + id + " 0 0");
        session.run("xdotool windowsize --sync " + id + " 100% 100%");
        session.activate(id);
        std::this_thread::sleep_for(500ms);
        auto area = session.windowArea(id);
        EXPECT_TRUE(area.has_value());
        if (!area) return {};
        session.click(area->x + sidebarTemplatesX, area->y + sidebarTemplatesY);
        // The sidebar folds away before the toolbar's controls reach their places.
        std::this_thread::sleep_for(3s);
        // The screen asks for a wider window; the area is read again.
        area = session.windowArea(id);
        return {id, area.value_or(WindowArea{})};
    }
};

TEST_F(TemplateEditorE2ETest, SwitchingTheTabsOfACopyFiveTimesLeavesBothFilesUnchanged) {
    XSession session(XSession::Options{.width = 1280, .height = 800});
    ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
    auto ledra = startLedra(session, "tabs");
    const auto [id, area] = openTemplates(session, "tabs");
    ASSERT_FALSE(id.empty());

    const fs::path templates = root / "tabs" / "data" / "ledra" / "Templates";
    // Under load the toolbar may not take the first click yet: clicked again every 5 s.
    std::optional<fs::path> copy;
    for (int i = 0; i < 300 && !copy; ++i) {
        if (i % 50 == 0) session.click(area.x + toolbarDuplicateX, area.y + toolbarDuplicateY);
        std::this_thread::sleep_for(100ms);
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(templates, error))
            if (entry.is_directory() && fs::exists(entry.path() / "styles.css")) copy = entry.path();
    }
    if (!copy) session.screenshot(shots / "TemplateEditor-e2e-NoCopy.png");
    ASSERT_TRUE(copy) << "no copy in " << templates;
    // Loading the copy renders and may save once; after that the files stay as copied.
    std::this_thread::sleep_for(2s);
    const std::string html = fileText(*copy / "template.html");
    const std::string css = fileText(*copy / "styles.css");
    ASSERT_FALSE(html.empty());
    ASSERT_FALSE(css.empty());

    for (int i = 0; i < 5; ++i) {
        session.click(area.x + (i % 2 == 0 ? cssTabX : htmlTabX), area.y + tabY);
        // More than the editor's quiet time before it renders and saves.
        std::this_thread::sleep_for(800ms);
    }
    std::this_thread::sleep_for(1500ms);
    const fs::path tabsShot = shots / "TemplateEditor-e2e-Tabs.png";
    EXPECT_TRUE(session.screenshot(tabsShot));
    // styles.css after the switch, in its own colours: property names amber and comments
    // muted, not all in the red of a quoted value.
    const int bottom = area.y + area.height;
    EXPECT_GT(pixelsNear(tabsShot, amber, area.x + editorLeft, area.y + editorTop, area.x + editorRight, bottom), 40);
    EXPECT_GT(pixelsNear(tabsShot, muted, area.x + editorLeft, area.y + editorTop, area.x + editorRight, bottom), 40);
    EXPECT_TRUE(fileText(*copy / "template.html") == html) << "template.html was changed by switching tabs";
    EXPECT_TRUE(fileText(*copy / "styles.css") == css) << "styles.css was changed by switching tabs";
    EXPECT_TRUE(ledra->isRunning());
}

// A template the library refuses (a manifest with 5,001 variables) shows its German
// reason in the editor, in red where the preview would be; "Duplizieren" makes nothing.
TEST_F(TemplateEditorE2ETest, ChoosingARefusedTemplateShowsWhyInTheEditor) {
    const fs::path broken = root / "refused" / "data" / "ledra" / "Templates" / "kaputt";
    fs::create_directories(broken);
    std::ofstream(broken / "template.html") << "<p>x</p>";
    std::ofstream(broken / "styles.css") << "p {}";
    {
        std::ofstream manifest(broken / "manifest.json");
        manifest << R"({"name": "Kaputt", "version": "1", "engine": 1, "variables": [)";
        for (int i = 0; i < 5001; ++i)
            manifest << (i > 0 ? "," : "") << R"({"key": "v)" << i << R"(", "type": "text", "label": "V"})";
        manifest << "]}";
    }
    XSession session(XSession::Options{.width = 1280, .height = 800});
    ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
    auto ledra = startLedra(session, "refused");
    const auto [id, area] = openTemplates(session, "refused");
    ASSERT_FALSE(id.empty());
    const int left = area.x + previewLeft, top = area.y + previewTop;
    const int right = area.x + area.width - previewRightInset, bottom = area.y + area.height;
    // The built-in template first; "kaputt" is the picker's second row.
    const fs::path png = shots / "TemplateEditor-e2e-Refused.png";
    // The refusal is a banner across the top of the preview column: its tinted ground
    // and its red text.
    const auto bannerShown = [&] {
        return pixelsNear(png, bannerGround, left, top, right, top + 70, 12) > 5000
            && pixelsNear(png, red, left, top, right, top + 70, 60) >= 200;
    };
    // Under load the sidebar folds away late: the picker is clicked only once its white
    // box (above its text) stands where the toolbar puts it.
    const QColor white(0xFF, 0xFF, 0xFF);
    const auto pickerInPlace = [&] {
        return session.screenshot(png)
            && pixelsNear(png, white, area.x + pickerX - 20, area.y + toolbarDuplicateY - 8, area.x + pickerX + 20,
                          area.y + toolbarDuplicateY - 6, 6)
                   >= 70;
    };
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        for (int i = 0; i < 120 && !pickerInPlace(); ++i)
            std::this_thread::sleep_for(250ms);
        session.click(area.x + pickerX, area.y + toolbarDuplicateY);
        std::this_thread::sleep_for(700ms);
        session.key("Down Return");
        for (int i = 0; i < 20 && !shown; ++i) {
            std::this_thread::sleep_for(250ms);
            ASSERT_TRUE(session.screenshot(png));
            shown = bannerShown();
        }
        // A click that missed the picker left the keys to the sidebar, which opened the
        // settings: they are closed and the picker is tried again.
        for (const auto& settings : session.windows("^Einstellungen$")) {
            session.activate(settings);
            session.key("alt+F4");
        }
    }
    EXPECT_TRUE(shown) << "no refusal shown in the preview column; log:\n" << fileText(root / "refused.log");
    // No page of the built-in template stays beside the message.
    EXPECT_LT(inkPixels(png, left, top + 120, right, bottom), 200);

    session.click(area.x + toolbarDuplicateX, area.y + toolbarDuplicateY);
    std::this_thread::sleep_for(1500ms);
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(broken.parent_path()))
        folders.push_back(entry.path().filename().string());
    EXPECT_EQ(folders, std::vector<std::string>{"kaputt"});
    EXPECT_TRUE(ledra->isRunning());
}

// Xvfb offers no hardware OpenGL; the program draws its web views in software there,
// so the page shows in the preview column, scaled to its width.
TEST_F(TemplateEditorE2ETest, ThePreviewShowsThePageWithoutOpenGLAtTheNarrowestAndAWideWindow) {
    for (const int width : {1100, 1600}) {
        XSession session(XSession::Options{.width = width, .height = 860});
        ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
        const std::string user = "preview-" + std::to_string(width);
        auto ledra = startLedra(session, user);
        const auto [id, area] = openTemplates(session, user);
        ASSERT_FALSE(id.empty());
        const fs::path png = shots / ("TemplateEditor-e2e-" + std::to_string(width) + ".png");
        int ink = 0;
        for (int i = 0; i < 60 && ink < 2000; ++i) {
            std::this_thread::sleep_for(500ms);
            ASSERT_TRUE(session.screenshot(png));
            ink = inkPixels(png, area.x + previewLeft, area.y + previewTop, area.x + area.width - previewRightInset,
                            area.y + area.height);
        }
        EXPECT_GE(ink, 2000) << "the preview column shows no page at " << width << " px; log:\n"
                             << fileText(root / (user + ".log"));
        EXPECT_TRUE(ledra->isRunning());
    }
}

} // namespace
