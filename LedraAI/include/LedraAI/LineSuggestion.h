#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ledra {

// The model's proposed description for one invoice line.
struct LineSuggestion {
    std::string lineID;
    std::string suggestion;
    friend bool operator==(const LineSuggestion&, const LineSuggestion&) = default;
};

// The line describer's own failures, with German descriptions.
class LineDescriberError : public std::runtime_error {
public:
    // Nothing usable came out of the model's answer; `raw` is the whole answer.
    struct UnparseableResponse {
        std::string raw;
        friend bool operator==(const UnparseableResponse&, const UnparseableResponse&) = default;
    };
    // There are no automatic lines to word.
    struct NoLines {
        friend bool operator==(const NoLines&, const NoLines&) = default;
    };
    using Case = std::variant<UnparseableResponse, NoLines>;

    explicit LineDescriberError(Case value);

    const Case& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }

    // The German text; a raw answer of more than 400 characters is shown as its first 400 and "…".
    std::string description() const { return what(); }

    friend bool operator==(const LineDescriberError& a, const LineDescriberError& b) { return a.value_ == b.value_; }

private:
    Case value_;
};

// Reads the model's answer to the line prompt. Stateless.
namespace LineSuggestionParser {

// The text of the first JSON array in `answer` (from its first "[" to the matching "]",
// brackets inside strings ignored), or nothing when that array never closes.
std::optional<std::string> extractJSONArray(std::string_view answer);

// The number in a position given as text ("3", "Position 3", "3."): the first run of
// Unicode number characters, read when it holds only the digits 0...9 and fits in 64 bits.
std::optional<int64_t> positionFromText(std::string_view text);

// One suggestion per line the answer names (by position 1...n in lineIDs, else by exact
// id), trimmed, the first entry per line winning, in answer order. Throws
// LineDescriberError::UnparseableResponse with the whole answer when nothing usable is left.
std::vector<LineSuggestion> parse(std::string_view answer, const std::vector<std::string>& lineIDs);

} // namespace LineSuggestionParser

} // namespace ledra
