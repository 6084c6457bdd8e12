// The road of one invoice from finalisation (number, snapshots) through its output
// (document, render, CII, PDF/A-3, archive, export) with a warm renderer, beside the
// render of the same invoice alone, in one run. Target: the road within 1.3x of the
// render alone. BM_RenderAndArchive is the output part of the road alone.
//
// Headless: QT_QPA_PLATFORM=offscreen (set here when unset); as root also
// QTWEBENGINE_DISABLE_SANDBOX=1, as scripts/test exports it.

#include "Core/Parties.h"
#include "LedraModel/InvoiceAssembly.h"
#include "LedraModel/InvoiceOutput.h"
#include "LedraSarvo/InvoiceFinalizer.h"
#include "Platform/Calendar.h"
#include "Platform/Files.h"
#include "Rendering/PDFRenderer.h"
#include "Rendering/TemplateLibrary.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SettingsStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace ledra;
using namespace ledra::app;

// The one calendar behind every date the fixture makes, the output options and the assembly
// inputs, so the invoices, the finaliser and the renderer all read dates the same way.
const Calendar berlin = Calendar::berlin();

// Drives a QCoro task to its end on a local event loop and hands back its value. An exception from
// the task is swallowed and gives an empty optional. For a task that yields
// std::optional<std::string>, the result is therefore doubly optional: empty outer means an
// exception, a filled inner means a failure message.
template <class T>
std::optional<T> runToEnd(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> result;
    // `done` covers a task that finishes before the loop starts. In that case quit() is called on
    // a loop that is not yet running, and exec() would then wait forever.
    bool done = false;
    // The coroutine captures the locals by reference. That holds only because runToEnd does not
    // return until `done` is set.
    auto run = [&]() -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
        }
        done = true;
        loop.quit();
    };
    // QCoro tasks start eagerly, so run() executes up to its first suspension here. The returned
    // task has to stay alive in `running` until the loop has ended.
    auto running = run();
    if (!done) {
        loop.exec();
    }
    return result;
}

// Used only on a failed warm-up. "exception" when runToEnd caught one, else the failure text from
// renderAndArchive.
std::string failureText(const std::optional<std::optional<std::string>>& outcome) {
    return !outcome ? std::string("exception") : outcome->value_or("none");
}

// One shared fixture: a temporary folder holding the database, the templates and the export tree,
// plus an InvoiceOutput whose renderer stays warm across iterations. Members are destroyed in
// reverse order, so `output` goes before `db`, and `db` before `folder`.
struct Bench {
    TemporaryDirectory folder;
    // `folder` is declared above and is therefore built first, so its path exists when the
    // database file is created.
    AppDatabase db = AppDatabase::makeOnDisk(folder.path() / "ledra.sqlite");
    std::unique_ptr<InvoiceOutput> output;
    // Counts up across every benchmark using the one Bench, which keeps ids and numbers unique.
    // For example, the third call gives "inv-3" and "RE-2025-1003".
    int next = 0;

    Bench() {
        // The seller profile must be stored before any output is produced. addInvoice builds the
        // seller snapshot from the same `profile`.
        SettingsStore(db).saveSellerProfile(profile);
        output = std::make_unique<InvoiceOutput>(
            InvoiceOutputOptions{.db = db,
                                 .settings =
                                     [this]() {
                                         // Autosave and XML export are on, so each
                                         // renderAndArchive also writes its files under
                                         // folder/export, using the path tokens year, client and
                                         // number.
                                         return OutputSettings{.autosaveEnabled = true,
                                                               .exportXML = true,
                                                               .baseFolderPath = (folder.path() / "export").string(),
                                                               .pathTokens = {"year", "client", "number"}};
                                     },
                                 .orgName = [](const std::string&) { return std::string("Acme GmbH"); },
                                 .templatesRoot = folder.path() / "Templates",
                                 .calendar = berlin});
    }

    // A draft of 12 lines; with its parties' snapshots and a number when `final`.
    InvoiceRecord addInvoice(bool final) {
        const std::string id = "inv-" + std::to_string(++next);
        InvoiceRecord invoice;
        invoice.id = id;
        invoice.state = "draft";
        invoice.orgURN = "sarvo:core/org/acme";
        invoice.deliveryStart = berlin.date(2025, 2, 1);
        invoice.deliveryEnd = berlin.date(2025, 2, 28);
        invoice.currencyCode = "EUR";
        invoice.paymentTermsDays = 14;
        // Only final invoices get a number, an issue date and both party snapshots. Drafts keep
        // these empty for InvoiceFinalizer to fill in.
        if (final) {
            invoice.number = "RE-2025-" + std::to_string(1000 + next);
            invoice.issueDate = berlin.date(2025, 3, 10, 9);
            invoice.buyerSnapshotJSON = InvoiceFinalizer::snapshotJSON(buyer);
            invoice.sellerSnapshotJSON = InvoiceFinalizer::snapshotJSON(InvoiceFinalizer::sellerSnapshot(profile));
        }
        // The invoice and its twelve lines are stored in one writer call.
        db.writer()->write([&](sql::Connection& c) {
            invoice.insert(c);
            for (int i = 1; i <= 12; ++i) {
                InvoiceLineRecord line;
                line.id = id + "-" + std::to_string(i);
                line.invoiceID = id;
                line.position = i;
                line.origin = "auto";
                line.title = "Beratung";
                line.description = "Arbeitspaket " + std::to_string(i);
                // 90 minutes at 10000 cents per hour is 1.5 × 10000 = 15000 net cents, matching
                // netCents below.
                line.quantityMinutes = 90;
                line.unit = "hours";
                line.unitPriceCents = 10000;
                line.taxTreatment = "standard19";
                line.netCents = 15000;
                line.insert(c);
            }
            // The row is inserted as a draft, and its state is changed to final only after its
            // lines are written.
            if (final) {
                c.execute("UPDATE invoice SET state = 'final' WHERE id = ?", {id});
            }
        });
        // Brings the returned record in line with the state stored in the database.
        if (final) {
            invoice.state = "final";
        }
        return invoice;
    }
    InvoiceRecord addFinal() { return addInvoice(true); }

