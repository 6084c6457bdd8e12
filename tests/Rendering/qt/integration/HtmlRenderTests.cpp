// Renders of ready HTML through Qt WebEngine: page size, pages, readiness,
// watchdog, the order of renders and what a page may read.
#include "RenderSupport.h"

#include "Rendering/PDFRenderer.h"

#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace ledra {
namespace {

using namespace std::chrono_literals;
using testing::PdfFile;
using testing::ScopedTemporaryRoot;

const std::string invoiceCss = "body { font-family: 'DejaVu Sans', sans-serif; margin: 0; padding: 20mm; }"
                               " td { padding: 2px 6px; }";

std::string page(const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"styles.css\">"
           "</head><body>"
           + body + "</body></html>";
}

PDFRenderError expectRenderError(QCoro::Task<QByteArray> task) {
    try {
        testing::awaitTask(std::move(task));
    } catch (const PDFRenderError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a PDFRenderError";
    return PDFRenderError::printFailed();
}

// `count` rows of an invoice table.
std::string tableRows(int count) {
    std::string rows;
    for (int i = 1; i <= count; ++i) {
        rows += "<tr><td>" + std::to_string(i) + "</td><td>Softwareentwicklung Position " + std::to_string(i)
                + "</td><td>100,00 €</td></tr>";
    }
    return rows;
}

// Runs the event loop for `duration`.
void wait(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

PageConfig shortLimit(std::chrono::milliseconds limit) {
    PageConfig config = PageConfig::a4;
    config.timeout = limit;
    return config;
}

TEST(HtmlRender, PrintsAnA4PageWithItsTextAndLeavesNoRenderFolder) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf = testing::awaitTask(
        renderer.render(page("<h1>Rechnung RE-2026-001</h1><p>Leistungszeitraum 01.05.2026 – 31.05.2026</p>"
                             "<p>Gesamt 5.569,20 €</p><img src=\"missing.png\">"),
                        invoiceCss, std::nullopt, PageConfig::a4));

    PdfFile file(pdf);
    EXPECT_NE(file.info().find("594.96 x 841.92 pts (A4)"), std::string::npos) << file.info();
    EXPECT_EQ(file.pageCount(), 1);
    const std::string text = file.text();
    for (const char* expected : {"RE-2026-001", "01.05.2026 – 31.05.2026", "5.569,20 €"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    testing::expectOnlyEmbeddedFonts(file.fonts());
    const auto check = file.qpdfCheck();
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());
}

TEST(HtmlRender, LongPageContinuesOnFurtherA4Pages) {
    ScopedTemporaryRoot temporaryRoot;
    const std::string rows = tableRows(120);
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf = testing::awaitTask(
        renderer.render(page("<table>" + rows + "</table>"), invoiceCss, std::nullopt, PageConfig::a4));

    PdfFile file(pdf);
    EXPECT_GE(file.pageCount(), 3);
    const std::string info = file.info();
    EXPECT_NE(info.find("594.96 x 841.92 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(file.text().find("Position 120"), std::string::npos);
}

TEST(HtmlRender, BrokenImageStillPrints) {
    ScopedTemporaryRoot temporaryRoot;
    // Not an image at all, and a data URL that does not decode.
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf = testing::awaitTask(
        renderer.render(page("<p>Logo fehlt</p><img src=\"styles.css\"><img src=\"data:image/png;base64,AAAA\">"),
                        invoiceCss, std::nullopt, PageConfig::a4));
    EXPECT_NE(PdfFile(pdf).text().find("Logo fehlt"), std::string::npos);
}

TEST(HtmlRender, PageReadsNothingOutsideItsRenderFolder) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf = testing::awaitTask(
        renderer.render(page("<p>Anfang</p><iframe src=\"file:///etc/passwd\" width=\"600\" height=\"300\"></iframe>"
                             "<iframe src=\"../../../../etc/passwd\" width=\"600\" height=\"300\"></iframe>"
                             "<img src=\"http://127.0.0.1:9/logo.png\">"
                             "<p>Ende</p>"),
                        invoiceCss, std::nullopt, PageConfig::a4));
    const std::string text = PdfFile(pdf).text();
    EXPECT_NE(text.find("Anfang"), std::string::npos);
    EXPECT_NE(text.find("Ende"), std::string::npos);
    EXPECT_EQ(text.find("root:"), std::string::npos) << text;
}

TEST(HtmlRender, LoadThatNeverFinishesEndsWithTheWatchdogAndTheRendererRecovers) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    const auto started = std::chrono::steady_clock::now();
    const PDFRenderError error = expectRenderError(
        renderer.render(page("<script>for (;;) {}</script><p>nie</p>"), invoiceCss, std::nullopt, shortLimit(1500ms)));
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(error.kind(), PDFRenderError::Kind::watchdogTimeout);
    EXPECT_STREQ(error.what(), "Watchdog-Zeitüberschreitung: Das PDF wurde nicht innerhalb des Zeitlimits erzeugt.");
    EXPECT_GE(elapsed, 1500ms);
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());

    const QByteArray pdf =
        testing::awaitTask(renderer.render(page("<p>danach</p>"), invoiceCss, std::nullopt, shortLimit(20s)));
    EXPECT_NE(PdfFile(pdf).text().find("danach"), std::string::npos);
}

// Renderers deleted while they load or print, at moments from at once to well into the
// print, and one more right before the process ends: a later renderer still prints, and
// the process ends normally (ctest runs each test in a process of its own).
TEST(HtmlRender, RenderersDeletedWhileTheyPrintLeaveTheEngineWorkingAndEndingCleanly) {
    ScopedTemporaryRoot temporaryRoot;
    const auto abandon = [](PDFRenderer& renderer) {
        // Ended with an error when the renderer goes before it answers.
        [](PDFRenderer* printing) -> QCoro::Task<> {
            try {
                static_cast<void>(co_await printing->render(page("<p>verworfen</p>"), invoiceCss, std::nullopt,
                                                            PageConfig::a4));
            } catch (...) {
            }
        }(&renderer);
    };
    for (const std::chrono::milliseconds after : {0ms, 10ms, 50ms, 150ms, 400ms, 1000ms}) {
        SCOPED_TRACE(after.count());
        auto renderer = std::make_unique<PDFRenderer>(PageConfig::a4);
        abandon(*renderer);
        wait(after);
        renderer.reset();
    }
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf =
        testing::awaitTask(renderer.render(page("<p>danach</p>"), invoiceCss, std::nullopt, shortLimit(30s)));
    EXPECT_NE(PdfFile(pdf).text().find("danach"), std::string::npos);

    auto last = std::make_unique<PDFRenderer>(PageConfig::a4);
    abandon(*last);
    wait(30ms);
    last.reset();
}

// Renderers deleted at moments spread over the making of a long page's PDF, about half
// of them while the engine prints it (such a page is kept until the engine has
// answered): each render ends at once, a later renderer still prints, no render folder
// is left, and the process ends normally. The moments follow one measured render, and
// their waits add up to about ten such renders; on a machine so busy that the render
// takes long, the moments lie further apart, so that the waits stay within about 90 s
// (with fifteen moments, a render of 25 s alone would outlast CTest's limit).
TEST(HtmlRender, RenderersDeletedWhileTheEnginePrintsTheirPageLeaveItWorking) {
    ScopedTemporaryRoot temporaryRoot;
    const std::string rows = tableRows(400);
    const std::string longPage = page("<table>" + rows + "</table>");
    // The whole render of the page, measured here, so that the moments follow the
    // machine's speed.
    std::chrono::milliseconds whole{};
    {
        PDFRenderer renderer(PageConfig::a4);
        testing::awaitTask(renderer.render(page("<p>warm</p>"), invoiceCss, std::nullopt, PageConfig::a4));
        const auto start = std::chrono::steady_clock::now();
        testing::awaitTask(renderer.render(longPage, invoiceCss, std::nullopt, PageConfig::a4));
        whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    constexpr std::chrono::milliseconds waitBudget = 90s;
    const auto waitsWithStep = [&](int step) {
        std::chrono::milliseconds sum{};
        for (int percent = 30; percent <= 100; percent += step)
            sum += whole * percent / 100;
        return sum;
    };
    int step = 5;
    while (step < 35 && waitsWithStep(step) > waitBudget)
        step += 5;
    std::cout << "A render of the long page took " << whole.count() << " ms; renderers go every " << step
              << " % of it." << std::endl;
    for (int percent = 30; percent <= 100; percent += step) {
        SCOPED_TRACE(percent);
        auto renderer = std::make_unique<PDFRenderer>(PageConfig::a4);
        bool ended = false;
        [](PDFRenderer* printing, const std::string& html, bool& over) -> QCoro::Task<> {
            try {
                static_cast<void>(co_await printing->render(html, invoiceCss, std::nullopt, PageConfig::a4));
            } catch (const PDFRenderError&) {
            }
            over = true;
        }(renderer.get(), longPage, ended);
        wait(whole * percent / 100);
        renderer.reset();
        EXPECT_TRUE(ended);
    }
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf =
        testing::awaitTask(renderer.render(page("<p>danach</p>"), invoiceCss, std::nullopt, shortLimit(30s)));
    EXPECT_NE(PdfFile(pdf).text().find("danach"), std::string::npos);
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());
}

// A renderer deleted while one render prints and two wait for their turn ends all
// three at once with the same error, in call order: whoever waits for them goes on and
// lets go of what it holds. The printing render's folder goes with it.
TEST(HtmlRender, DeletingARendererEndsItsPrintingAndWaitingRendersWithAnError) {
    ScopedTemporaryRoot temporaryRoot;
    auto renderer = std::make_unique<PDFRenderer>(PageConfig::a4);
    std::vector<std::string> ended;
    const auto start = [&](std::string name) -> QCoro::Task<> {
        try {
            static_cast<void>(co_await renderer->render(page("<p>" + name + "</p>"), invoiceCss, std::nullopt,
                                                        PageConfig::a4));
            ended.push_back(name + ": printed");
        } catch (const PDFRenderError& error) {
            ended.push_back(name + (error.kind() == PDFRenderError::Kind::rendererEnded ? ": ended" : ": other"));
        }
    };
    auto first = start("erste");
    auto second = start("zweite");
    auto third = start("dritte");
    // The first render is under way once its folder exists.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!temporaryRoot.renderFolders().empty()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    loop.exec();
    poll.stop();
    ASSERT_FALSE(temporaryRoot.renderFolders().empty()) << "the first render never started";
    EXPECT_EQ(renderer->pendingRenders(), 3);

    renderer.reset();
    EXPECT_TRUE(first.isReady() && second.isReady() && third.isReady());
    EXPECT_EQ(ended, (std::vector<std::string>{"erste: ended", "zweite: ended", "dritte: ended"}));
    EXPECT_STREQ(PDFRenderError::rendererEnded().what(),
                 "Das PDF wurde nicht fertig erzeugt: Die Erzeugung wurde beim Schließen abgebrochen.");
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());

    // The engine goes on printing for the next renderer.
    PDFRenderer next(PageConfig::a4);
    const QByteArray pdf =
        testing::awaitTask(next.render(page("<p>danach</p>"), invoiceCss, std::nullopt, shortLimit(30s)));
    EXPECT_NE(PdfFile(pdf).text().find("danach"), std::string::npos);
}

// The page has loaded, but its scripts never give the readiness wait a turn:
// the time limit ends the wait, which counts as a failed wait; nothing is printed.
// The page's script takes the renderer for good only once the page is laid out at
// the paper's width (the layout changes the root's style), so the load and the
// layout are already reported and the wait is surely the one that runs out.
TEST(HtmlRender, ReadinessWaitEndedByTheTimeLimitIsAReadinessTimeout) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    // A first render starts the engine, so that the short limit below is spent
    // waiting for readiness rather than on start-up.
    testing::awaitTask(renderer.render(page("<p>vorher</p>"), invoiceCss, std::nullopt, PageConfig::a4));
    const PDFRenderError error = expectRenderError(renderer.render(
        page("<p>geladen</p><script>new MutationObserver(() => setTimeout(() => { for (;;) {} }, 0))"
             ".observe(document.documentElement, {attributes: true});</script>"),
        invoiceCss, std::nullopt, shortLimit(10s)));
    EXPECT_EQ(error.kind(), PDFRenderError::Kind::readinessTimeout);
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());

    const QByteArray pdf =
        testing::awaitTask(renderer.render(page("<p>danach</p>"), invoiceCss, std::nullopt, shortLimit(20s)));
    EXPECT_NE(PdfFile(pdf).text().find("danach"), std::string::npos);
}

