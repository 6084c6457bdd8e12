/*
 * Builds the user-facing message of each SummarizationError case by joining aitexts fragments with
 * the case's own fields, and stores that message as the runtime_error text beside the case itself.
 */
#include "SarvoAI/SummarizationError.h"

#include "SarvoAI/AITexts.h"

#include <type_traits>

namespace ledra {

std::string describe(const SummarizationError::Case& value) {
    using E = SummarizationError;
    // if constexpr picks one branch per alternative at compile time, and the closing static_assert
    // makes a new alternative without its own branch fail to compile. Example: Http with status
    // 503 and body "x" gives httpError followed by "503: x".
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, E::Http>) {
                return std::string(aitexts::httpError) + std::to_string(c.status) + ": " + c.body;
            } else if constexpr (std::is_same_v<T, E::InvalidJSON>) {
                return std::string(aitexts::invalidJSON) + c.text;
            } else if constexpr (std::is_same_v<T, E::ModelUnavailable>) {
                return std::string(aitexts::modelUnavailableStart) + c.model
                       + std::string(aitexts::modelUnavailableEnd);
            } else if constexpr (std::is_same_v<T, E::StreamError>) {
                return std::string(aitexts::streamError) + c.text;
            } else if constexpr (std::is_same_v<T, E::Truncated>) {
                return std::string(aitexts::truncatedStart) + std::to_string(c.maxTokens)
                       + std::string(aitexts::truncatedEnd);
            } else if constexpr (std::is_same_v<T, E::EmptyResponse>) {
                return std::string(aitexts::emptyResponse);
            } else if constexpr (std::is_same_v<T, E::MissingAPIKey>) {
                return std::string(aitexts::missingAPIKey);
            } else if constexpr (std::is_same_v<T, E::ContentFlagged>) {
                return std::string(aitexts::contentFlagged);
            } else if constexpr (std::is_same_v<T, E::TimedOut>) {
                return std::string(aitexts::timedOut);
            } else {
                static_assert(std::is_same_v<T, E::ContextWindowExceeded>);
                return std::string(aitexts::contextWindowExceeded);
            }
        },
        value);
}

// describe reads value before it is moved into value_, because the base class is initialised
// before the members.
SummarizationError::SummarizationError(Case value) : std::runtime_error(describe(value)), value_(std::move(value)) {}

} // namespace ledra
