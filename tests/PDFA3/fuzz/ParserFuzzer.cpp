// libFuzzer target for the PDF reading: any bytes go through PDFParser::open,
// the resolution of the listed objects and the whole PDF/A-3 update. A
// PDFA3Error is the expected refusal; anything else (a crash, another
// exception, a read out of bounds, a hang) is a fault.

#include "PDFA3/PDFA3Writer.h"
#include "PDFA3/PDFParser.h"
#include "PDFA3/PDFScanner.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ledra;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    try {
        const ParsedPDF parsed = PDFParser::open(bytes);
        int resolved = 0;
        for (const auto& entry : parsed.xref) {
            if (++resolved > 32) break;
            try {
                PDFParser::resolve(entry.first, parsed.xref, bytes).serialized();
            } catch (const PDFA3Error&) {
            }
        }
    } catch (const PDFA3Error&) {
    }

    try {
        PDFScanner scanner{.data = bytes, .position = 0};
        scanner.parseObject(-1).serialized();
    } catch (const PDFA3Error&) {
    }

    try {
        static const PDFA3Writer::Metadata metadata{
            .title = "RE-2025-001", .date = {}, .documentUUID = "6f1c2a1e-0000-4000-8000-000000000001"};
        PDFA3Writer::embedFacturX(bytes, "<xml/>", {}, metadata);
    } catch (const PDFA3Error&) {
    }
    return 0;
}
