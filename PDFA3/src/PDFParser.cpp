/*
 * Reads the classic cross-reference tables of a PDF file held in memory and fetches single objects
 * through them. open checks the header and finds the last startxref in the file's tail. It then
 * follows the chain of sections through each trailer's Prev, keeping the newest offset for each
 * object and the first trailer read. resolve uses that map to parse one object at its offset.
 * Problems are reported by throwing PDFA3Error.
 */
#include "PDFA3/PDFParser.h"

#include "PDFA3/PDFA3Texts.h"
#include "PDFA3/PDFScanner.h"
#include "Platform/Text.h"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

namespace ledra::PDFParser {

namespace {

[[noreturn]] void failXref(std::string text) { throw PDFA3Error(PDFA3Error::MalformedXref{std::move(text)}); }

std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == ' ') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// Accepts an optional sign and then only digits to the end: "0000000017" gives 17, while "17x" or
// an empty piece gives nullopt.
std::optional<int64_t> decimalInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

bool startsWithPDFHeader(std::string_view data) { return data.starts_with("%PDF"); }

// The last occurrence is taken, so a file with appended updates yields its final startxref.
std::optional<size_t> lastRange(std::string_view needle, std::string_view haystack) {
    const auto found = haystack.rfind(needle);
    if (found == std::string_view::npos) return std::nullopt;
    return found;
}

// No "xref" at a section offset: an object there is a cross-reference stream,
// which is not read; an offset outside the file or into anything else comes from
// a damaged or cut-off file (a lost tail, digits of startxref cut off).
[[noreturn]] void failNoTable(int64_t offset, std::string_view data) {
    // An "N G obj" header at the offset means the section is a cross-reference stream, which gets
    // its own error case.
    if (offset >= 0 && static_cast<uint64_t>(offset) < data.size()) {
        PDFScanner header{.data = data, .position = offset};
        if (header.readInteger() && header.readInteger() && header.matchKeyword("obj")) {
            throw PDFA3Error(PDFA3Error::XrefStreamsUnsupported{});
        }
    }
    failXref(std::string(pdfa3texts::fileDamagedOrIncomplete) + std::string(pdfa3texts::noTableAtOffset)
             + std::to_string(offset));
}

XrefSection readXrefSection(int64_t offset, std::string_view data) {
    PDFScanner scanner{.data = data, .position = offset};
    if (offset < 0 || !scanner.matchKeyword("xref")) failNoTable(offset, data);
    XrefSection section;
    for (;;) {
        scanner.skipWhitespaceAndComments();
        const int64_t beforeKeyword = scanner.position;
        if (scanner.matchKeyword("trailer")) {
            PDFObject trailer = scanner.parseObject(-1);
            if (trailer.kind() != PDFObject::Kind::dict) failXref(std::string(pdfa3texts::trailerNotDictionary));
            section.trailer = *trailer.dictionaryValue();
            return section;
        }
        scanner.position = beforeKeyword;
        const auto first = scanner.readInteger();
        const auto count = first ? scanner.readInteger() : std::nullopt;
        if (!first || !count) failXref(std::string(pdfa3texts::subsectionHeaderExpected));
        // Rejects negative values and a first plus count that would overflow int64_t; for example,
        // first 0 with count 3 covers objects 0 to 2.
        if (*first < 0 || *count < 0 || *count > std::numeric_limits<int64_t>::max() - *first) {
            failXref(std::string(pdfa3texts::subsectionHeaderInvalid));
        }
        for (int64_t i = 0; i < *count; ++i) {
            scanner.skipWhitespaceAndComments();
            // Each entry is taken as 18 bytes such as "0000000017 00000 n", and its two-byte line
            // end is skipped as whitespace before the next entry. Only in-use entries ("n") are
            // kept, and a later subsection overrides an earlier one for the same number.
            const auto entry = scanner.takeBytes(18);
            if (!entry) failXref(std::string(pdfa3texts::xrefEntryTooShort));
            const std::string text = sanitizedUTF8(*entry);
            const auto pieces = splitAtSpaces(text);
            const auto offsetValue = pieces.size() >= 3 ? decimalInteger(pieces[0]) : std::nullopt;
            if (!offsetValue) failXref(std::string(pdfa3texts::xrefEntryUnreadable) + text);
            if (pieces[2] == "n") section.entries.insert_or_assign(*first + i, *offsetValue);
        }
    }
}

ParsedPDF open(std::string_view data) {
    if (!startsWithPDFHeader(data)) throw PDFA3Error(PDFA3Error::NotAPDF{});
    // Only the last 2048 bytes are searched, and the offset is read after the 9 characters of
    // "startxref".
    const size_t tailStart = data.size() > 2048 ? data.size() - 2048 : 0;
    const auto keyword = lastRange("startxref", data.substr(tailStart));
    if (!keyword) throw PDFA3Error(PDFA3Error::NoStartxref{});
    PDFScanner scanner{.data = data, .position = static_cast<int64_t>(tailStart + *keyword + 9)};
    const auto startxref = scanner.readInteger();
    if (!startxref) failXref(std::string(pdfa3texts::startxrefWithoutOffset));

    ParsedPDF parsed;
    parsed.startxref = *startxref;
    bool trailerTaken = false;
    int64_t offset = *startxref;
    for (int counter = 1;; ++counter) {
        XrefSection section = readXrefSection(offset, data);
        // emplace does not overwrite, so an object listed in a newer section keeps that offset
        // over older sections reached through Prev.
        for (const auto& [number, entryOffset] : section.entries)
            parsed.xref.emplace(number, entryOffset);
        // The newest section's trailer is the one returned, and the Encrypt check below looks only
        // at it.
        if (!trailerTaken) {
            parsed.trailer = section.trailer;
            trailerTaken = true;
        }
        const auto prev = section.trailer.find("Prev");
        // A missing or non-integer Prev ends the chain.
        if (prev == section.trailer.end() || !prev->second.intValue()) break;
        offset = *prev->second.intValue();
        // At most maximumSections sections are read: this fails when another Prev is found after
        // section number maximumSections.
        if (counter + 1 >= maximumSections + 1) failXref(std::string(pdfa3texts::prevChainTooLong));
    }
    if (parsed.trailer.contains("Encrypt")) throw PDFA3Error(PDFA3Error::Encrypted{});
    return parsed;
}

PDFObject resolve(int64_t number, const std::map<int64_t, int64_t>& xref, std::string_view data) {
    const auto entry = xref.find(number);
    if (entry == xref.end()) throw PDFA3Error(PDFA3Error::ObjectNotFound{number});
    PDFScanner scanner{.data = data, .position = entry->second};
    const auto headerNumber = scanner.readInteger();
    // The header at the offset must name the same object number; the generation is read but not
    // compared with anything.
    const auto generation = headerNumber == number ? scanner.readInteger() : std::nullopt;
    if (!generation || !scanner.matchKeyword("obj")) {
        throw PDFA3Error(PDFA3Error::MalformedObject{number, std::string(pdfa3texts::headerExpectedAtOffset)
                                                                 + std::to_string(entry->second)});
    }
    // The object number is passed on so that errors inside the object report which object failed.
    return scanner.parseObject(number);
}

} // namespace ledra::PDFParser
