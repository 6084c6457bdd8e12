/*
 * Pins the text LinePromptBuilder produces: the fixed system prompt, and a user prompt with one
 * "## Position n" block per context. The prompt is compared byte for byte with a golden file and
 * also checked by substring. One fixture fills every field with padded, blank and multi-line
 * entries and recaps under different headings; the other leaves every field blank. Blank fields
 * print as "(keine Angabe)", recap excerpts are cut to the given cap with an ellipsis, and line
 * IDs never appear in the prompt.
 */
#include "LedraAI/LinePrompt.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace ledra;

namespace {

// The golden file directory comes from the LEDRA_TEST_SOURCE_DIR build definition.
const std::string goldenDir = std::string(LEDRA_TEST_SOURCE_DIR) + "/golden/";

// A padded description, an entry that is only whitespace, a multi-line entry, and recaps mixing
// summary and transcript headings; the golden file pins how each is handled.
LineContext fullContext() {
    return {
        .lineID = "line-1",
        .currentDescription = "  Entwicklung  ",
        .hours = "12,5",
        .engagementName = "Website-Relaunch",
        .dayOrPeriod = "01.03.2025 – 31.03.2025",
        .entryDescriptions = {"  API-Anbindung\n", " \n ", "Review\nmit Team"},
        .recapExcerpts = {"## Zusammenfassung\nKickoff\n\nNächste Schritte\n## Transkript\nAnna: Hallo",
                          "# Transkript\nnur Rohtext", "\nAbnahme am Freitag\n"},
    };
}

// Every text field blank, no notes, and a recap that is only a transcript.
LineContext blankContext() {
    return {
        .lineID = "line-2",
        .currentDescription = "",
        .hours = "   ",
        .engagementName = "\n",
        .dayOrPeriod = "\t",
        .entryDescriptions = {},
        .recapExcerpts = {"# Raw Transcript\nAnna: Hallo"},
    };
}

} // namespace

TEST(LinePrompt, SystemTextIsFixed) {
    EXPECT_EQ(
        LinePromptBuilder::systemPrompt,
        "Du formulierst knappe, professionelle deutsche Rechnungspositions-Beschreibungen für "
        "Freelancer-Rechnungen (max. 12 Wörter, sachlich, ohne Anführungszeichen, keine Preise/Stunden im Text).");
}

TEST(LinePrompt, TwoLinesByteForByte) {
    // Both fixtures go into one prompt with a cap of 2000, so positions 1 and 2 and the closing
    // range are all covered by the golden file.
    const auto prompt = LinePromptBuilder::userPrompt({fullContext(), blankContext()}, 2000);
    EXPECT_EQ(prompt, ledra::testing::goldenText(goldenDir + "line-prompt-two-lines.txt"));
    // The ID "line-1" must be absent; the model sees only position numbers.
    EXPECT_EQ(prompt.find("line-1"), std::string::npos) << "line ids never reach the model";
}

TEST(LinePrompt, OneLineWithCappedRecap) {
    auto context = blankContext();
    context.recapExcerpts = {"Erste Runde Feedback eingearbeitet und besprochen"};
    // With a cap of 20 the recap is shortened to "Erste Runde" plus an ellipsis. The block ends
    // with a blank line directly before the closing instruction.
    const auto prompt = LinePromptBuilder::userPrompt({context}, 20);
    const std::string expectedBlock = "## Position 1\n"
                                      "- Engagement: (keine Angabe)\n"
                                      "- Zeitraum: (keine Angabe)\n"
                                      "- Stunden: (keine Angabe)\n"
                                      "- Aktuelle Beschreibung: (keine Angabe)\n"
                                      "- Meeting-Recaps (Kontext, nicht wörtlich übernehmen):\n"
                                      "  <recap>\n"
                                      "  Erste Runde\u2026\n"
                                      "  </recap>\n"
                                      "\n"
                                      "Antworte AUSSCHLIESSLICH";
    EXPECT_NE(prompt.find(expectedBlock), std::string::npos) << prompt;
    // The range in the closing sentence follows the number of contexts, here "1 bis 1".
    EXPECT_TRUE(prompt.ends_with("„position“ ist die Nummer der Position (1 bis 1).\n"
                                 "Keine Erklärungen, kein Markdown, nur das JSON-Array."));
}
