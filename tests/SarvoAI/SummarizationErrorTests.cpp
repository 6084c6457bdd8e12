/*
 * Tests that each SummarizationError case yields its user-facing text through both description and
 * what, and that equality looks at both the case and the payload.
 */
#include "SarvoAI/SummarizationError.h"

#include <gtest/gtest.h>

using namespace ledra;

TEST(SummarizationError, Descriptions) {
    using E = SummarizationError;
    struct Case {
        E::Case value;
        std::string text;
    };
    // Payloads are inserted verbatim, newlines and empty values included; an empty model name
    // still appears between the quotation marks.
    const Case cases[] = {
        {E::Http{503, "{\"error\": \"overloaded\"}\nline two"},
         "Server error 503: {\"error\": \"overloaded\"}\nline two"},
        {E::Http{-1, ""}, "Server error -1: "},
        {E::InvalidJSON{"{oops"}, "The model returned malformed output: {oops"},
        {E::ModelUnavailable{"llama3.2"}, "The model \u201Cllama3.2\u201D is not available."},
        {E::ModelUnavailable{""}, "The model \u201C\u201D is not available."},
        {E::StreamError{"overloaded_error"}, "The model reported an error while streaming: overloaded_error"},
        {E::Truncated{1024}, "The answer was cut off at the model's output limit (1024 tokens) and may be incomplete."},
        {E::EmptyResponse{}, "The model returned an empty response."},
        {E::MissingAPIKey{}, "No API key is set."},
        {E::ContentFlagged{},
         "Apple Intelligence declined this content (on-device safety filter). Try rephrasing, or switch the backend in "
         "Settings \u2192 Summary."},
        {E::TimedOut{},
         "Summarization took too long and was stopped. Try again, or switch the backend in Settings \u2192 Summary."},
        {E::ContextWindowExceeded{},
         "This request is too long for the on-device model's context window. Try a shorter question, or switch the "
         "backend in Settings \u2192 Summary."},
    };
    for (const auto& c : cases) {
        const E error(c.value);
        EXPECT_EQ(error.description(), c.text);
        // what() returns the same text as description.
        EXPECT_STREQ(error.what(), c.text.c_str());
    }
}

TEST(SummarizationError, EqualityComparesCaseAndPayload) {
    using E = SummarizationError;
    EXPECT_EQ(E(E::TimedOut{}), E(E::TimedOut{}));
    // Cases with a payload are equal only when every field matches.
    EXPECT_EQ(E(E::Http{500, "x"}), E(E::Http{500, "x"}));
    EXPECT_NE(E(E::Http{500, "x"}), E(E::Http{502, "x"}));
    EXPECT_NE(E(E::Http{500, "x"}), E(E::Http{500, "y"}));
    // The same payload text in two different cases still compares unequal.
    EXPECT_NE(E(E::InvalidJSON{"a"}), E(E::StreamError{"a"}));
}
