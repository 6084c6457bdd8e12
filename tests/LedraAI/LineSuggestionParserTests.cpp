/*
 * Checks the parser that turns a free-text AI answer into per-line descriptions. It cuts the first
 * JSON array out of the answer, reads each entry's position or id against a fixed list of line
 * ids, and either returns the matched suggestions or throws an error carrying the whole answer.
 * Extraction and position reading are tested as separate steps, then whole answers go through
 * parse against the ids a, b and c. The last test covers how that error prints the raw answer.
 */
#include "LedraAI/LineSuggestion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ledra;

namespace {

// Line ids in order: position 1 maps to "a", 2 to "b" and 3 to "c", so any position above 3 is out
// of range.
const std::vector<std::string> ids = {"a", "b", "c"};

// Every parse test runs against this same three-line list; parse throws LineDescriberError for
// answers it refuses.
std::vector<LineSuggestion> parsed(const std::string& answer) { return LineSuggestionParser::parse(answer, ids); }

} // namespace

TEST(LineSuggestionParser, ExtractsTheFirstArray) {
    struct Case {
        std::string answer;
        std::optional<std::string> array;
    };
    // Extraction starts at the first '[' and stops at its matching ']'. It counts nested brackets
    // but ignores brackets inside JSON strings, even after an escaped quote. An answer with no '['
    // gives nullopt, and so does one whose first array never closes, even if a later bracket would
    // close.
    const Case cases[] = {
        {"Hier ist die Antwort:\n```json\n[{\"position\": 1}]\n```\nViel Erfolg!", "[{\"position\": 1}]"},
        {"[{\"beschreibung\": \"Phase [2] abgeschlossen\"}] danach",
         "[{\"beschreibung\": \"Phase [2] abgeschlossen\"}]"},
        {"[{\"beschreibung\": \"Er sagte \\\"]\\\" laut\"}]", "[{\"beschreibung\": \"Er sagte \\\"]\\\" laut\"}]"},
        {"[[1, 2], [3]] [4]", "[[1, 2], [3]]"},
        {"Siehe [Anhang] und dann [1, 2]", "[Anhang]"}, // only the first bracket is tried
        {"kein Array", std::nullopt},
        {"[{\"beschreibung\": \"offen\"}", std::nullopt},
        {"[\"]\"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineSuggestionParser::extractJSONArray(c.answer), c.array) << c.answer;
    }
}

TEST(LineSuggestionParser, ReadsPositionsGivenAsText) {
    struct Case {
        std::string text;
        std::optional<int64_t> position;
    };
    // The first run of digits is read and any sign or text around it is ignored, so "-2" reads as
    // 2. Only ASCII 0 to 9 count, and a run that touches any other numeral is refused. A value
    // beyond the int64 range gives nullopt, while the int64 maximum itself is accepted.
    const Case cases[] = {
        {"3", 3},
        {"Position 3", 3},
        {"3.", 3},
        {"Nr. 12 von 20", 12},
        {"-2", 2},
        {"keine", std::nullopt},
        {"", std::nullopt},
        {"\u0663", std::nullopt},  // ARABIC-INDIC DIGIT THREE is a number, but no digit 0...9
        {"1\u00B2", std::nullopt}, // a superscript inside the run
        {"99999999999999999999", std::nullopt},
        {"9223372036854775807", 9223372036854775807},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineSuggestionParser::positionFromText(c.text), c.position) << c.text;
    }
}