// Two renders started back to back: both succeed, and at no time do two render
// folders exist, so the second began only after the first had ended.
TEST(HtmlRender, RendersOfOneRendererRunOneAfterTheOther) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    size_t mostFoldersAtOnce = 0;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout,
                     [&] { mostFoldersAtOnce = std::max(mostFoldersAtOnce, temporaryRoot.renderFolders().size()); });
    watcher.start(1);

    int endedRenders = 0;
    int pendingWhenFirstEnded = -1;
    QObject::connect(&renderer, &PDFRenderer::renderEnded, [&] { ++endedRenders; });
    auto first = renderer.render(page("<p>erste</p>"), invoiceCss, std::nullopt, PageConfig::a4);
    auto second = renderer.render(page("<p>zweite</p>"), invoiceCss, std::nullopt, PageConfig::a4);
    EXPECT_EQ(renderer.pendingRenders(), 2);

    const QByteArray firstPdf = testing::awaitTask(first.then([&](QByteArray bytes) {
        pendingWhenFirstEnded = renderer.pendingRenders();
        EXPECT_EQ(temporaryRoot.renderFolders().size(), 0u) << "the second render started before the first ended";
        return bytes;
    }));
    const QByteArray secondPdf = testing::awaitTask(std::move(second));
    watcher.stop();

    EXPECT_NE(PdfFile(firstPdf).text().find("erste"), std::string::npos);
    EXPECT_NE(PdfFile(secondPdf).text().find("zweite"), std::string::npos);
    EXPECT_EQ(pendingWhenFirstEnded, 1);
    EXPECT_EQ(mostFoldersAtOnce, 1u);
    EXPECT_EQ(renderer.pendingRenders(), 0);
}

} // namespace
} // namespace ledra
