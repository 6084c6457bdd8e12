/*
 * Checks the PDFObject value type through its factory functions. serialized() must give exact
 * bytes for every kind, dictionary keys come out in ascending byte order, and a stream's Length is
 * taken from its data. Equality only holds between objects of the same kind. It ignores dictionary
 * insertion order and treats canonically equivalent Unicode text and names as equal. Accessors
 * give a value only for their own kind. Only the locale test changes process state, and it sets
 * the locale back to "C".
 */
#include "PDFA3/PDFObject.h"

#include "PDFTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ledra {
namespace {

using O = PDFObject;

// One table row; the label is streamed into the failure message so a failing row can be told apart
// from the others.
struct SerializeCase {
    const char* label;
    PDFObject object;
    std::string expected;
};

// Reals always carry four decimals and never an exponent: 1e20 becomes 21 digits before the point,
// and infinity becomes 0.0000. Text strings escape parentheses, backslash, LF and CR but keep the
// tab as a raw byte. Names escape '/', '#', '%', space and the delimiters as #XX with upper-case
// hex. Hex strings use lower case.
TEST(PDFObjectSerialize, WritesEachKindExactly) {
    const std::vector<SerializeCase> cases = {
        {"true", O::boolean(true), "true"},
        {"negative int", O::integer(-42), "-42"},
        {"int64 min", O::integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {"real half", O::real(0.5), "0.5000"},
        {"real whole", O::real(2), "2.0000"},
        {"real negative", O::real(-1.25), "-1.2500"},
        {"real 1e20 without exponent", O::real(1e20), "100000000000000000000.0000"},
        {"real infinity has a readable form", O::real(std::numeric_limits<double>::infinity()), "0.0000"},
        {"string escapes", O::string("a(b)c\\d\ne\rf\tg"), "(a\\(b\\)c\\\\d\\ne\\rf\tg)"},
        {"hex string", O::hexString("\xAB\x01"), "<ab01>"},
        {"empty hex string", O::hexString(""), "<>"},
        {"name with slash and space", O::name("text/xml a"), "/text#2Fxml#20a"},
        {"name delimiters", O::name("#%()<>[]{}"), "/#23#25#28#29#3C#3E#5B#5D#7B#7D"},
        {"empty name", O::name(""), "/"},
        {"array", O::array({O::integer(1), O::name("A"), O::array({})}), "[1 /A []]"},
        {"empty dictionary", O::dict({}), "<< >>"},
        {"reference", O::ref(12), "12 0 R"},
        {"null", O::null(), "null"},
    };
    // Comparing serialized text rather than objects pins the exact output bytes.
    for (const auto& c : cases)
        EXPECT_EQ(c.object.serialized(), c.expected) << c.label;
}

TEST(PDFObjectSerialize, DictionaryKeysAscendingAndStreamLengthFromData) {
    // Sorting puts Pages before Type whatever order the entries were given in.
    EXPECT_EQ(O::dict({{"Type", O::name("Catalog")}, {"Pages", O::ref(2)}}).serialized(),
              "<< /Pages 2 0 R /Type /Catalog >>");
    // Upper case before lower case; nested dictionaries sorted too.
    EXPECT_EQ(O::dict({{"a", O::integer(1)}, {"B", O::dict({{"z", O::null()}, {"Y", O::null()}})}}).serialized(),
              "<< /B << /Y null /z null >> /a 1 >>");

    // The given Length of 999 is deliberately wrong; serialization writes the byte count of
    // "hello", which is 5.
    const O stream = O::stream({{"Length", O::integer(999)}, {"Filter", O::name("X")}}, "hello");
    // The data sits between "stream\n" and "\nendstream", and Filter sorts before Length.
    EXPECT_EQ(stream.serialized(), "<< /Filter /X /Length 5 >>\nstream\nhello\nendstream");
    // The stored dictionary keeps its own Length.
    EXPECT_EQ(stream.dictionaryValue()->at("Length").intValue(), 999);
}

TEST(PDFObjectSerialize, TextReadAsSingleBytesComesBackByteForByte) {
    // The reader turns byte 0xE4 into U+00E4; it must be written as the byte 0xE4 again.
    EXPECT_EQ(O::string("Gr\u00F6\u00DFe").serialized(), "(Gr\xF6\xDF"
                                                         "e)");
    // For names the same one-byte-per-code-point rule gives bytes C3 B6, each written as a #XX
    // escape.
    EXPECT_EQ(O::name("Gr\u00C3\u00B6").serialized(), "/Gr#C3#B6");
    // Bytes 0x80..0x9F read from a file stay single bytes as well.
    EXPECT_EQ(O::string("\u0080\u009F").serialized(), "(\x80\x9F)");
}

// Once any code point exceeds U+00FF, the whole string is written as UTF-16BE after FE FF.
// Parentheses are escaped after encoding, so "(1)" becomes 00 \( 00 1 00 \). The explicit length
// 16 keeps the embedded NUL bytes in the expected value.
TEST(PDFObjectSerialize, NewTextBeyondLatin1IsUTF16WithByteOrderMark) {
    // "€ (1)" : U+20AC, space, parentheses escaped after encoding.
    EXPECT_EQ(O::string("\u20AC (1)").serialized(), std::string("(\xFE\xFF\x20\xAC\x00 \x00\\(\x00"
                                                                "1\x00\\))",
                                                                16));
    // Outside the BMP: a surrogate pair.
    EXPECT_EQ(O::string("\U0001F600").serialized(), std::string("(\xFE\xFF\xD8\x3D\xDE\x00)", 8));
    // A name beyond Latin-1 keeps its UTF-8 bytes.
    EXPECT_EQ(O::name("\u20AC").serialized(), "/#E2#82#AC");
}

TEST(PDFObjectSerialize, RealIgnoresTheProcessLocale) {
    // setlocale returns null when the locale is not installed, and the test then skips. Under a
    // German locale the C formatting functions write a decimal comma, which the expected "3.5000"
    // rules out.
    const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!previous) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    EXPECT_EQ(O::real(3.5).serialized(), "3.5000");
    // EXPECT_EQ does not abort, so after a successful setlocale this reset always runs and later
    // tests see the C locale again.
    std::setlocale(LC_ALL, "C");
}

// 0.0 equals -0.0 and NaN never equals itself, as with IEEE comparison of doubles. Text strings
// and names compare after canonical equivalence, but hex strings compare raw bytes. That is why
// the composed and decomposed é bytes differ as hex strings. Reference generations and array order
// both count.
TEST(PDFObjectEquality, NeverCrossesKindsAndIgnoresKeyOrder) {
    EXPECT_NE(O::integer(1), O::real(1.0));
    EXPECT_NE(O::string("a"), O::hexString("a"));
    EXPECT_NE(O::string("a"), O::name("a"));
    EXPECT_EQ(O::real(0.0), O::real(-0.0));
    EXPECT_NE(O::real(std::nan("")), O::real(std::nan("")));
    EXPECT_EQ(O::string("\u00E9"), O::string("e\u0301")); // canonical equivalence
    EXPECT_EQ(O::name("\u00E9"), O::name("e\u0301"));
    EXPECT_NE(O::hexString("\xC3\xA9"), O::hexString("e\xCC\x81"));
    EXPECT_NE(O::ref(1, 0), O::ref(1, 1));
    EXPECT_NE(O::array({O::integer(1), O::integer(2)}), O::array({O::integer(2), O::integer(1)}));

    // Two dictionaries filled in opposite orders must compare equal and also serialize to the same
    // bytes.
    O::Dictionary forward;
    forward.emplace("A", O::integer(1));
    forward.emplace("B", O::integer(2));
    O::Dictionary backward;
    backward.emplace("B", O::integer(2));
    backward.emplace("A", O::integer(1));
    EXPECT_EQ(O::dict(forward), O::dict(backward));
    EXPECT_EQ(O::dict(forward).serialized(), O::dict(backward).serialized());
    EXPECT_NE(O::dict(forward), O::dict({{"A", O::integer(1)}}));
    // Streams with equal dictionaries still differ by their data, and a stream never equals a
    // dictionary with the same entries.
    EXPECT_NE(O::stream(forward, "x"), O::stream(forward, "y"));
    EXPECT_NE(O::stream(forward, "x"), O::dict(forward));
}

TEST(PDFObjectAccessors, GiveOnlyTheirOwnKind) {
    EXPECT_EQ(O::integer(7).intValue(), 7);
    // intValue and referenceValue give a result that tests false for other kinds. dictionaryValue
    // gives a non-null pointer for streams as well as dictionaries and null for arrays.
    EXPECT_FALSE(O::real(7).intValue());
    EXPECT_NE(O::stream({{"N", O::integer(3)}}, "").dictionaryValue(), nullptr);
    EXPECT_EQ(O::array({}).dictionaryValue(), nullptr);
    EXPECT_EQ(O::ref(4, 2).referenceValue(), (O::Reference{4, 2}));
    EXPECT_FALSE(O::integer(4).referenceValue());
}

} // namespace
} // namespace ledra
