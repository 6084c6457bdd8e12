/*
 * Tests the trimmer that prepares a meeting recap: heading detection, removal of transcript
 * sections, and a character cap that prefers to cut at a space or line break. trim removes
 * transcripts first and caps afterwards, so the limit applies only to what is left.
 */
#include "LedraAI/RecapTrimmer.h"

#include <gtest/gtest.h>

#include <string>

using namespace ledra;

// A heading is one to six '#' at the start of the trimmed line, with no space needed after them.
// The title that follows is trimmed and may be empty, and a seventh '#' makes the line ordinary
// text.
TEST(RecapTrimmer, HeadingsNeedOneToSixMarksAndNoSpace) {
    EXPECT_EQ(RecapTrimmer::heading("  ## Aufgaben  "), (RecapTrimmer::Heading{2, "Aufgaben"}));
    EXPECT_EQ(RecapTrimmer::heading("##Aufgaben"), (RecapTrimmer::Heading{2, "Aufgaben"}));
    EXPECT_EQ(RecapTrimmer::heading("######"), (RecapTrimmer::Heading{6, ""}));
    EXPECT_FALSE(RecapTrimmer::heading("####### Transkript"));
    EXPECT_FALSE(RecapTrimmer::heading("Text # nicht am Anfang"));
    EXPECT_FALSE(RecapTrimmer::heading(""));

    // Title matching ignores letter case, umlauts included. A title counts even when it carries
    // other words before or after the transcript word.
    EXPECT_TRUE(RecapTrimmer::isTranscriptTitle("Vollständiges TRANSKRIPT"));
    EXPECT_TRUE(RecapTrimmer::isTranscriptTitle("Wörtliches Protokoll"));
    EXPECT_TRUE(RecapTrimmer::isTranscriptTitle("WÖRTLICHES PROTOKOLL"));
    EXPECT_TRUE(RecapTrimmer::isTranscriptTitle("Verbatim notes"));
    EXPECT_FALSE(RecapTrimmer::isTranscriptTitle("Zusammenfassung"));
}

TEST(RecapTrimmer, DropsTranscriptSectionsWithTheirSubsections) {
    // A transcript heading drops itself and every following line up to the next heading of the
    // same or a higher level. Here that is the next level-2 heading, so the level-3 subsection
    // goes too; the kept text loses its final line break.
    const std::string recap = "## Zusammenfassung\n"
                              "Kickoff mit dem Kunden.\n"
                              "## Transkript\n"
                              "Anna: Hallo\n"
                              "### Teil 1\n"
                              "Ben: Hi\n"
                              "## Aufgaben\n"
                              "- API anbinden\n";
    EXPECT_EQ(RecapTrimmer::stripTranscriptSections(recap),
              "## Zusammenfassung\nKickoff mit dem Kunden.\n## Aufgaben\n- API anbinden");

    // A level-2 transcript heading after a level-3 one goes on skipping, now at level 2.
    EXPECT_EQ(RecapTrimmer::stripTranscriptSections(
                  "Intro\n### Mitschrift\na\n## Raw Transcript\nb\n### Teil\nc\n## Ende\nd"),
              "Intro\n## Ende\nd");
    // Level 1 skips to the next level-1 heading or the end; letter case plays no part.
    EXPECT_EQ(RecapTrimmer::stripTranscriptSections("# RAW TRANSCRIPT\n## Teil\nx\n# Fazit\ny"), "# Fazit\ny");
    // When nothing survives, the result is the empty string.
    EXPECT_EQ(RecapTrimmer::stripTranscriptSections("# raw transcript\n## Teil\nx"), "");
    // Seven marks are no heading: the line stays.
    EXPECT_EQ(RecapTrimmer::stripTranscriptSections("####### Transkript\nText"), "####### Transkript\nText");
    // CR LF lines: the heading is still found and the kept lines keep their breaks.
    EXPECT_EQ(RecapTrimmer::stripTranscriptSections("## Notizen\r\nok\r\n## Transkript\r\nweg\r\n"),
              "## Notizen\r\nok");
}

TEST(RecapTrimmer, CapsAtWordBoundariesCountingCharacters) {
    struct Case {
        const char* name;
        std::string text;
        int maxChars;
        std::string expected;
    };
    const std::string decomposed = "e\u0301"; // one character, two scalars
    std::string twelveAccents;
    std::string tenAccents;
    for (int i = 0; i < 12; ++i) {
        twelveAccents += decomposed;
        if (i < 10) tenAccents += decomposed;
    }
    // cap counts user-perceived characters, not bytes or scalars. Past the limit it takes the
    // first maxChars characters and cuts at their last space or line feed, but only when more than
    // half the limit lies before that point; otherwise it cuts hard. Trailing blanks are removed
    // and an ellipsis follows. With limit 10, a space after six characters gives "abcdef…", while
    // one after five gives "abcde fghi…". A limit of zero or below leaves the text alone.
    const Case cases[] = {
        {"exactly at the limit", "abcdefghij", 10, "abcdefghij"},
        {"one long word", "abcdefghijklmno", 10, "abcdefghij\u2026"},
        {"space at the 7th place", "abcdef ghijklmnop", 10, "abcdef\u2026"},
        {"space at the 6th place is exactly half", "abcde fghijklmnop", 10, "abcde fghi\u2026"},
        {"only the last space counts", "a bcdefghijklmnop", 10, "a bcdefghi\u2026"},
        {"line feed is a cutting point", "abcdef\nghijklmnop", 10, "abcdef\u2026"},
        {"tab is no cutting point", "abcdef\tghijklmnop", 10, "abcdef\tghi\u2026"},
        {"trailing blanks are trimmed", "abcdefg   hijkl", 10, "abcdefg\u2026"},
        {"zero keeps the text", "abcdefghijklmno", 0, "abcdefghijklmno"},
        {"negative keeps the text", "abcdefghijklmno", -3, "abcdefghijklmno"},
        {"combining marks count once", twelveAccents, 10, tenAccents + "\u2026"},
        {"CR LF is one character", "abcdefghi\r\n", 10, "abcdefghi\r\n"},
        {"CR LF is a cutting point", "abcdef\r\nghijklm", 10, "abcdef\u2026"},
        {"emoji sequence counts once", "\U0001F469\u200D\U0001F4BB abcdefghijk", 5,
         "\U0001F469\u200D\U0001F4BB abc\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecapTrimmer::cap(c.text, c.maxChars), c.expected) << c.name;
    }
}

TEST(RecapTrimmer, TrimStripsThenCaps) {
    // After stripping, "## Fazit\nalles gut gelaufen" is capped at 12: the line feed follows 8
    // characters, more than half of 12, so the cut lands there.
    EXPECT_EQ(RecapTrimmer::trim("## Transkript\nlang lang lang\n## Fazit\nalles gut gelaufen", 12), "## Fazit\u2026");
    EXPECT_EQ(RecapTrimmer::trim("# Transkript\nnur Rohtext"), "");
    const std::string longRecap(2500, 'x');
    // Without a limit argument, 2500 characters are cut to 2000 plus an ellipsis.
    EXPECT_EQ(RecapTrimmer::trim(longRecap), std::string(2000, 'x') + "\u2026");
}