    // Members are initialised in declaration order before the constructor body runs. `profile` is
    // therefore already filled when the constructor saves it, even though it is declared further
    // down.
    SellerProfileRecord profile = [] {
        SellerProfileRecord p;
        p.name = "Anna Muster";
        p.addressJSON = R"({"lines":["Weg 2"],"postalCode":"10115","city":"Berlin","countryCode":"DE"})";
        p.vatId = "DE123456789";
        p.contactEmail = "anna@example.org";
        p.iban = "DE02120300000000202051";
        return p;
    }();
    Buyer buyer{.name = "Acme GmbH",
                .address = {.lines = {"Hauptstr. 1"}, .postalCode = "80331", .city = "München", .countryCode = "DE"},
                .vatId = "DE987654321",
                .buyerReference = std::nullopt,
                .email = std::nullopt};
};

// Made on first use and destroyed before the application object (it owns a renderer).
std::unique_ptr<Bench> benchInstance;

// Built on first use by whichever benchmark runs first, then shared. Invoices pile up in its
// database across all benchmarks and repetitions. This happens after main has created the
// QGuiApplication.
Bench& bench() {
    if (!benchInstance) {
        benchInstance = std::make_unique<Bench>();
    }
    return *benchInstance;
}

void BM_RenderAlone(benchmark::State& state) {
    Bench& b = bench();
    const InvoiceRecord invoice = b.addFinal();
    const InvoiceDocument document =
        InvoiceAssembly::makeDocument(invoice, InvoiceStore(b.db).fetchLines(invoice.id),
                                      AssemblyInputs{.db = b.db, .now = invoice.issueDate.value(), .calendar = berlin});
    // With no choices given, the template is resolved from the fixture's Templates folder.
    const InvoiceTemplate invoiceTemplate =
        TemplateLibrary(b.folder.path() / "Templates").resolve(std::nullopt, std::nullopt);
    if (!runToEnd(b.output->renderer().render(document, invoiceTemplate, PageConfig::a4))) {
        state.SkipWithError("the warm-up render failed");
        return;
    }
    for (auto _ : state) {
        if (!runToEnd(b.output->renderer().render(document, invoiceTemplate, PageConfig::a4))) {
            state.SkipWithError("render failed");
            return;
        }
    }
}
// Wall time is used because the measuring thread mostly waits in the event loop while the render
// proceeds. Each run lasts at least 2 seconds.
BENCHMARK(BM_RenderAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_RenderAndArchive(benchmark::State& state) {
    Bench& b = bench();
    // An empty inner optional means success. An exception or any message is a failure. The warm-up
    // uses its own invoice and stays outside the timing.
    if (const auto warmUp = runToEnd(b.output->renderAndArchive(b.addFinal())); !warmUp || warmUp->has_value()) {
        state.SkipWithError(("the warm-up road failed: " + failureText(warmUp)).c_str());
        return;
    }
    for (auto _ : state) {
        // A fresh final invoice per iteration, with its insert and twelve lines kept out of the
        // measured time.
        state.PauseTiming();
        const InvoiceRecord invoice = b.addFinal();
        state.ResumeTiming();
        const auto outcome = runToEnd(b.output->renderAndArchive(invoice));
        if (!outcome || outcome->has_value()) {
            state.SkipWithError("render and archive failed");
            return;
        }
    }
}
BENCHMARK(BM_RenderAndArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Finalisation (number, snapshots, dates; one database write) and the output road.
void BM_FinaliseToArchive(benchmark::State& state) {
    // Each iteration finalises a new draft (number, snapshots, one database write) inside the
    // timing, then sends the returned record down the output road.
    Bench& b = bench();
    const InvoiceFinalizer finalizer(b.db);
    // Every finalisation gets this same instant.
    const TimePoint now = berlin.date(2025, 3, 10, 9);
    if (const auto warmUp =
            runToEnd(b.output->renderAndArchive(finalizer.finalize(b.addInvoice(false).id, b.buyer, now)));
        !warmUp || warmUp->has_value()) {
        state.SkipWithError(("the warm-up road failed: " + failureText(warmUp)).c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Only the draft insert is paused. finalize and renderAndArchive are both timed.
        const InvoiceRecord draft = b.addInvoice(false);
        state.ResumeTiming();
        const auto outcome = runToEnd(b.output->renderAndArchive(finalizer.finalize(draft.id, b.buyer, now)));
        if (!outcome || outcome->has_value()) {
            state.SkipWithError("finalise, render and archive failed");
            return;
        }
    }
}
BENCHMARK(BM_FinaliseToArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

// setenv with overwrite 0 keeps a platform the caller already set. Benchmark flags are stripped
// from argc/argv before Qt sees them. Anything unrecognised ends the run with exit code 1.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Qt requires this attribute before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The application object must exist before bench() creates the renderer during the first
    // benchmark.
    QGuiApplication app(argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    // Destroys the fixture and its renderer while `app` still lives. Without this, the global
    // would outlive the application object.
    benchInstance.reset();
    ::benchmark::Shutdown();
    return 0;
}
