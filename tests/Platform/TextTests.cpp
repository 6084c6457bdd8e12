/*
 * Checks the Unicode text helpers from Platform/Text.h with table-driven GoogleTest cases:
 * canonical-equivalence comparison and sorting, general categories and whitespace sets, trimming,
 * root lowercasing, UTF-8 validation and repair, and grapheme boundaries. Most tests loop over a
 * local Case array and stream the inputs into each failure message so the failing row can be
 * found. The tests share no state.
 */
#include "Platform/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace ledra;

// Each row goes through both equalNFC and the sign of compareNFC, so the two functions must agree
// on which strings are the same after canonical composition.
TEST(NFC, EqualityUnderCanonicalEquivalence) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"e\u0301", "\u00E9", true},
        {"Mu\u0308ller GmbH", "M\u00FCller GmbH", true},
        {"\u212B", "\u00C5", true},               // Angstrom sign and A with ring
        {"q\u0307\u0323", "q\u0323\u0307", true}, // reordering of combining marks
        {"e", "\u00E9", false},
        {"\uFB01", "fi", false}, // compatibility only, not canonical
        {"", "", true},
        {"abc", "abd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalNFC(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(compareNFC(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
    }
    // toNFC must merge e plus U+0301 into the one precomposed scalar that the comparisons above
    // treat as equal.
    EXPECT_EQ(toNFC("e\u0301"), "\u00E9");
}

// Order is by scalar value after composition, not locale collation, and each pair is checked both
// ways so compareNFC must be antisymmetric.
TEST(NFC, OrdersByScalarValuesOfTheComposedForm) {
    struct Case {
        const char* smaller;
        const char* larger;
    };
    const Case cases[] = {
        {"B", "a"},              // uppercase before lowercase, as in byte order
        {"Zebra", "\u00C4rger"}, // U+00C4 sorts after every ASCII letter
        {"f", "e\u0301"},        // decomposed é is U+00E9 once composed, after "f"
        {"\u00E9", "\u00EA"},
        {"abc", "abcd"},
        {"\uFFFD", "\U0001F600"}, // BMP below supplementary planes (unlike UTF-16 order)
        {"\uE000", "\U00010000"},
    };
    for (const auto& c : cases) {
        EXPECT_LT(compareNFC(c.smaller, c.larger), 0) << c.smaller << " < " << c.larger;
        EXPECT_GT(compareNFC(c.larger, c.smaller), 0) << c.larger << " > " << c.smaller;
    }
}

// Keys are f, é, decomposed é, B, é, a; once composed the three é keys are identical and sort
// after f, giving B(4), a(6), f(1), then 2, 3, 5 in input order, which only a stable sort
// guarantees.
TEST(NFC, StableSortUsesComposedKeysAndKeepsEqualKeysInOrder) {
    std::vector<std::pair<std::string, int>> items = {
        {"f", 1}, {"\u00E9", 2}, {"e\u0301", 3}, {"B", 4}, {"\u00E9", 5}, {"a", 6},
    };
    stableSortByNFC(items, [](const auto& item) { return item.first; });
    std::vector<int> order;
    for (const auto& item : items) {
        order.push_back(item.second);
    }
    EXPECT_EQ(order, (std::vector<int>{4, 6, 1, 2, 3, 5}));
}

// Tab counts as whitespace, while \n, \r, U+0085, U+2028 and U+2029 belong only to the wider set
// that includes newlines.
TEST(UnicodeCategories, GeneralCategoryAndWhitespace) {
    struct Case {
        char32_t scalar;
        GeneralCategory category;
        bool whitespace;
        bool whitespaceOrNewline;
    };
    const Case cases[] = {
        {U'A', GeneralCategory::uppercaseLetter, false, false},
        {U'\u00DF', GeneralCategory::lowercaseLetter, false, false},
        {U'\u01C5', GeneralCategory::titlecaseLetter, false, false},
        {U'7', GeneralCategory::decimalNumber, false, false},
        {U'\u0301', GeneralCategory::nonspacingMark, false, false},
        {U'-', GeneralCategory::dashPunctuation, false, false},
        {U'(', GeneralCategory::openPunctuation, false, false},
        {U'\u20AC', GeneralCategory::currencySymbol, false, false},
        {U'+', GeneralCategory::mathSymbol, false, false},
        {U' ', GeneralCategory::spaceSeparator, true, true},
        {U'\u00A0', GeneralCategory::spaceSeparator, true, true},
        {U'\u3000', GeneralCategory::spaceSeparator, true, true},
        {U'\t', GeneralCategory::control, true, true},
        {U'\n', GeneralCategory::control, false, true},
        {U'\r', GeneralCategory::control, false, true},
        {U'\u0085', GeneralCategory::control, false, true},
        {U'\u2028', GeneralCategory::lineSeparator, false, true},
        {U'\u2029', GeneralCategory::paragraphSeparator, false, true},
        {U'\u200B', GeneralCategory::format, false, false},
        {U'\uE000', GeneralCategory::privateUse, false, false},
        {char32_t(0xD800), GeneralCategory::surrogate, false, false},
        {char32_t(0x0378), GeneralCategory::unassigned, false, false},
        {U'\U0001F600', GeneralCategory::otherSymbol, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generalCategory(c.scalar), c.category) << std::hex << uint32_t(c.scalar);
        EXPECT_EQ(isWhitespace(c.scalar), c.whitespace) << std::hex << uint32_t(c.scalar);
        EXPECT_EQ(isWhitespaceOrNewline(c.scalar), c.whitespaceOrNewline) << std::hex << uint32_t(c.scalar);
    }
}

