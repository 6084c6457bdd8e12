#pragma once

// Reads PDF syntax on demand from a position in a file's bytes: white space and
// comments, integers, numbers, keywords, raw byte runs and one direct object.
// It never tokenises a whole file. Its only failure is
// PDFA3Error::MalformedObject with a German text (PDFA3Texts.h).

#include "PDFA3/PDFObject.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledra {

struct PDFScanner {
    // The whole file; only viewed, never copied or changed. The caller keeps it alive.
    std::string_view data;
    // Byte index into data. May stand before the start or past the end: every
    // read checks it and then finds nothing.
    int64_t position = 0;

    // Passes NUL, TAB, LF, FF, CR, SPACE and comments ("%" up to the next line end).
    void skipWhitespaceAndComments();
    // The byte at position (+ ahead), or absent outside the data. Does not move.
    std::optional<unsigned char> peekByte(int64_t ahead = 0) const;
    // The next n bytes, moving past them; absent (not moving) when fewer remain or n < 0.
    std::optional<std::string_view> takeBytes(int64_t count);
    // Skips white space, then moves past the keyword and returns true when it
    // follows; no delimiter is required after it.
    bool matchKeyword(std::string_view keyword);
    // Optional "-" and decimal digits; absent for no digits or outside 64 bits
    // (the bytes taken stay consumed).
    std::optional<int64_t> readInteger();
    // Optional sign, then digits and dots: a real when a dot is present, an int
    // otherwise; absent when it does not convert. No exponent notation.
    std::optional<PDFObject> readNumber();
    // One direct object. objectNumber (-1 inside a trailer) only goes into errors.
    // Throws PDFA3Error::MalformedObject.
    PDFObject parseObject(int64_t objectNumber);

    // Deepest nesting of arrays and dictionaries that parseObject reads.
    static constexpr int maximumNesting = 256;

private:
    PDFObject parseObject(int64_t objectNumber, int depth);
    PDFObject parseLiteralString();
    PDFObject parseName();
    PDFObject parseHexString();
    PDFObject parseDictionaryOrStream(int64_t objectNumber, int depth);
    PDFObject parseArray(int64_t objectNumber, int depth);
    PDFObject parseNumberOrReference(int64_t objectNumber);
};

} // namespace ledra
