// Token budget, line chunking, action-item keys and Markdown merge.
#include "SarvoAI/SummaryText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ledra;

namespace {

std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// The cases fit base times (1 - 0.75 * CJK share), with the share counted over Unicode scalars:
// all CJK gives 12000 * 0.25 = 3000, half gives 7500, and a third gives 9000. Results below 800
// are raised to 800 for non-empty text, while empty text returns the base as is. Only the first
// 2000 characters are looked at, so the trailing CJK run changes nothing.
TEST(TokenBudget, ScalesByTheCJKShareOfTheFirst2000Characters) {
    struct Case {
        long long base;
        std::string text;
        long long expected;
    };
    const std::vector<Case> cases = {
        {500, "", 500},
        {500, "a", 800},
        {12000, "漢字かなカナ한글", 3000},
        {12000, "plain text", 12000},
        {12000, "a漢b字", 7500},
        {3000, "漢字", 800},
        {12000, repeated("a", 2000) + repeated("漢", 500), 12000},
        // one character of two scalars (e + combining acute) and one CJK scalar: ratio 1/3
        {12000, "e\u0301漢", 9000},
        // ideographic full stop and full-width A are not CJK
        {12000, "\u3002\uFF21", 12000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenBudget::scaled(c.base, c.text), c.expected) << c.text;
    }
    EXPECT_TRUE(TokenBudget::isCJK(0xAC00));
    EXPECT_TRUE(TokenBudget::isCJK(0x4DBF));
    EXPECT_FALSE(TokenBudget::isCJK(0x3100));
}

TEST(LineChunker, CutsAlongLinesAndSplitsLongLinesOnlyWhenAsked) {
    struct Case {
        std::string text;
        int limit;
        bool split;
        std::vector<std::string> expected;
    };
    // Whole lines are packed into chunks of at most limit characters. Blank lines at a chunk's
    // edge are dropped, but inner ones are kept. With limit 4, the text
    // newline-ab-newline-newline-cd gives ab plus a newline, because joining cd would make 6
    // characters. A line over the limit is cut only when split is set; otherwise it stays whole.
    const std::vector<Case> cases = {
        {"a\nb\nc", 3, false, {"a\nb", "c"}},
        {"abcdefg", 3, true, {"abc", "def", "g"}},
        {"abcdef", 3, true, {"abc", "def"}},
        {"abcdefg", 3, false, {"abcdefg"}},
        {"abc", 3, true, {"abc"}},
        {"", 3, false, {}},
        {"\n\n", 3, false, {}},
        {"\nab\n\ncd", 4, false, {"ab\n", "cd"}},
        {"a\n\nb", 5, false, {"a\n\nb"}},
        {"ab\n", 5, false, {"ab\n"}},
        // the rest of a cut line is a chunk that later lines may join
        {"abcd\ne", 3, true, {"abc", "d\ne"}},
        // characters, not bytes: three umlauts fit a limit of 3
        {"äöü\nß", 3, true, {"äöü", "ß"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineChunker::chunk(c.text, c.limit, c.split), c.expected) << c.text;
    }
    // A limit of 0 is rejected.
    EXPECT_THROW(LineChunker::chunk("a", 0, false), std::invalid_argument);
}

TEST(ActionItemDedupe, KeyIsLowerCasedAndTrimmedOnlyAtItsEnds) {
    // Title and owner are joined by a bar and lower-cased with full Unicode casing. Only the ends
    // of the joined key are trimmed, so the title's trailing space stays.
    EXPECT_EQ(ActionItemDedupe::key(" Send Invoice ", "BOB "), "send invoice |bob");
    EXPECT_EQ(ActionItemDedupe::key("", ""), "|");
    EXPECT_EQ(ActionItemDedupe::key("ÄRGER", "İ"), "ärger|i\u0307");
}

TEST(MarkdownMerge, GathersSectionsUnderTheirFirstHeading) {
    struct Case {
        std::vector<std::string> texts;
        std::string expected;
    };
    // Sections are ordered by first appearance, and text before any heading forms a section of its
    // own. Bodies under equal headings are joined by a blank line, with duplicates kept. Headings
    // match after their ends are trimmed and canonical forms are unified, but the match stays
    // case- and inner-space-sensitive. Deeper headings stay inside their section.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"", "  \n\n"}, ""},
        {{"## H1\nx", "## H2\ny\n## H1\nz"}, "## H1\nx\n\nz\n\n## H2\ny"},
        {{"## Only"}, "## Only"},
        {{"## A\na", "Intro\n## A\nb"}, "## A\na\n\nb\n\nIntro"},
        {{"\n\n## A\n\nline 1\n\nline 2\n\n"}, "## A\nline 1\n\nline 2"},
        {{"## A\n### Sub\ndeep"}, "## A\n### Sub\ndeep"},
        {{"  ##A  \nx", "##A\ny"}, "##A\nx\n\ny"},
        {{"## A\nx", "## a\ny", "##  A\nz"}, "## A\nx\n\n## a\ny\n\n##  A\nz"},
        {{"## A\nx", "## A\nx"}, "## A\nx\n\nx"},
        // canonically equivalent headings are one section
        {{"## Caf\u00e9\nx", "## Cafe\u0301\ny"}, "## Caf\u00e9\nx\n\ny"},
        {{"# Title\n## A\nx"}, "# Title\n\n## A\nx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkdownMerge::merge(c.texts), c.expected);
    }
}

} // namespace