// Only leading and trailing runs are removed, so interior spaces and newlines stay and an
// all-space input trims to empty.
TEST(TextTrimming, TrimsOnlyTheEnds) {
    struct Case {
        const char* input;
        const char* whitespace;
        const char* whitespaceAndNewlines;
    };
    const Case cases[] = {
        {"  Beratung  ", "Beratung", "Beratung"},
        {"\t\u00A0Beratung\u3000", "Beratung", "Beratung"},
        {"\nBeratung\r\n", "\nBeratung\r\n", "Beratung"},
        {" a \n b ", "a \n b", "a \n b"},
        {"   ", "", ""},
        {"", "", ""},
        {"\u2028x\u0085", "\u2028x\u0085", "x"},
        {" \xFF ", "\xFF", "\xFF"}, // invalid bytes are content, kept as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmingWhitespace(c.input), c.whitespace) << c.input;
        EXPECT_EQ(trimmingWhitespaceAndNewlines(c.input), c.whitespaceAndNewlines) << c.input;
    }
}

// Mappings ignore locale, so U+0130 becomes two scalars, i and combining dot above, and the result
// can be longer than the input.
TEST(TextCase, LowercasingIgnoresLocaleRules) {
    EXPECT_EQ(lowercasedRoot("RECHNUNG \u00C4\u00D6\u00DC"), "rechnung \u00E4\u00F6\u00FC");
    EXPECT_EQ(lowercasedRoot("INVOICE"), "invoice"); // no dotless i
    EXPECT_EQ(lowercasedRoot("\u0130"), "i\u0307");
}

// Every row ties four functions together: validity, decoding with U+FFFD replacements,
// sanitizedUTF8 equal to the re-encoded decode, and sanitized output that always validates. A
// well-started but incomplete prefix such as E2 82 yields one replacement, while bytes that cannot
// begin a valid sequence, like the overlong C0 AF, yield one each.
TEST(UTF8, ValidationDecodingAndReplacement) {
    struct Case {
        std::string input;
        bool valid;
        std::u32string decoded;
    };
    const Case cases[] = {
        {"a\u00E9\u20AC\U0001F600", true, U"a\u00E9\u20AC\U0001F600"},
        {"", true, U""},
        {"\x80", false, U"\uFFFD"},
        {"\xC3", false, U"\uFFFD"},
        {"\xC3(", false, U"\uFFFD("},
        {"\xC0\xAF", false, U"\uFFFD\uFFFD"},                     // overlong '/'
        {"\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},           // surrogate D800
        {"\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xE2\x82", false, U"\uFFFD"},                           // truncated sequence: one replacement
        {"\xF0\x9F\x98x", false, U"\uFFFDx"},
        {std::string("a\0b", 3), true, std::u32string(U"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUTF8(c.input), c.valid) << c.input;
        EXPECT_EQ(decodeUTF8(c.input), c.decoded) << c.input;
        EXPECT_EQ(sanitizedUTF8(c.input), encodeUTF8(c.decoded)) << c.input;
        EXPECT_TRUE(isValidUTF8(sanitizedUTF8(c.input))) << c.input;
    }
    // encodeUTF8 replaces unencodable scalars, here a surrogate and a value above U+10FFFF, with
    // U+FFFD.
    EXPECT_EQ(encodeUTF8(std::u32string{char32_t(0xD800), char32_t(0x110000), U'x'}), "\uFFFD\uFFFDx");
}

// Boundaries are byte offsets running from 0 to the string length, so an empty string has the
// single boundary 0.
TEST(Graphemes, CarriageReturnLineFeedAndCombiningMarksAreOneCharacter) {
    using Offsets = std::vector<std::size_t>;
    EXPECT_EQ(ledra::graphemeBoundaries(""), Offsets({0}));
    EXPECT_EQ(ledra::graphemeBoundaries("a\r\nb"), Offsets({0, 1, 3, 4}));
    // e + COMBINING ACUTE ACCENT, then a family emoji joined by ZWJ.
    EXPECT_EQ(ledra::graphemeBoundaries("e\u0301x"), Offsets({0, 3, 4}));
    // U+1F468 takes 4 bytes, U+200D 3 and U+1F469 4, so the joined sequence ends at 11 and '!' at
    // 12; likewise e plus U+0301 (1 + 2 bytes) ends at 3.
    EXPECT_EQ(ledra::graphemeBoundaries("\U0001F468\u200D\U0001F469!"), Offsets({0, 11, 12}));
}
