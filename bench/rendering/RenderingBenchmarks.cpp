// Printing the sample invoice with the built-in template: with a warm renderer
// (its page and Chromium's processes already up), and a first render including
// start-up (the whole ledra-render-invoice program, from launch to written PDF).
//
// Headless: QT_QPA_PLATFORM=offscreen (set here when unset); as root also
// QTWEBENGINE_DISABLE_SANDBOX=1, as scripts/test exports it.

#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PDFRenderer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

using namespace ledra;

// Runs the event loop until the render has ended; false when it failed.
bool renderOnce(PDFRenderer& renderer, const InvoiceDocument& document, const InvoiceTemplate& invoiceTemplate,
                size_t& bytes) {
    QEventLoop loop;
    bool done = false;
    bool ok = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            const QByteArray pdf = co_await renderer.render(document, invoiceTemplate, PageConfig::a4);
            bytes = static_cast<size_t>(pdf.size());
            ok = true;
        } catch (...) {
            ok = false;
        }
        done = true;
        loop.quit();
    };
    auto task = run();
    if (!done) {
        loop.exec();
    }
    return ok;
}

void BM_WarmRenderSampleInvoice(benchmark::State& state) {
    const InvoiceDocument document = InvoiceContextBuilder::sampleDocument();
    const InvoiceTemplate invoiceTemplate = BundledTemplate::loadStandard({});
    PDFRenderer renderer(PageConfig::a4);
    size_t bytes = 0;
    if (!renderOnce(renderer, document, invoiceTemplate, bytes)) {
        state.SkipWithError("the warm-up render failed");
        return;
    }
    for (auto _ : state) {
        if (!renderOnce(renderer, document, invoiceTemplate, bytes)) {
            state.SkipWithError("render failed");
            return;
        }
    }
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WarmRenderSampleInvoice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FirstRenderIncludingStartUp(benchmark::State& state) {
    TemporaryDirectory folder;
    const std::string command =
        std::string("'") + LEDRA_RENDER_TOOL + "' '" + (folder.path() / "sample.pdf").string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ledra-render-invoice failed");
            return;
        }
    }
}
BENCHMARK(BM_FirstRenderIncludingStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
