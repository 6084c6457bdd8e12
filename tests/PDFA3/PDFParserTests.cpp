/*
 * Exercises PDFParser::open and PDFParser::resolve. open requires the %PDF header as the first
 * bytes and finds the last startxref within the final 2048 bytes. It then reads the classic xref
 * table at that offset and follows the trailer's Prev chain, returning the merged offsets, the
 * newest trailer and the startxref value. resolve reads one numbered object at its xref offset.
 * Every refusal is a PDFA3Error whose case, and for malformed input whose exact message, is
 * compared. The helpers build files whose sections sit at known byte offsets.
 */
#include "PDFA3/PDFParser.h"

#include "PDFTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ledra {
namespace {

using O = PDFObject;
using testing::simplePDF;

// Runs fn and returns the PDFA3Error it throws; exceptions of other types propagate out of the
// test. If nothing is thrown, ADD_FAILURE marks the test failed and a MissingRoot error is
// returned so the caller has a value to compare.
template <class F>
PDFA3Error errorOf(F&& fn) {
    try {
        fn();
    } catch (const PDFA3Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected a PDFA3Error";
    return PDFA3Error(PDFA3Error::MissingRoot{});
}

// open's result is discarded; only the thrown error matters.
PDFA3Error openError(const std::string& data) {
    return errorOf([&] { PDFParser::open(data); });
}

// Builds the MalformedXref error carrying the exact message text the parser is expected to report.
PDFA3Error xrefError(const std::string& text) { return PDFA3Error(PDFA3Error::MalformedXref{text}); }

// A file whose only section is `section` (starting with "xref") at a known offset.
std::string withSection(const std::string& section) {
    // The section begins right after this 9-byte header, so the startxref offset written below is
    // 9.
    const std::string head = "%PDF-1.4\n";
    return head + section + "\nstartxref\n" + std::to_string(head.size()) + "\n%%EOF\n";
}

// A file whose section runs to the very end of the data ("startxref" comes before it).
std::string sectionAtEnd(const std::string& section) { return "%PDF-1.4\nstartxref 22\n" + section; }

// simplePDF places object 1 right after the 9-byte header, so its offset is 9. The table has three
// entries, but free entry 0 is left out, so xref holds two.
TEST(PDFParserOpen, ReadsTableTrailerAndStartxref) {
    const std::string pdf = simplePDF({"<< /Type /Catalog >>", "(second)"}, "/Size 3 /Root 1 0 R");
    const ParsedPDF parsed = PDFParser::open(pdf);
    EXPECT_EQ(parsed.xref.size(), 2u);
    EXPECT_EQ(parsed.xref.at(1), 9);
    EXPECT_EQ(parsed.trailer.at("Root"), O::ref(1));
    // startxref is the byte offset of the "xref" keyword, found here by searching the written
    // file.
    EXPECT_EQ(parsed.startxref, static_cast<int64_t>(pdf.find("xref\n0 3")));
    EXPECT_EQ(PDFParser::resolve(2, parsed.xref, pdf), O::string("second"));
    EXPECT_EQ(PDFParser::resolve(1, parsed.xref, pdf), O::dict({{"Type", O::name("Catalog")}}));
}

TEST(PDFParserOpen, RefusesFilesItCannotReadWithTheirCase) {
    const std::string good = simplePDF({"<< >>"}, "/Size 2 /Root 1 0 R");
    // The header must be the very first bytes, so a UTF-8 byte-order mark or a leading newline
    // already gives NotAPDF, as does empty data.
    EXPECT_EQ(openError("\xEF\xBB\xBF" + good), PDFA3Error(PDFA3Error::NotAPDF{}));
    EXPECT_EQ(openError("\n" + good), PDFA3Error(PDFA3Error::NotAPDF{}));
    EXPECT_EQ(openError(""), PDFA3Error(PDFA3Error::NotAPDF{}));
    EXPECT_EQ(openError("%PDF-1.4\nnothing here"), PDFA3Error(PDFA3Error::NoStartxref{}));
    // A startxref more than 2048 bytes before the end is not looked for.
    EXPECT_EQ(openError(good + std::string(2048, ' ')), PDFA3Error(PDFA3Error::NoStartxref{}));
    // A startxref keyword with no digits after it is a MalformedXref, not a NoStartxref.
    EXPECT_EQ(openError("%PDF-1.4\nstartxref\nabc"), xrefError("startxref ohne Offset"));
    // Offsets outside the file, negative ones included, and a section that is neither a
    // table nor an object: the file is damaged or cut off.
    for (const char* offset : {"999999", "-5", "0", "9223372036854775807"}) {
        // Each offset is past the end, negative, at the header instead of "xref", or INT64_MAX,
        // which must be refused without overflow. The message ends with the offset text as
        // written.
        EXPECT_EQ(openError(std::string("%PDF-1.4\nstartxref\n") + offset + "\n%%EOF"),
                  xrefError(std::string("Die Datei ist beschädigt oder unvollständig: keine Querverweistabelle an "
                                        "Offset ")
                            + offset))
            << offset;
    }
    // An object at the offset is a cross-reference stream, which is not read.
    EXPECT_EQ(openError("%PDF-1.5\n7 0 obj\n<< /Type /XRef >>\nstream\nendstream\nendobj\nstartxref\n9\n%%EOF"),
              PDFA3Error(PDFA3Error::XrefStreamsUnsupported{}));
    // An Encrypt key in the newest trailer refuses the file before any object is read.
    EXPECT_EQ(openError(withSection("xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Encrypt 5 0 R /Root 1 0 R >>")),
              PDFA3Error(PDFA3Error::Encrypted{}));
}

TEST(PDFParserOpen, LaterStartxrefWinsAndEntriesMayEndInOneByte) {
    // Entries with single-LF and single-CR line ends, comments and an empty subsection.
    const std::string section = "xref\n0 0\n% comment\n5 2\n0000000100 00000 n\n0000000200 00000 n\r"
                                "9 1 % tail\n0000000300 00000 f\ntrailer\n<< /Size 10 >>";
    // The appended second startxref, also 9, is the one used because it comes last. The section
    // mixes entries ending in a single LF or CR, comments, the empty subsection "0 0" and free
    // entry 9, which does not appear in the result.
    const std::string pdf = withSection(section) + "startxref\n9\n%%EOF\n";
    const ParsedPDF parsed = PDFParser::open(pdf);
    EXPECT_EQ(parsed.xref, (std::map<int64_t, int64_t>{{5, 100}, {6, 200}}));
    EXPECT_EQ(parsed.startxref, 9);
}

TEST(PDFParserOpen, FollowsThePrevChainNewestFirst) {
    // Three sections: object 5 in the newest and the oldest, object 6 only in the
    // middle one (freed in the newest, which does not hide the older entry).
    std::string pdf = "%PDF-1.4\n";
    // Offsets are recorded while the file is built so that each Prev and the startxref point
    // exactly at an "xref" keyword.
    const auto oldest = pdf.size();
    pdf += "xref\n5 1\n0000000011 00000 n \ntrailer\n<< /Size 6 /Old true >>\n";
    const auto middle = pdf.size();
    pdf += "xref\n6 1\n0000000022 00000 n \ntrailer\n<< /Size 7 /Prev " + std::to_string(oldest) + " >>\n";
    const auto newest = pdf.size();
    pdf += "xref\n5 2\n0000000033 00000 n \n0000000000 00001 f \ntrailer\n<< /Size 7 /Prev " + std::to_string(middle)
           + " >>\nstartxref\n" + std::to_string(newest) + "\n%%EOF\n";
    const ParsedPDF parsed = PDFParser::open(pdf);
    // Reading newest first, an in-use number already found is not overwritten by older sections,
    // so 5 keeps 33 rather than 11.
    EXPECT_EQ(parsed.xref, (std::map<int64_t, int64_t>{{5, 33}, {6, 22}}));
    // Only the newest trailer is returned; keys of older trailers are not merged in.
    EXPECT_FALSE(parsed.trailer.contains("Old"));
    EXPECT_EQ(parsed.startxref, static_cast<int64_t>(newest));
}

TEST(PDFParserOpen, ChainEndsOnNonIntegerPrevAndStopsOnLoops) {
    // A Prev that is a real, a reference or a string ends the chain without error. The table stays
    // empty because the section has no subsections.
    for (const char* prev : {"1.5", "3 0 R", "(9)"}) {
        const auto parsed = PDFParser::open(withSection(std::string("xref\ntrailer\n<< /Prev ") + prev + " >>"));
        EXPECT_TRUE(parsed.xref.empty());
    }
    // Prev 9 points back at the same section, so the chain repeats until the parser's limit and is
    // refused as too long or cyclic.
    EXPECT_EQ(openError(withSection("xref\ntrailer\n<< /Prev 9 >>")), xrefError("Prev-Kette zu lang/zyklisch"));
    // An older encrypted trailer does not make the file encrypted.
    std::string pdf = "%PDF-1.4\n";
    // This older section sits at offset 9, and the newest trailer links to it through Prev 9. Its
    // Encrypt key is not consulted.
    pdf += "xref\ntrailer\n<< /Encrypt 1 0 R >>\n";
    const auto newest = pdf.size();
    pdf += "xref\ntrailer\n<< /Prev 9 /Root 1 0 R >>\nstartxref\n" + std::to_string(newest) + "\n";
    EXPECT_NO_THROW(PDFParser::open(pdf));
}

TEST(PDFParserOpen, RefusesBrokenSections) {
    // Subsection headers need two integers: a non-negative start and a non-negative count, and
    // start plus count must not pass INT64_MAX. An unreadable entry's message quotes its first 18
    // bytes. The trailer must be a plain dictionary, not an array and not a stream.
    const std::vector<std::pair<std::string, PDFA3Error>> cases = {
        {"xref\nabc\ntrailer <<>>", xrefError("Subsection-Kopf erwartet")},
        {"xref\n0\ntrailer <<>>", xrefError("Subsection-Kopf erwartet")},
        {"xref\n0 -1\ntrailer <<>>", xrefError("Subsection-Kopf ungültig")},
        {"xref\n-3 1\n0000000000 00000 n \ntrailer <<>>", xrefError("Subsection-Kopf ungültig")},
        {"xref\n9223372036854775807 2\n", xrefError("Subsection-Kopf ungültig")},
        {"xref\n0 1\nabcdefghij 00000 n \ntrailer <<>>", xrefError("xref-Eintrag unlesbar: abcdefghij 00000 n")},
        {"xref\n0 1\n000000000000000000n\ntrailer <<>>", xrefError("xref-Eintrag unlesbar: 000000000000000000")},
        {"xref\ntrailer\n[1 2]", xrefError("Trailer ist kein Dictionary")},
        {"xref\ntrailer\n<< /Length 1 >>stream\nx", xrefError("Trailer ist kein Dictionary")},
    };
    for (const auto& [section, expected] : cases)
        EXPECT_EQ(openError(withSection(section)), expected) << section;
    // A trailer running to the end of the file.
    EXPECT_EQ(openError(sectionAtEnd("xref\n0 1\n0000000000 65535")), xrefError("xref-Eintrag zu kurz"));
    EXPECT_EQ(openError(sectionAtEnd("xref\ntrailer\n<< /Root 1 0 R")),
              PDFA3Error(PDFA3Error::MalformedObject{-1, "EOF"}));
}

TEST(PDFParserResolve, ReadsOnlyAMatchingHeader) {
    // Object 2's offset 20 is the '\n' right after "endobj". Its header carries generation 5 and
    // is followed by a comment line.
    const std::string data = "1 0 obj (one) endobj\n2 5 obj\n% note\n(two)\n";
    const std::map<int64_t, int64_t> xref = {{1, 0}, {2, 20}, {3, 0}, {4, 999}, {5, -1}};
    EXPECT_EQ(PDFParser::resolve(1, xref, data), O::string("one"));
    // The offset may point at the line end before the header; the generation is not compared.
    EXPECT_EQ(PDFParser::resolve(2, xref, data), O::string("two"));
    // A number missing from xref gives ObjectNotFound. Numbers that are present but whose offset
    // holds no "N G obj" header (another object, past the end, negative) give MalformedObject
    // naming that offset.
    EXPECT_EQ(errorOf([&] { PDFParser::resolve(9, xref, data); }), PDFA3Error(PDFA3Error::ObjectNotFound{9}));
    EXPECT_EQ(errorOf([&] { PDFParser::resolve(3, xref, data); }),
              PDFA3Error(PDFA3Error::MalformedObject{3, "Header erwartet an Offset 0"}));
    EXPECT_EQ(errorOf([&] { PDFParser::resolve(4, xref, data); }),
              PDFA3Error(PDFA3Error::MalformedObject{4, "Header erwartet an Offset 999"}));
    EXPECT_EQ(errorOf([&] { PDFParser::resolve(5, xref, data); }),
              PDFA3Error(PDFA3Error::MalformedObject{5, "Header erwartet an Offset -1"}));
}

TEST(PDFParserOpen, TruncatedAndGarbageFilesGiveErrorsAtEveryLength) {
    const std::string pdf = testing::pdfFixture("named-destinations.pdf");
    // Every prefix of a real fixture must either parse and resolve or throw PDFA3Error. Any other
    // exception or a crash fails the test, because only PDFA3Error is caught.
    for (size_t length = 0; length < pdf.size(); ++length) {
        const std::string cut = pdf.substr(0, length);
        try {
            const ParsedPDF parsed = PDFParser::open(cut);
            for (const auto& [number, offset] : parsed.xref)
                PDFParser::resolve(number, parsed.xref, cut);
        } catch (const PDFA3Error&) {
        }
    }
    std::string garbage = "%PDF-1.4\n";
    // A fixed-seed linear congruential generator gives the same 4096 bytes on every run, taking
    // the top byte of each state. Both the plain garbage and the garbage with a trailing startxref
    // must be refused.
    uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245 + 12345;
        garbage.push_back(static_cast<char>(state >> 24));
    }
    EXPECT_THROW(PDFParser::open(garbage), PDFA3Error);
    EXPECT_THROW(PDFParser::open(garbage + "startxref 9\n"), PDFA3Error);
}

} // namespace
} // namespace ledra
