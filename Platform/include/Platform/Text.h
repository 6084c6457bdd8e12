#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ledra {

// Canonical composed form (NFC). Invalid UTF-8 is replaced by U+FFFD first.
std::string toNFC(std::string_view text);

// Equality under canonical equivalence: "e\u0301" equals "\u00E9".
bool equalNFC(std::string_view a, std::string_view b);

// Texts compare under canonical equivalence everywhere (equalNFC, with a fast path
// for ASCII). An absent text equals only an absent one; lists compare element by
// element in order.
bool textEqual(std::string_view a, std::string_view b);
inline bool textEqual(const std::string& a, const std::string& b) {
    return textEqual(std::string_view(a), std::string_view(b));
}
bool textEqual(const std::optional<std::string>& a, const std::optional<std::string>& b);
bool textEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Field-by-field equality of two records given as std::tie(...) of their fields:
// texts (also optional texts and lists of texts) under canonical equivalence, every
// other field with ==. For record types whose operator== is this rule.
template <class T>
bool fieldEqual(const T& a, const T& b) {
    if constexpr (
        std::is_same_v<
            T,
            std::
                string> || std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::vector<std::string>>) {
        return textEqual(a, b);
    } else {
        return a == b;
    }
}
template <class... Fields>
bool fieldsEqual(const std::tuple<const Fields&...>& a, const std::tuple<const Fields&...>& b) {
    return std::apply(
        [&](const auto&... x) { return std::apply([&](const auto&... y) { return (fieldEqual(x, y) && ...); }, b); },
        a);
}

// <0, 0, >0 by the Unicode scalar values of the NFC forms (for ASCII: byte order).
int compareNFC(std::string_view a, std::string_view b);

// Stable sort by the NFC form of key(element) (anything convertible to std::string_view,
// usually std::string). Each key is normalised once.
template <class T, class Key>
void stableSortByNFC(std::vector<T>& items, Key key) {
    std::vector<std::pair<std::string, std::size_t>> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& k = key(items[i]);
        keyed.emplace_back(toNFC(std::string_view(k)), i);
    }
    // Valid UTF-8 in byte order (compared as unsigned bytes) is scalar-value order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (auto& entry : keyed) {
        sorted.push_back(std::move(items[entry.second]));
    }
    items = std::move(sorted);
}

enum class GeneralCategory {
    uppercaseLetter,      // Lu
    lowercaseLetter,      // Ll
    titlecaseLetter,      // Lt
    modifierLetter,       // Lm
    otherLetter,          // Lo
    nonspacingMark,       // Mn
    spacingMark,          // Mc
    enclosingMark,        // Me
    decimalNumber,        // Nd
    letterNumber,         // Nl
    otherNumber,          // No
    connectorPunctuation, // Pc
    dashPunctuation,      // Pd
    openPunctuation,      // Ps
    closePunctuation,     // Pe
    initialPunctuation,   // Pi
    finalPunctuation,     // Pf
    otherPunctuation,     // Po
    mathSymbol,           // Sm
    currencySymbol,       // Sc
    modifierSymbol,       // Sk
    otherSymbol,          // So
    spaceSeparator,       // Zs
    lineSeparator,        // Zl
    paragraphSeparator,   // Zp
    control,              // Cc
    format,               // Cf
    surrogate,            // Cs
    privateUse,           // Co
    unassigned,           // Cn
};

GeneralCategory generalCategory(char32_t scalar);

// Zs and U+0009.
bool isWhitespace(char32_t scalar);
// Z* (Zs, Zl, Zp), U+000A...U+000D and U+0085, plus U+0009.
bool isWhitespaceOrNewline(char32_t scalar);

std::string trimmingWhitespace(std::string_view text);
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Lower-casing with ICU's root locale (no Turkish dotless i and the like).
std::string lowercasedRoot(std::string_view text);

bool isValidUTF8(std::string_view text);
// Every invalid sequence becomes U+FFFD.
std::string sanitizedUTF8(std::string_view text);
// Invalid sequences decode to U+FFFD.
std::u32string decodeUTF8(std::string_view text);
// Surrogates and values above U+10FFFF are written as U+FFFD.
std::string encodeUTF8(std::u32string_view scalars);

// Byte offsets where the user-perceived characters (extended grapheme clusters) of
// valid UTF-8 `text` start, followed by text.size(): "a\r\nb" -> {0, 1, 3, 4}.
// Invalid UTF-8 is split as ICU reads it; the offsets stay within the text.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// The user-perceived characters of `text` in order, as views into it.
std::vector<std::string_view> graphemes(std::string_view text);
// How many user-perceived characters `text` has.
std::size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters of `text` (all of it when it has fewer).
std::string_view graphemePrefix(std::string_view text, std::size_t count);

// Decodes the scalar at `position` and moves `position` past it. An ill-formed
// sequence yields U+FFFD for its maximal valid prefix (at least one byte).
char32_t decodeUTF8Scalar(std::string_view text, size_t& position);
// Appends one scalar; surrogates and values above U+10FFFF as U+FFFD.
void appendUTF8(std::string& out, char32_t scalar);

} // namespace ledra
