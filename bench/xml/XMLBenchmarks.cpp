// Writing (with the rule checks) one 50-line invoice, beside one run of the
// official validator on the same XML, so both figures show in one report.

#include "Core/InvoiceDocument.h"
#include "InvoiceXML/CIIWriter.h"
#include "Platform/Files.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

using namespace ledra;

// LEDRA_SOURCE_DIR must expand to a string literal, because the fixture and validator paths are
// built by joining adjacent literals at compile time.
const std::string kFixture = LEDRA_SOURCE_DIR "/tests/InvoiceXML/fixtures/many-lines.json";
const std::string kValidator = LEDRA_SOURCE_DIR "/../shared/validators/validate-cii";

const InvoiceDocument& fiftyLineInvoice() {
    // The function-local static decodes the fixture once, on the first call, so reading and
    // decoding the JSON never falls inside a timed loop; every later call returns the same
    // document.
    static const InvoiceDocument document = decodeInvoiceDocument(readFile(kFixture));
    return document;
}

void BM_WriteAndCheck50Lines(benchmark::State& state) {
    // The profile travels through state.range(0) as an int and is cast back here; the two Arg
    // calls below give one run per profile.
    const auto profile = static_cast<InvoiceProfile>(state.range(0));
    const auto& document = fiftyLineInvoice();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string xml = CIIWriter::writeData(document, profile);
        bytes = xml.size();
        // DoNotOptimize keeps the compiler from dropping the write, whose result is otherwise only
        // measured for its size.
        benchmark::DoNotOptimize(xml.data());
    }
    state.SetLabel(rawValue(profile));
    // Set after the loop, so xmlBytes reports the size of the last iteration's XML.
    state.counters["xmlBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteAndCheck50Lines)
    ->Arg(static_cast<int>(InvoiceProfile::zugferdEN16931))
    ->Arg(static_cast<int>(InvoiceProfile::xrechnung30))
    ->Unit(benchmark::kMicrosecond);

// Times CIIWriter::validate alone on the same document, always with the xrechnung30 profile.
void BM_ChecksOnly50Lines(benchmark::State& state) {
    const auto& document = fiftyLineInvoice();
    for (auto _ : state)
        CIIWriter::validate(document, InvoiceProfile::xrechnung30);
}
BENCHMARK(BM_ChecksOnly50Lines)->Unit(benchmark::kMicrosecond);

// One run of the official EN 16931 + XRechnung validator (schema, both
// schematrons; three JVM starts) as a subprocess.
void BM_OfficialValidatorOnce50Lines(benchmark::State& state) {
    // Setup runs outside the timed loop, so the XML is written to the temporary file only once.
    TemporaryDirectory directory;
    const auto file = directory.path() / "invoice.xml";
    writeFileAtomically(file, CIIWriter::writeData(fiftyLineInvoice(), InvoiceProfile::xrechnung30));
    // Both paths are wrapped in single quotes so that spaces survive the shell, and all validator
    // output is discarded.
    const std::string command = "'" + kValidator + "' '" + file.string() + "' --xrechnung >/dev/null 2>&1";
    for (auto _ : state) {
        // std::system returns -1 when no shell could run; otherwise the wait status is decoded,
        // and a signal or a nonzero exit counts as a failure.
        const int status = std::system(command.c_str());
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("validate-cii did not accept the invoice (or could not run)");
            break;
        }
    }
}
// A single iteration, because each run starts the validator as a separate process and lasts far
// longer than the in-process benchmarks.
BENCHMARK(BM_OfficialValidatorOnce50Lines)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
