// What the renderer's page may load, and the renderer's error texts.
#include "Rendering/RenderRequests.h"

#include "Rendering/PDFRenderError.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

// For the folder /tmp/ledra-render-ABC, this table pins which URLs pass. File URLs inside the
// folder pass, as does the folder itself, and so do data and blob URLs whatever the case of the
// scheme. A folder that merely shares the prefix (ABCD) fails, as do escapes through "..", a host
// such as "server", and every other scheme.
TEST(RenderRequests, OnlyTheRenderFolderDataAndBlobAreAllowed) {
    const QString folder = QStringLiteral("/tmp/ledra-render-ABC");
    struct Case {
        const char* url;
        bool allowed;
    };
    // Worked example: "sub/../styles.css" still resolves inside the folder and passes, while
    // "../ledra-render-XYZ/index.html" resolves to a sibling folder and is refused.
    const Case cases[] = {
        {"file:///tmp/ledra-render-ABC/index.html", true},
        {"file:///tmp/ledra-render-ABC/Fonts/Inter-Regular.ttf", true},
        {"file:///tmp/ledra-render-ABC/sub/../styles.css", true},
        {"file:///tmp/ledra-render-ABC", true},
        {"data:image/png;base64,AAAA", true},
        {"DATA:text/plain,x", true},
        {"blob:file:///1b2f7e0c-0000-4000-8000-000000000000", true},
        {"file:///etc/passwd", false},
        {"file:///tmp/ledra-render-ABC/../ledra-render-XYZ/index.html", false},
        {"file:///tmp/ledra-render-ABC/../../etc/passwd", false},
        {"file:///tmp/ledra-render-ABCD/index.html", false},
        {"file:///tmp/", false},
        {"file://server/tmp/ledra-render-ABC/index.html", false},
        {"http://127.0.0.1/logo.png", false},
        {"https://example.com/font.woff2", false},
        {"ftp://example.com/x", false},
        {"qrc:/x", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        // The URL is streamed into the failure message so that a failing row names itself.
        EXPECT_EQ(isAllowedRenderRequest(QUrl(QString::fromUtf8(c.url)), folder), c.allowed) << c.url;
    }
}

// With an empty folder no file URL passes, not even one under the usual render folder, while data
// URLs still do.
TEST(RenderRequests, WithoutARenderFolderNoFileIsAllowed) {
    EXPECT_FALSE(isAllowedRenderRequest(QUrl(QStringLiteral("file:///tmp/ledra-render-ABC/index.html")), QString()));
    EXPECT_FALSE(isAllowedRenderRequest(QUrl(QStringLiteral("file:///index.html")), QString()));
    EXPECT_TRUE(isAllowedRenderRequest(QUrl(QStringLiteral("data:,x")), QString()));
}

TEST(PDFRenderErrorTexts, EachCaseHasItsGermanDescription) {
    EXPECT_EQ(PDFRenderError::loadFailed("net::ERR_FILE_NOT_FOUND").description(),
              "HTML konnte nicht in das WKWebView geladen werden: net::ERR_FILE_NOT_FOUND.");
    // loadFailed puts its message into the description and hands it back unchanged from message().
    EXPECT_EQ(PDFRenderError::loadFailed("x").message(), "x");
    EXPECT_EQ(PDFRenderError::readinessTimeout().description(),
              "Zeitüberschreitung beim Warten auf Schriften/Bilder (document.fonts.ready / image.decode()).");
    EXPECT_EQ(PDFRenderError::printFailed().description(), "Die Druckoperation (NSPrintOperation) ist fehlgeschlagen.");
    EXPECT_EQ(PDFRenderError::watchdogTimeout().description(),
              "Watchdog-Zeitüberschreitung: Das PDF wurde nicht innerhalb des Zeitlimits erzeugt.");
    EXPECT_EQ(PDFRenderError::watchdogTimeout().kind(), PDFRenderError::Kind::watchdogTimeout);
}

} // namespace
} // namespace ledra
