// Embedding a Factur-X XML into a 10-page PDF, beside qpdf --add-attachment on
// the same file in the same run. Three figures: the library call in-process,
// our pdfa3-embed tool as a process (the fair match for qpdf's process, which
// also reads and writes files), and qpdf itself.

#include "PDFA3/PDFA3Writer.h"
#include "Platform/Files.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

using namespace ledra;

const std::string kPDF = LEDRA_SOURCE_DIR "/tests/PDFA3/fixtures/ten-pages.pdf";
const std::string kXML = LEDRA_SOURCE_DIR "/tests/InvoiceXML/golden/standard19.zugferdEN16931.xml";

const PDFA3Writer::Metadata kMetadata{
    .title = "RE-2025-002", .date = {}, .documentUUID = "6f1c2a1e-0000-4000-8000-000000000002"};

void BM_EmbedFacturXInProcess10Pages(benchmark::State& state) {
    const std::string pdf = readFile(kPDF);
    const std::string xml = readFile(kXML);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string output = PDFA3Writer::embedFacturX(pdf, xml, {}, kMetadata);
        bytes = output.size();
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["outputBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EmbedFacturXInProcess10Pages)->Unit(benchmark::kMicrosecond);

void runCommand(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("command failed: " + command).c_str());
            break;
        }
    }
}

void BM_Pdfa3EmbedTool10Pages(benchmark::State& state) {
    TemporaryDirectory directory;
    const std::string out = (directory.path() / "out.pdf").string();
    runCommand(state, "'" LEDRA_TOOL "' --uuid bench '" + kPDF + "' '" + kXML + "' '" + out + "' >/dev/null 2>&1");
}
BENCHMARK(BM_Pdfa3EmbedTool10Pages)->Unit(benchmark::kMillisecond);

void BM_QpdfAddAttachment10Pages(benchmark::State& state) {
    TemporaryDirectory directory;
    const std::string out = (directory.path() / "out.pdf").string();
    runCommand(state, "qpdf '" + kPDF + "' --add-attachment '" + kXML
                          + "' --key=factur-x.xml --filename=factur-x.xml --mimetype=text/xml -- '" + out
                          + "' >/dev/null 2>&1");
}
BENCHMARK(BM_QpdfAddAttachment10Pages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
