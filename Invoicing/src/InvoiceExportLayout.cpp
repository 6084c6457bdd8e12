/*
 * Builds relative file paths for exported invoices from a list of segments, each a token (year,
 * month, client, project, number) or a fixed literal. Layouts are stored as strings: tokens by
 * their text, literals behind "lit:". Reading them back drops unknown entries. relativePath fills
 * each segment, passes text through sanitize, drops empty parts, and uses the last part as the
 * file name and the rest as folders.
 */
#include "Invoicing/InvoiceExportLayout.h"

#include "Platform/Format.h"
#include "Platform/Text.h"

#include <utility>

namespace ledra {

namespace {

// Indexed by the token's underlying value, so the order must match the enum; at() throws
// std::out_of_range past the end.
constexpr std::array<std::string_view, 5> kTokenTexts = {"year", "month", "client", "project", "number"};
constexpr std::string_view kLiteralPrefix = "lit:";

// Characters stripped from both ends of a sanitized component: tab and Unicode space separators.
bool isTrimmed(char32_t c) { return c == U'\t' || generalCategory(c) == GeneralCategory::spaceSeparator; }

} // namespace

std::string rawValue(InvoicePathToken token) { return std::string(kTokenTexts.at(static_cast<std::size_t>(token))); }

std::optional<InvoicePathToken> invoicePathTokenFromRawValue(std::string_view text) {
    for (InvoicePathToken token : allInvoicePathTokens) {
        if (kTokenTexts.at(static_cast<std::size_t>(token)) == text) {
            return token;
        }
    }
    return std::nullopt;
}

InvoiceExportLayout::Segment InvoiceExportLayout::Segment::token(InvoicePathToken token) { return Segment(token); }

InvoiceExportLayout::Segment InvoiceExportLayout::Segment::literal(std::string text) {
    return Segment(std::move(text));
}

// A token equals only the same token. Literals match byte for byte or, failing that, under NFC, so
// composed and decomposed spellings are the same literal.
bool operator==(const InvoiceExportLayout::Segment& a, const InvoiceExportLayout::Segment& b) {
    if (a.isToken() || b.isToken()) {
        return a.isToken() && b.isToken() && a.tokenValue() == b.tokenValue();
    }
    return a.literalText() == b.literalText() || equalNFC(a.literalText(), b.literalText());
}

InvoiceExportLayout::InvoiceExportLayout(std::vector<Segment> segments) : segments_(std::move(segments)) {}

InvoiceExportLayout InvoiceExportLayout::standard() {
    return InvoiceExportLayout({Segment::token(InvoicePathToken::year), Segment::token(InvoicePathToken::client),
                                Segment::token(InvoicePathToken::project), Segment::token(InvoicePathToken::number)});
}

std::vector<std::string> InvoiceExportLayout::rawTokens() const {
    std::vector<std::string> result;
    result.reserve(segments_.size());
    for (const Segment& segment : segments_) {
        if (segment.isToken()) {
            result.push_back(rawValue(segment.tokenValue()));
        } else {
            // The prefix keeps a literal such as "year" apart from the token with that name.
            result.push_back(std::string(kLiteralPrefix) + segment.literalText());
        }
    }
    return result;
}

InvoiceExportLayout InvoiceExportLayout::fromRawTokens(const std::vector<std::string>& rawTokens) {
    std::vector<Segment> segments;
    for (const std::string& raw : rawTokens) {
        // Entries that are neither a "lit:" literal nor a known token text are skipped, so the
        // layout can end up with fewer segments than the input.
        if (raw.starts_with(kLiteralPrefix)) {
            segments.push_back(Segment::literal(raw.substr(kLiteralPrefix.size())));
        } else if (auto token = invoicePathTokenFromRawValue(raw)) {
            segments.push_back(Segment::token(*token));
        }
    }
    return InvoiceExportLayout(std::move(segments));
}

// Slash, colon and backslash become "-"; control and format characters are dropped; the ends are
// trimmed; a name made only of dots gets "_" for each dot. Example: " a/b: c " becomes "a-b- c",
// and ".." becomes "__".
std::string InvoiceExportLayout::sanitize(std::string_view component) {
    std::u32string kept;
    for (char32_t c : decodeUTF8(component)) {
        if (c == U'/' || c == U':' || c == U'\\') {
            kept.push_back(U'-');
            continue;
        }
        GeneralCategory category = generalCategory(c);
        if (category == GeneralCategory::control || category == GeneralCategory::format) {
            continue;
        }
        kept.push_back(c);
    }
    std::size_t begin = 0;
    std::size_t end = kept.size();
    while (begin < end && isTrimmed(kept[begin])) {
        ++begin;
    }
    while (end > begin && isTrimmed(kept[end - 1])) {
        --end;
    }
    std::u32string trimmed = kept.substr(begin, end - begin);
    // "." and ".." would name the current or the parent folder.
    if (!trimmed.empty() && trimmed.find_first_not_of(U'.') == std::u32string::npos) {
        trimmed.assign(trimmed.size(), U'_');
    }
    return encodeUTF8(trimmed);
}

// Example with the standard layout: year 2025, client "Client: Berlin", no project, number
// "RE-2025-001" and ext "pdf" give "2025/Client- Berlin/RE-2025-001.pdf".
std::string InvoiceExportLayout::relativePath(std::optional<int64_t> year, std::optional<int64_t> month,
                                              std::string_view client, const std::optional<std::string>& project,
                                              std::string_view number, std::string_view ext) const {
    std::vector<std::string> parts;
    for (const Segment& segment : segments_) {
        std::string part;
        if (!segment.isToken()) {
            part = sanitize(segment.literalText());
        } else {
            switch (segment.tokenValue()) {
            // The year is written without padding and the month is padded to two digits; an absent
            // value gives an empty part.
            case InvoicePathToken::year: part = year ? std::to_string(*year) : std::string(); break;
            case InvoicePathToken::month: part = month ? zeroPadded(*month, 2) : std::string(); break;
            case InvoicePathToken::client: part = sanitize(client); break;
            case InvoicePathToken::project: part = project ? sanitize(*project) : std::string(); break;
            case InvoicePathToken::number: part = sanitize(number); break;
            }
        }
        // Empty parts are skipped, so a missing project or month removes a folder level instead of
        // leaving an empty one.
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
    }
    std::string stem;
    // With no part left, the file is named after the sanitized number alone. The extension is
    // always appended as given, without sanitizing.
    if (parts.empty()) {
        stem = sanitize(number);
    } else {
        stem = std::move(parts.back());
        parts.pop_back();
    }
    std::string path;
    for (const std::string& folder : parts) {
        path += folder;
        path += '/';
    }
    path += stem;
    path += '.';
    path += ext;
    return path;
}

} // namespace ledra
