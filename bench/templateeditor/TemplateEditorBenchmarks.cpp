// The template editor's print preview: from the last keystroke in the code editor to
// the refreshed PDF on screen, beside a plain render of the same template with a warm
// renderer, in the same run. Both use the built-in template and the sample invoice.
//
// The editor waits 250 ms after the last keystroke before it renders (the debounce);
// that wait is excluded here (the view model runs with a debounce of 0 ms), so the
// figure is the work after the wait: the HTML preview, the PDF render and showing the
// PDF, with the web preview reloading beside it as it does on screen.
//
// Beside it, the properties column of a template with many variables: the rows of
// 5,000 variables are made and left again, next to the same for 1,000 variables in
// the same iteration; the ratio of the two times shows how the work grows (5 for
// linear growth, 25 for quadratic).
//
// Headless: QT_QPA_PLATFORM=offscreen (set here when unset); as root also
// QTWEBENGINE_DISABLE_SANDBOX=1, as scripts/test exports it.

#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PDFRenderer.h"
#include "Rendering/TemplateManifest.h"
#include "TemplateEditor/CodeEditorView.h"
#include "TemplateEditor/TemplateEditorView.h"
#include "TemplateEditor/TemplatesViewModel.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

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

// A user template whose manifest declares `count` variables of the three kinds in turn.
void writeTemplateWithVariables(const std::filesystem::path& root, const std::string& id, int count) {
    std::vector<TemplateVariable> variables;
    for (int i = 0; i < count; ++i) {
        const auto type = i % 3 == 0 ? TemplateVariableType::color
                                     : (i % 3 == 1 ? TemplateVariableType::text : TemplateVariableType::image);
        variables.push_back({.key = "v" + std::to_string(i),
                             .type = type,
                             .label = "Variable " + std::to_string(i),
                             .defaultValue = type == TemplateVariableType::color ? "#1F4E79" : "Wert"});
    }
    std::filesystem::create_directories(root / id);
    writeFileAtomically(root / id / "template.html", "<html><head></head><body>{{invoice.number}}</body></html>");
    writeFileAtomically(root / id / "styles.css", "body { color: var(--v0); }");
    writeFileAtomically(root / id / "manifest.json",
                        encodeTemplateManifest({.name = id, .version = "1.0", .engine = 1, .variables = variables}));
}

// Milliseconds to choose the template and show its rows laid out, and to leave it for
// one without variables.
std::pair<double, double> showAndLeave(TemplatesViewModel& vm, TemplateEditorView& pane, const std::string& id,
                                       std::size_t count) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    vm.setSelectedID(id);
    waitUntil([&] { return pane.variableRows().size() == count && pane.variableRows().back()->isVisible(); });
    QCoreApplication::processEvents();
    const auto shown = Clock::now();
    vm.setSelectedID(std::string("leer"));
    waitUntil([&] { return pane.variableRows().empty(); });
    QCoreApplication::processEvents();
    const auto left = Clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    return {ms(shown - start), ms(left - shown)};
}

void BM_VariableRowsOf5000AgainstOf1000(benchmark::State& state) {
    TemporaryDirectory folder;
    const auto root = folder.path() / "Templates";
    writeTemplateWithVariables(root, "leer", 0);
    writeTemplateWithVariables(root, "viele-1000", 1000);
    writeTemplateWithVariables(root, "viele-5000", 5000);
    TemplatesViewModel vm(TemplatesViewModelOptions{.userTemplatesRoot = root,
                                                    .debounceInterval = std::chrono::hours(1)});
    vm.reload();
    vm.setSelectedID(std::string("leer"));
    if (!vm.selectedEntry()) {
        state.SkipWithError("the template is not listed");
        return;
    }
    TemplateEditorView pane(vm, *vm.selectedEntry(), VariablePickers{},
                            WebPreviewOptions{.temporaryDirectory = folder.path() / "preview"});
    pane.resize(1280, 800);
    pane.show();
    waitUntil([] { return false; }, 200);
    double show1000 = 0, leave1000 = 0, show5000 = 0, leave5000 = 0;
    for (auto _ : state) {
        const auto [s1, l1] = showAndLeave(vm, pane, "viele-1000", 1000);
        const auto [s5, l5] = showAndLeave(vm, pane, "viele-5000", 5000);
        show1000 += s1;
        leave1000 += l1;
        show5000 += s5;
        leave5000 += l5;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["show_1000_ms"] = show1000 / n;
    state.counters["show_5000_ms"] = show5000 / n;
    state.counters["leave_1000_ms"] = leave1000 / n;
    state.counters["leave_5000_ms"] = leave5000 / n;
    // 5 when the work grows linearly with the number of variables, 25 when quadratically.
    state.counters["show_ratio_5000_to_1000"] = show5000 / show1000;
    state.counters["leave_ratio_5000_to_1000"] = leave5000 / leave1000;
}
BENCHMARK(BM_VariableRowsOf5000AgainstOf1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
