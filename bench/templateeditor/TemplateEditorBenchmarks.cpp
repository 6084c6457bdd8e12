// The template editor's print preview: from the last keystroke in the code editor to
// the refreshed PDF on screen, beside a plain render of the same template with a warm
// renderer, in the same run. Both use the built-in template and the sample invoice.
//
// The editor waits 250 ms after the last keystroke before it renders (the debounce);
// that wait is excluded here (the view model runs with a debounce of 0 ms), so the
// figure is the work after the wait: the HTML preview, the PDF render and showing the
// PDF, with the web preview reloading beside it as it does on screen.
//
// Headless: QT_QPA_PLATFORM=offscreen (set here when unset); as root also
// QTWEBENGINE_DISABLE_SANDBOX=1, as scripts/test exports it.

#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PDFRenderer.h"
#include "TemplateEditor/CodeEditorView.h"
#include "TemplateEditor/TemplateEditorView.h"
#include "TemplateEditor/TemplatesViewModel.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace ledra;
using namespace ledra::app;

constexpr double debounceMilliseconds = 250;

// Runs the event loop until `done` says so or the time limit passes; false on time-out.
template <typename Done>
bool waitUntil(Done done, int limitMilliseconds = 60000) {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limitMilliseconds);
    while (!done() && limit.isActive()) {
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
    }
    return done();
}

bool renderOnce(PDFRenderer& renderer, const InvoiceDocument& document, const InvoiceTemplate& invoiceTemplate) {
    bool done = false;
    bool ok = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            const QByteArray pdf = co_await renderer.render(document, invoiceTemplate, PageConfig::a4);
            ok = !pdf.isEmpty();
        } catch (...) {
            ok = false;
        }
        done = true;
    };
    auto task = run();
    return waitUntil([&] { return done; }) && ok;
}

void BM_PlainRenderOfTheBuiltInTemplate(benchmark::State& state) {
    const InvoiceDocument document = InvoiceContextBuilder::sampleDocument();
    const InvoiceTemplate invoiceTemplate = BundledTemplate::loadStandard({});
    PDFRenderer renderer(PageConfig::a4);
    if (!renderOnce(renderer, document, invoiceTemplate)) {
        state.SkipWithError("the warm-up render failed");
        return;
    }
    for (auto _ : state) {
        if (!renderOnce(renderer, document, invoiceTemplate)) {
            state.SkipWithError("render failed");
            return;
        }
    }
}
BENCHMARK(BM_PlainRenderOfTheBuiltInTemplate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_LastKeystrokeToRefreshedPDFPreview(benchmark::State& state) {
    TemporaryDirectory folder;
    TemplatesViewModel vm(TemplatesViewModelOptions{.userTemplatesRoot = folder.path() / "Templates",
                                                    .debounceInterval = std::chrono::milliseconds(0)});
    vm.reload();
    if (!vm.selectedEntry()) {
        state.SkipWithError("the built-in template is not listed");
        return;
    }
    TemplateEditorView pane(vm, *vm.selectedEntry(), VariablePickers{},
                            WebPreviewOptions{.temporaryDirectory = folder.path() / "preview"});
    pane.resize(1200, 800);
    pane.show();
    vm.setActiveFile(ActiveFile::css);
    int shown = 0;
    QObject::connect(pane.pdfPreview(), &PDFPreviewView::documentShown, [&] { ++shown; });
    vm.setShowPrintPreview(true);
    if (!waitUntil([&] { return shown > 0; })) {
        state.SkipWithError("the first PDF preview did not show");
        return;
    }
    // Let the first debounced render (from loading) end as well.
    waitUntil([&] { return false; }, 500);

    CodeEditorView* editor = pane.codeEditor();
    bool add = true;
    for (auto _ : state) {
        const int before = shown;
        // One keystroke at the end of the stylesheet: a blank typed, then taken back.
        QTextCursor cursor = editor->textCursor();
        cursor.movePosition(QTextCursor::End);
        editor->setTextCursor(cursor);
        if (add)
            editor->insertPlainText(QStringLiteral(" "));
        else
            editor->textCursor().deletePreviousChar();
        add = !add;
        if (!waitUntil([&] { return shown > before; })) {
            state.SkipWithError("the PDF preview did not refresh");
            return;
        }
    }
    state.counters["debounce_ms_excluded"] = debounceMilliseconds;
}
BENCHMARK(BM_LastKeystrokeToRefreshedPDFPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
