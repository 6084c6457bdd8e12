#pragma once

// Every user text of the language-model layer, in one place.

#include <string_view>

namespace ledra::aitexts {

// SummarizationError descriptions; payloads go between the parts.
inline constexpr std::string_view httpError = "Server error ";
inline constexpr std::string_view invalidJSON = "The model returned malformed output: ";
// The model name goes between this and modelUnavailableEnd, inside curly quotes.
inline constexpr std::string_view modelUnavailableStart = "The model \u201C";
inline constexpr std::string_view modelUnavailableEnd = "\u201D is not available.";
inline constexpr std::string_view streamError = "The model reported an error while streaming: ";
// The output limit in tokens goes between this and truncatedEnd.
inline constexpr std::string_view truncatedStart = "The answer was cut off at the model's output limit (";
inline constexpr std::string_view truncatedEnd = " tokens) and may be incomplete.";
inline constexpr std::string_view emptyResponse = "The model returned an empty response.";
inline constexpr std::string_view missingAPIKey = "No API key is set.";
inline constexpr std::string_view contentFlagged =
    "Apple Intelligence declined this content (on-device safety filter). Try rephrasing, or switch the backend in "
    "Settings \u2192 Summary.";
inline constexpr std::string_view timedOut =
    "Summarization took too long and was stopped. Try again, or switch the backend in Settings \u2192 Summary.";
inline constexpr std::string_view contextWindowExceeded =
    "This request is too long for the on-device model's context window. Try a shorter question, or switch the "
    "backend in Settings \u2192 Summary.";

} // namespace ledra::aitexts
