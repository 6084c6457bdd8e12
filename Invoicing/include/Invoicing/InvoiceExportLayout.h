#pragma once

// The folder tree of exported invoice files: a user-editable list of segments
// (invoice-data tokens and fixed texts) rendered into a relative path such as
// "2025/Müller GmbH/RE-2025-001.pdf".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ledra {

enum class InvoicePathToken { year, month, client, project, number };

inline constexpr std::array<InvoicePathToken, 5> allInvoicePathTokens = {
    InvoicePathToken::year,    InvoicePathToken::month,  InvoicePathToken::client,
    InvoicePathToken::project, InvoicePathToken::number,
};

// "year", "month", "client", "project", "number".
std::string rawValue(InvoicePathToken token);
std::optional<InvoicePathToken> invoicePathTokenFromRawValue(std::string_view text);

class InvoiceExportLayout {
public:
    // A token (placeholder for invoice data) or a literal (fixed text, kept exactly
    // as entered and cleaned only when a path is rendered).
    class Segment {
    public:
        static Segment token(InvoicePathToken token);
        static Segment literal(std::string text);

        bool isToken() const { return std::holds_alternative<InvoicePathToken>(value_); }
        // Only for a token / only for a literal.
        InvoicePathToken tokenValue() const { return std::get<InvoicePathToken>(value_); }
        const std::string& literalText() const { return std::get<std::string>(value_); }

        // Tokens of the same case, or literals whose texts are canonically equivalent.
        friend bool operator==(const Segment& a, const Segment& b);

    private:
        explicit Segment(std::variant<InvoicePathToken, std::string> value) : value_(std::move(value)) {}
        std::variant<InvoicePathToken, std::string> value_;
    };

    explicit InvoiceExportLayout(std::vector<Segment> segments);

    // year, client, project, number.
    static InvoiceExportLayout standard();

    // Stored form: a token as its text, a literal as "lit:" + its text.
    std::vector<std::string> rawTokens() const;
    // Entries that are neither "lit:..." nor exactly a token text are dropped.
    static InvoiceExportLayout fromRawTokens(const std::vector<std::string>& rawTokens);

    const std::vector<Segment>& segments() const { return segments_; }

    // Relative path of the export file: the non-empty parts of the segments, the last
    // one as file stem ("<stem>.<ext>"), the others as folders, joined with "/". With
    // no non-empty part the stem is the cleaned number. Never fails; never has a
    // leading or trailing "/", an empty component, or a "." / ".." component, so it
    // always stays inside the export folder. `ext` is used as given.
    std::string relativePath(std::optional<int64_t> year, std::optional<int64_t> month, std::string_view client,
                             const std::optional<std::string>& project, std::string_view number,
                             std::string_view ext) const;

    // Cleans one path component: "/", ":" and "\" become "-"; control (Cc) and
    // format (Cf) characters are removed; space separators (Zs) and tabs are trimmed
    // at both ends. A component made only of full stops ("." or "..") has each full
    // stop replaced by "_", so it can never name the current or parent folder.
    static std::string sanitize(std::string_view component);

    friend bool operator==(const InvoiceExportLayout& a, const InvoiceExportLayout& b) = default;

private:
    std::vector<Segment> segments_;
};

} // namespace ledra
