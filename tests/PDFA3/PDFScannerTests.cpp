/*
 * Tests PDFScanner, a cursor made of a byte view and a signed position. parseObject reads one PDF
 * object at position, leaves position just after it, and throws MalformedObject tagged with the
 * object number it was given (7 in the helpers). The low-level readers peekByte, takeBytes,
 * readInteger and matchKeyword give results that test false instead of reading outside the data.
 * Strings and names come back with each byte as one code point, so byte 0xE4 becomes U+00E4.
 */
#include "PDFA3/PDFScanner.h"

#include "PDFTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ledra {
namespace {

using O = PDFObject;

// Parses as object number 7 and, when asked, reports where the scanner stopped.
PDFObject parse(std::string_view bytes, int64_t* position = nullptr) {
    PDFScanner scanner{.data = bytes, .position = 0};
    PDFObject object = scanner.parseObject(7);
    if (position) *position = scanner.position;
    return object;
}

// Returns the thrown PDFA3Error. If nothing throws, the test is marked failed and NotAPDF is
// returned.
PDFA3Error parseError(std::string_view bytes) {
    try {
        PDFScanner scanner{.data = bytes, .position = 0};
        scanner.parseObject(7);
    } catch (const PDFA3Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error for: " << bytes;
    return PDFA3Error(PDFA3Error::NotAPDF{});
}

PDFA3Error malformed(const std::string& text) { return PDFA3Error(PDFA3Error::MalformedObject{7, text}); }

struct ObjectCase {
    std::string input;
    PDFObject expected;
    int64_t position; // where the scanner stands afterwards
};

// A reference needs "R" after two integers, and its generation may be negative but not signed with
// '+', so "7 +1 R" stops after 7. Exponents are not read, so "1e5" yields 1 at position 1.
// Keywords match as prefixes, so "trueness" gives true at 4.
TEST(PDFScannerParseObject, ReadsValuesAndStopsRightAfterThem) {
    // Unterminated literal and hex strings end at the end of data. Octal escapes take at most
    // three digits, so \0053 is U+0005 then '3'. Backslash before LF, CRLF or CR joins lines.
    // Broken name escapes stay literal. Hex strings skip whitespace and pad an odd digit with 0
    // (<4> is 0x40). A repeated key keeps its last value. After "stream" come CRLF, CR or LF, then
    // exactly Length bytes.
    const std::vector<ObjectCase> cases = {
        {"12 0 R", O::ref(12, 0), 6},
        {"12 0 obj", O::integer(12), 2},
        {"12", O::integer(12), 2},
        {"-5 0 R", O::ref(-5, 0), 6},
        {"7 -1 R", O::ref(7, -1), 6},
        {"7 +1 R", O::integer(7), 1},
        {"4.", O::real(4.0), 2},
        {"-.5", O::real(-0.5), 3},
        {"+7", O::integer(7), 2},
        {"1e5", O::integer(1), 1},
        {"trueness", O::boolean(true), 4},
        {"  % comment\n false", O::boolean(false), 18},
        {"null", O::null(), 4},
        {"(a(b)c)", O::string("a(b)c"), 7},
        {"(a\\)b)", O::string("a)b"), 6},
        {"(unterminated", O::string("unterminated"), 13},
        {"(\xC3\xA4)", O::string("\u00C3\u00A4"), 4},
        {"(\\n\\r\\t\\b\\f\\q)", O::string("\n\r\t\b\fq"), 14},
        {"(\\344\\0053\\7)", O::string("\u00E4\u00053\u0007"), 13},
        {"(ab\\\ncd\\\r\nef\\\rgh)", O::string("abcdefgh"), 17},
        {"(line\r\nend)", O::string("line\r\nend"), 11},
        {"/A#20B", O::name("A B"), 6},
        {"/A#2", O::name("A#2"), 4},
        {"/A#/", O::name("A#"), 3},
        {"/\xE4x", O::name("\u00E4x"), 3},
        {"/ ", O::name(""), 1},
        {"<48656C6C6F>", O::hexString("Hello"), 12},
        {"<4>", O::hexString("\x40"), 3},
        {"<4 8\n6\t5>", O::hexString("He"), 9},
        {"<zz41>", O::hexString(std::string("\0A", 2)), 6},
        {"<41", O::hexString("A"), 4},
        {"[1 [2] /X]", O::array({O::integer(1), O::array({O::integer(2)}), O::name("X")}), 10},
        {"<< /A 1 /A 2 >>", O::dict({{"A", O::integer(2)}}), 15},
        {"<< /A %c\n 1 >> x", O::dict({{"A", O::integer(1)}}), 14},
        {"<</Length 3>>stream\r\nabcendstream", O::stream({{"Length", O::integer(3)}}, "abc"), 33},
        {"<</Length 3>>stream\rabc", O::stream({{"Length", O::integer(3)}}, "abc"), 23},
        {"<</Length 0>>stream\n", O::stream({{"Length", O::integer(0)}}, ""), 20},
    };
    for (const auto& c : cases) {
        int64_t position = -1;
        EXPECT_EQ(parse(c.input, &position), c.expected) << c.input;
        EXPECT_EQ(position, c.position) << c.input;
    }
}

// "EOF" means the data ended before the object was complete. "unbekanntes Token an N" gives the
// offset N, as for "--5" at 1 and a 20-digit number too large for int64 at 20. A stream needs a
// direct non-negative integer Length; missing, reference or real all give the same refusal. A
// Length beyond the remaining data, even INT64_MAX, is refused without overflow.
TEST(PDFScannerParseObject, RefusesWhatIsNoObject) {
    const std::vector<std::pair<std::string, PDFA3Error>> cases = {
        {"", malformed("EOF")},
        {"  % only a comment", malformed("EOF")},
        {"[1 2", malformed("EOF")},
        {"<< /A", malformed("EOF")},
        {"--5", malformed("unbekanntes Token an 1")},
        {"12345678901234567890", malformed("unbekanntes Token an 20")},
        {")", malformed("unbekanntes Token an 0")},
        {"[1 >]", malformed("unbekanntes Token an 3")},
        {"endobj", malformed("unbekanntes Token an 0")},
        {"1.2.3", malformed("unbekanntes Token an 5")},
        {"<< 1 2 >>", malformed("Dict-Schlüssel ist kein Name")},
        {"<< >>stream\nabc", malformed("/Length indirekt — nicht unterstützt")},
        {"<< /Length 5 0 R >>stream\nabc", malformed("/Length indirekt — nicht unterstützt")},
        {"<< /Length 3.0 >>stream\nabc", malformed("/Length indirekt — nicht unterstützt")},
        {"<< /Length -1 >>stream\nabc", malformed("/Length negativ")},
        {"<< /Length 4 >>stream\nabc", malformed("Stream kürzer als /Length")},
        {"<< /Length 9223372036854775807 >>stream\nabc", malformed("Stream kürzer als /Length")},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(parseError(input), expected) << input;
}

// Deep arrays and dictionaries must stop with the nesting error rather than recursing until the
// stack runs out. Depth 200 still parses, so the limit lies between 200 and 10000.
TEST(PDFScannerParseObject, NestingIsBoundedInsteadOfExhaustingTheStack) {
    const std::string deep(100000, '[');
    EXPECT_EQ(parseError(deep), malformed("Verschachtelung zu tief"));
    const std::string deepDicts = [] {
        std::string s;
        for (int i = 0; i < 10000; ++i)
            s += "<</A ";
        return s;
    }();
    EXPECT_EQ(parseError(deepDicts), malformed("Verschachtelung zu tief"));
    const std::string ok = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(parse(ok).kind(), PDFObject::Kind::array);
}

TEST(PDFScannerTokens, NeverReadOutsideTheData) {
    const std::string data = "abc";
    // Positions before the start, at or past the end, and both int64 extremes make every reader
    // give an empty result and parseObject throw.
    for (int64_t position : {int64_t{-5}, int64_t{3}, int64_t{4}, std::numeric_limits<int64_t>::max(),
                             std::numeric_limits<int64_t>::min()}) {
        PDFScanner scanner{.data = data, .position = position};
        EXPECT_FALSE(scanner.peekByte()) << position;
        EXPECT_FALSE(scanner.peekByte(1)) << position;
        EXPECT_FALSE(scanner.takeBytes(1)) << position;
        EXPECT_FALSE(scanner.readInteger()) << position;
        EXPECT_FALSE(scanner.matchKeyword("a")) << position;
        EXPECT_THROW(scanner.parseObject(1), PDFA3Error) << position;
    }
    PDFScanner scanner{.data = data, .position = 1};
    // takeBytes(n) succeeds only for 0 <= n <= remaining bytes. From position 1, -1 and 3 fail
    // while 2 returns "bc" and advances position by 2.
    EXPECT_FALSE(scanner.takeBytes(-1));
    EXPECT_FALSE(scanner.takeBytes(3));
    EXPECT_EQ(scanner.takeBytes(2), "bc");
    EXPECT_EQ(scanner.position, 3);
}

TEST(PDFScannerTokens, KeywordMissLeavesPositionAfterWhitespace) {
    // matchKeyword first skips whitespace and comments and keeps that progress even on a miss,
    // stopping at 6 in front of "trailer". A match consumes only the keyword's own bytes, so
    // "trail" ends at 11, inside "trailer".
    PDFScanner scanner{.data = "  %x\n trailer", .position = 0};
    EXPECT_FALSE(scanner.matchKeyword("xref"));
    EXPECT_EQ(scanner.position, 6);
    EXPECT_TRUE(scanner.matchKeyword("trail"));
    EXPECT_EQ(scanner.position, 11);
}

} // namespace
} // namespace ledra
