/*
 * Tests LineDescriber, which sends one chat request built by LinePromptBuilder for all given
 * LineContexts. It maps the model's JSON reply back to line IDs as LineSuggestions. FakeChat
 * returns a fixed reply and records each request, so tests can check the system text, prompt and
 * token limit. Reply entries are matched by their 1-based position in the context list, and their
 * text is trimmed. No lines or an unusable reply raise LineDescriberError, while a chat error
 * propagates unchanged and is not retried.
 */
#include "LedraAI/LineDescriber.h"
#include "SarvoAI/SummarizationError.h"

#include "Support/FakeChat.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace ledra;
using ledra::testing::FakeChat;

namespace {

// Minimal draft line; the automatic flag decides whether it is sent to the describer.
struct DraftLine {
    std::string id;
    bool automatic;
    std::string description;
};

// Hours, engagement and period are fixed; entries and recaps stay empty unless a test sets them.
LineContext contextFor(const DraftLine& line) {
    return {.lineID = line.id,
            .currentDescription = line.description,
            .hours = "2,5",
            .engagementName = "Relaunch",
            .dayOrPeriod = "März 2025",
            .entryDescriptions = {},
            .recapExcerpts = {}};
}

} // namespace

TEST(LineDescriber, AutomaticLinesGetTheirDescriptionsUserLinesStayUntouched) {
    // A draft as the application model hands it over: only automatic lines become contexts.
    std::vector<DraftLine> draft = {
        {"auto-1", true, "Entwicklung"},
        {"user-1", false, "Reisekosten pauschal"},
        {"auto-2", true, "Meeting"},
    };
    std::vector<LineContext> contexts;
    for (const auto& line : draft) {
        if (line.automatic) contexts.push_back(contextFor(line));
    }
    // The model also tries to word the user line by its id; that entry is dropped.
    auto chat = std::make_shared<FakeChat>("Gerne:\n```json\n["
                                           "{\"position\": 2, \"beschreibung\": \"Abstimmung zum Relaunch\"},"
                                           "{\"id\": \"user-1\", \"beschreibung\": \"Überschrieben\"},"
                                           "{\"position\": 1, \"beschreibung\": \" Umsetzung der Startseite \"}]\n```");
    // recapCap and maxTokens are passed through to the prompt builder and the chat request.
    const LineDescriber describer{.chat = chat, .recapCap = 2000, .maxTokens = 1024};

    const auto suggestions = describer.describe(contexts);
    // Suggestions follow the reply's order, not the contexts'. Position 2 maps to the second
    // context, "auto-2", and the padded text is trimmed. The reply's leading prose and code fence
    // do not stop the array from being found.
    EXPECT_EQ(suggestions, (std::vector<LineSuggestion>{{"auto-2", "Abstimmung zum Relaunch"},
                                                        {"auto-1", "Umsetzung der Startseite"}}));
    // Suggestions are applied by ID, so the user line keeps its text because no suggestion names
    // it.
    for (const auto& suggestion : suggestions) {
        for (auto& line : draft) {
            if (line.id == suggestion.lineID) line.description = suggestion.suggestion;
        }
    }
    EXPECT_EQ(draft[0].description, "Umsetzung der Startseite");
    EXPECT_EQ(draft[1].description, "Reisekosten pauschal");
    EXPECT_EQ(draft[2].description, "Abstimmung zum Relaunch");

    // All lines share one request, whose prompt must equal the builder's output for the same
    // contexts and cap.
    ASSERT_EQ(chat->requests().size(), 1u);
    EXPECT_EQ(chat->requests()[0].system, LinePromptBuilder::systemPrompt);
    EXPECT_EQ(chat->requests()[0].prompt, LinePromptBuilder::userPrompt(contexts, 2000));
    EXPECT_EQ(chat->requests()[0].maxTokens, 1024);
}

TEST(LineDescriber, PassesTheRecapCapToThePrompt) {
    auto chat = std::make_shared<FakeChat>(R"([{"position": 1, "beschreibung": "x"}])");
    auto context = contextFor({"a", true, ""});
    context.recapExcerpts = {"eins zwei drei vier fünf sechs"};
    LineDescriber{.chat = chat, .recapCap = 10, .maxTokens = 5}.describe({context});
    // With a cap of 10 the excerpt appears, indented by two spaces, as "eins zwei" followed by an
    // ellipsis.
    EXPECT_NE(chat->requests()[0].prompt.find("  eins zwei\u2026\n"), std::string::npos);
    EXPECT_EQ(chat->requests()[0].maxTokens, 5);
}

TEST(LineDescriber, Failures) {
    // An empty context list raises NoLines before any request is sent, so FakeChat records
    // nothing.
    auto unused = std::make_shared<FakeChat>("[]");
    try {
        LineDescriber{.chat = unused}.describe({});
        ADD_FAILURE() << "no error";
    } catch (const LineDescriberError& error) {
        EXPECT_EQ(error, LineDescriberError(LineDescriberError::NoLines{}));
    }
    EXPECT_TRUE(unused->requests().empty());

    // A reply without a JSON array raises UnparseableResponse holding the raw text, and
    // description() appends that text to a fixed German message.
    const std::string prose = "Ich kann leider keine Beschreibungen liefern.";
    try {
        LineDescriber{.chat = std::make_shared<FakeChat>(prose)}.describe({contextFor({"a", true, ""})});
        ADD_FAILURE() << "no error";
    } catch (const LineDescriberError& error) {
        EXPECT_EQ(error, LineDescriberError(LineDescriberError::UnparseableResponse{prose}));
        EXPECT_EQ(error.description(), "Die AI hat keine verwertbare Antwort geliefert. Rohausgabe:\n" + prose);
    }

    // The chat callback itself throws, standing in for a provider failure; the error must reach
    // the caller as the same SummarizationError.
    auto failing = std::make_shared<FakeChat>(
        [](const CancellationToken&) -> std::string { throw SummarizationError(SummarizationError::MissingAPIKey{}); });
    try {
        LineDescriber{.chat = failing}.describe({contextFor({"a", true, ""})});
        ADD_FAILURE() << "no error";
    } catch (const SummarizationError& error) {
        EXPECT_EQ(error, SummarizationError(SummarizationError::MissingAPIKey{}));
    }
    // The failed call is made once only.
    EXPECT_EQ(failing->requests().size(), 1u) << "no retry";
}
