// Hand-made PDFs for the parser and writer tests.
#pragma once

#include "PDFA3/PDFObject.h"
#include "Platform/Files.h"

#include <ostream>

#include <cstdio>
#include <string>
#include <vector>

namespace ledra {
// Readable failure output for gtest.
inline void PrintTo(const PDFA3Error& error, std::ostream* out) { *out << error.what(); }
inline void PrintTo(const PDFObject& object, std::ostream* out) { *out << object.serialized(); }
} // namespace ledra

namespace ledra::testing {

inline std::string pdfFixture(const std::string& name) {
    return readFile(std::string(LEDRA_SOURCE_DIR "/tests/PDFA3/fixtures/") + name);
}

// A PDF with the given object bodies numbered from 1, one classic xref table
// (20-byte entries, free entry 0) and a trailer holding `trailerEntries`
// (such as "/Size 3 /Root 1 0 R"). The "startxref" offset is correct.
inline std::string simplePDF(const std::vector<std::string>& bodies, const std::string& trailerEntries) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< " + trailerEntries + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace ledra::testing
