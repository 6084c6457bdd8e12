#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace ledra {

// The failures that the language-model backends recognise themselves, each with an
// English description meant for the user. Transport errors are not wrapped.
class SummarizationError : public std::runtime_error {
public:
    // A status outside 200...299 (or a failed run of a command-line tool) with the body.
    struct Http {
        int64_t status = 0;
        std::string body;
        friend bool operator==(const Http&, const Http&) = default;
    };
    struct InvalidJSON {
        std::string text;
        friend bool operator==(const InvalidJSON&, const InvalidJSON&) = default;
    };
    // The named model is not installed.
    struct ModelUnavailable {
        std::string model;
        friend bool operator==(const ModelUnavailable&, const ModelUnavailable&) = default;
    };
    // The stream reported an error event.
    struct StreamError {
        std::string text;
        friend bool operator==(const StreamError&, const StreamError&) = default;
    };
    // The answer stopped at the output limit.
    struct Truncated {
        int64_t maxTokens = 0;
        friend bool operator==(const Truncated&, const Truncated&) = default;
    };
    struct EmptyResponse {
        friend bool operator==(const EmptyResponse&, const EmptyResponse&) = default;
    };
    struct MissingAPIKey {
        friend bool operator==(const MissingAPIKey&, const MissingAPIKey&) = default;
    };
    struct ContentFlagged {
        friend bool operator==(const ContentFlagged&, const ContentFlagged&) = default;
    };
    struct TimedOut {
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };
    struct ContextWindowExceeded {
        friend bool operator==(const ContextWindowExceeded&, const ContextWindowExceeded&) = default;
    };

    using Case = std::variant<Http, InvalidJSON, ModelUnavailable, StreamError, Truncated, EmptyResponse, MissingAPIKey,
                              ContentFlagged, TimedOut, ContextWindowExceeded>;

    explicit SummarizationError(Case value);

    const Case& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }

    // The English text shown to the user, such as "Server error 503: <body>".
    std::string description() const { return what(); }

    // Same case with equal payloads.
    friend bool operator==(const SummarizationError& a, const SummarizationError& b) { return a.value_ == b.value_; }

private:
    Case value_;
};

// The description of a case (what SummarizationError::description() gives).
std::string describe(const SummarizationError::Case& value);

} // namespace ledra