TEST(LineSuggestionParser, AcceptedAnswers) {
    using S = std::vector<LineSuggestion>;
    struct Case {
        const char* name;
        std::string answer;
        S expected;
    };
    // A position from 1 to 3 picks that line; only when the position is missing or unusable is the
    // id matched, exactly and with case. Positions may be integers, whole-valued numbers or text
    // read as above; 0, negatives, fractions and booleans make the entry skipped. Results keep
    // answer order, the first usable entry for a line wins, and descriptions are trimmed only at
    // their ends.
    const Case cases[] = {
        {"plain array in answer order",
         R"([{"position": 2, "beschreibung": "Zwei"}, {"position": 1, "beschreibung": "Eins"}])",
         S{{"b", "Zwei"}, {"a", "Eins"}}},
        {"prose and a code fence around the array",
         "Gerne, hier die Vorschläge:\n```json\n[{\"position\": 1, \"beschreibung\": \"Konzept\"}]\n```",
         S{{"a", "Konzept"}}},
        {"bracket and escaped quote inside a description",
         R"([{"position": 1, "beschreibung": "Phase [2]: \"Go-Live\""}])", S{{"a", "Phase [2]: \"Go-Live\""}}},
        {"first entry per line wins",
         R"([{"position": 1, "beschreibung": "Erst"}, {"position": 1, "beschreibung": "Zweit"}])", S{{"a", "Erst"}}},
        {"position out of range falls back to the id", R"([{"position": 7, "id": "b", "beschreibung": "Per Id"}])",
         S{{"b", "Per Id"}}},
        {"a valid position beats another line's id", R"([{"position": 3, "id": "a", "beschreibung": "Drei"}])",
         S{{"c", "Drei"}}},
        {"position as text", R"([{"position": "Position 2", "beschreibung": "Text"}])", S{{"b", "Text"}}},
        {"position as a whole number with fraction part", R"([{"position": 2.0, "beschreibung": "Z"}])", S{{"b", "Z"}}},
        {"blank description does not take its line",
         R"([{"position": 1, "beschreibung": "   "}, {"position": 1, "beschreibung": "Später"}])", S{{"a", "Später"}}},
        {"trimmed outside, unchanged inside", R"([{"position": 1, "beschreibung": " \n Review\n mit  Team \t"}])",
         S{{"a", "Review\n mit  Team"}}},
        {"unusable entries are skipped",
         R"([{"position": 0, "beschreibung": "Null"}, {"position": -1, "beschreibung": "Minus"},
             {"position": "ohne Ziffer", "beschreibung": "Text"}, {"id": "B", "beschreibung": "Groß"},
             {"position": true, "id": null, "beschreibung": "Bool"}, {"position": 2.5, "beschreibung": "Halb"},
             {"id": "c", "beschreibung": "Treffer", "extra": [1, 2]}])",
         S{{"c", "Treffer"}}},
        {"only the second of three lines", R"([{"position": 2, "beschreibung": "Nur zwei"}])", S{{"b", "Nur zwei"}}},
    };
    for (const auto& c : cases) {
        // Parse throws on refusal, so an unexpected exception is caught and reported under the
        // case name instead of ending the whole test.
        try {
            EXPECT_EQ(parsed(c.answer), c.expected) << c.name;
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

TEST(LineSuggestionParser, RefusedAnswersCarryTheWholeAnswer) {
    // Each of these makes parse throw UnparseableResponse with the answer unchanged. The causes
    // are: no array, an unclosed or invalid array, a missing, null or non-string description, a
    // non-string id, a non-object element, an empty array, or an array in which no entry lands on
    // a line, including one whose only description is blank.
    const std::string refused[] = {
        "Leider kann ich das nicht.",
        R"([{"position": 1, "beschreibung": "offen")",
        R"([{"position": 1, "beschreibung": "x",}])",
        R"([{"position": 1}])",
        R"([{"position": 1, "beschreibung": null}])",
        R"([{"position": 1, "beschreibung": 42}])",
        R"([{"position": 1, "id": 5, "beschreibung": "Zahl als Id"}])",
        R"([{"position": 1, "beschreibung": "gut"}, "kein Objekt"])",
        "[1, 2, 3]",
        "[]",
        R"([{"position": 9, "beschreibung": "außerhalb"}, {"id": "z", "beschreibung": "fremd"}])",
        R"([{"position": 1, "beschreibung": " \n "}])",
    };
    for (const auto& answer : refused) {
        try {
            parsed(answer);
            // Reached only if parse returned instead of throwing.
            ADD_FAILURE() << "accepted: " << answer;
        } catch (const LineDescriberError& error) {
            EXPECT_EQ(error, LineDescriberError(LineDescriberError::UnparseableResponse{answer}));
        }
    }
}

TEST(LineDescriberError, DescriptionsShortenLongAnswers) {
    const std::string prefix = "Die AI hat keine verwertbare Antwort geliefert. Rohausgabe:\n";
    // The description shows the raw answer in full up to 400 characters; at 401 the first 400 are
    // kept and an ellipsis is appended.
    const std::string exact(400, 'x');
    EXPECT_EQ(LineDescriberError(LineDescriberError::UnparseableResponse{exact}).description(), prefix + exact);
    EXPECT_EQ(LineDescriberError(LineDescriberError::UnparseableResponse{exact + "y"}).description(),
              prefix + exact + "\u2026");
    // 400 characters of two bytes each are still shown whole.
    std::string umlauts;
    for (int i = 0; i < 400; ++i)
        umlauts += "ä";
    EXPECT_EQ(LineDescriberError(LineDescriberError::UnparseableResponse{umlauts}).description(), prefix + umlauts);
    // Without lines there is no raw answer, so this case has its own fixed message.
    EXPECT_EQ(LineDescriberError(LineDescriberError::NoLines{}).description(),
              "Keine automatischen Positionen vorhanden, die die AI ausfüllen könnte.");
    // Errors compare by their payload, so two unparseable answers with different text are unequal.
    EXPECT_NE(LineDescriberError(LineDescriberError::UnparseableResponse{"a"}),
              LineDescriberError(LineDescriberError::UnparseableResponse{"b"}));
}
