/*
 * Builds and reads invoice numbers made of the prefix, a hyphen, the year, a hyphen and the
 * sequence zero-padded to three places. format joins the parts in that order. parse splits the
 * text at every hyphen and checks the shape: exactly three parts, the first equal to the prefix,
 * the second four characters long. It then reads the year and the sequence with parseSignedDecimal
 * and fails when either one does not read.
 */
#include "Invoicing/InvoiceNumber.h"

#include "Platform/Format.h"

#include <charconv>
#include <vector>

namespace ledra {

namespace {

// An optional '+' or '-' followed by one or more ASCII digits, within int64.
std::optional<int64_t> parseSignedDecimal(std::string_view text) {
    // The sign is stripped from a copy, so `text` still holds the sign for the negative case
    // below.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign or an empty text has no digits and is rejected.
    if (digits.empty()) {
        return std::nullopt;
    }
    // Every remaining character must be an ASCII digit, so spaces, a second sign or a decimal
    // point all fail.
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // from_chars takes '-' but not '+'; parse the sign together with the digits so
    // that INT64_MIN stays representable.
    std::string_view number = negative ? text : digits;
    int64_t value = 0;
    // An out-of-range value makes from_chars report result_out_of_range, which becomes nullopt, as
    // does any unread trailing character.
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string InvoiceNumber::format(int64_t year, int64_t sequence) {
    std::string text(prefix);
    text += '-';
    text += std::to_string(year);
    text += '-';
    text += zeroPadded(sequence, 3);
    return text;
}

std::optional<InvoiceNumber::Parsed> InvoiceNumber::parse(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        // Each hyphen ends a part, so "a--b" gives an empty middle part.
        std::size_t hyphen = text.find('-', start);
        if (hyphen == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, hyphen - start));
        start = hyphen + 1;
    }
    // A value that contains a hyphen, such as a negative sequence, yields more than three parts
    // and is rejected here. The year length counts characters, so a sign counts toward the four.
    if (parts.size() != 3 || parts[0] != prefix || parts[1].size() != 4) {
        return std::nullopt;
    }
    auto year = parseSignedDecimal(parts[1]);
    auto sequence = parseSignedDecimal(parts[2]);
    if (!year || !sequence) {
        return std::nullopt;
    }
    return Parsed{*year, *sequence};
}

} // namespace ledra
