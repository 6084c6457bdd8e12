#pragma once

// The file structure of an unencrypted PDF with classic cross-reference
// tables: where each object lies, the newest trailer and the newest section's
// offset; and single indirect objects read on demand. Everything else (cross-
// reference streams, encryption) is refused with a PDFA3Error. Never reads
// outside the given bytes, whatever they hold.

#include "PDFA3/PDFObject.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace ledra {

struct ParsedPDF {
    // Object number to the byte offset of its header; in-use entries only,
    // merged over the /Prev chain (the newest section wins).
    std::map<int64_t, int64_t> xref;
    // The trailer of the newest section.
    PDFObject::Dictionary trailer;
    // The offset after the last "startxref": the newest section.
    int64_t startxref = 0;
};

namespace PDFParser {

// Throws PDFA3Error: notAPDF, noStartxref, malformedXref, malformedObject (-1,
// inside a trailer), xrefStreamsUnsupported, encrypted.
ParsedPDF open(std::string_view data);

// The value of indirect object `number`, read afresh from its offset. Throws
// objectNotFound or malformedObject.
PDFObject resolve(int64_t number, const std::map<int64_t, int64_t>& xref, std::string_view data);

// Steps of open, exposed for tests.
bool startsWithPDFHeader(std::string_view data);
// Offset of the last occurrence of needle in haystack, or absent.
std::optional<size_t> lastRange(std::string_view needle, std::string_view haystack);
struct XrefSection {
    std::map<int64_t, int64_t> entries;
    PDFObject::Dictionary trailer;
};
XrefSection readXrefSection(int64_t offset, std::string_view data);

// Longest /Prev chain that open follows.
inline constexpr int maximumSections = 64;

} // namespace PDFParser

} // namespace ledra
