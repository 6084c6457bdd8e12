/*
 * Handles UTF-8 text: a local decoder and encoder validate, repair, trim and split text into
 * scalars, while ICU supplies NFC normalisation, root-locale lowercasing, general categories and
 * grapheme segmentation. decodeAt is the one place that judges well-formedness, so isValidUTF8,
 * decodeUTF8, sanitizedUTF8 and trimming agree on which bytes are ill-formed and how many bytes
 * each U+FFFD replaces. Normalisation and comparison skip ICU when the text is pure ASCII. The
 * grapheme functions share one break iterator per thread and report byte offsets into the caller's
 * UTF-8, so the views they return point into the input.
 */
#include "Platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>

namespace ledra {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// One decoding step: the scalar (U+FFFD when invalid), how many bytes were consumed (at least
// one), and whether those bytes were well-formed.
struct Decoded {
    char32_t scalar;
    size_t length;
    bool valid;
};

// Decodes one scalar at `position`. An ill-formed sequence yields U+FFFD for its
// maximal valid prefix (at least one byte), as Unicode recommends.
Decoded decodeAt(std::string_view text, size_t position) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(position);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    size_t needed;
    char32_t scalar;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF reach the final else and count as one invalid byte
    // each.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        scalar = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        scalar = lead & 0x07;
        if (lead == 0xF0) low = 0x90;  // no overlong forms
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return {replacementCharacter, 1, false};
    }
    // length counts the lead byte plus the continuation bytes accepted so far, which is exactly
    // how much a failure replaces: E2 82 followed by a letter gives U+FFFD of length 2, and the
    // letter decodes on the next step.
    size_t length = 1;
    for (size_t i = 0; i < needed; ++i) {
        size_t index = position + 1 + i;
        if (index >= text.size()) {
            return {replacementCharacter, length, false};
        }
        unsigned char next = byte(index);
        // Only the first continuation byte has the narrowed range; later ones may be anything from
        // 80 to BF. E0 80 therefore fails at once with length 1.
        unsigned char min = i == 0 ? low : 0x80;
        unsigned char max = i == 0 ? high : 0xBF;
        if (next < min || next > max) {
            return {replacementCharacter, length, false};
        }
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
        scalar = (scalar << 6) | (next & 0x3F);
        ++length;
    }
    return {scalar, length, true};
}

// Out-of-range values and surrogates are written as U+FFFD, so the bytes appended are always
// well-formed UTF-8.
void appendScalar(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        scalar = replacementCharacter;
    }
    // The byte count depends on magnitude: 1 below 0x80, 2 below 0x800, 3 below 0x10000, and 4
    // otherwise; U+00E9 becomes C3 A9.
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

// A byte below 0x80 is a complete UTF-8 character, so all-ASCII text needs no decoding and is
// already in NFC.
bool isASCII(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

icu::UnicodeString toUnicode(std::string_view text) {
    // Ill-formed input becomes U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

template <class Predicate>
std::string trimming(std::string_view text, Predicate isTrimmed) {
    // start stays npos until the first kept scalar, and end moves to just past each kept scalar,
    // so trailing trimmed scalars fall outside the slice.
    size_t start = std::string_view::npos;
    size_t end = 0;
    size_t position = 0;
    while (position < text.size()) {
        Decoded decoded = decodeAt(text, position);
        // Ill-formed bytes are kept even though they decode to U+FFFD, so trimming does not drop
        // bytes it cannot read. Trimming "  a b " with isWhitespace gives "a b"; text made only of
        // trimmed scalars gives an empty string.
        if (!isTrimmed(decoded.scalar) || !decoded.valid) {
            if (start == std::string_view::npos) {
                start = position;
            }
            end = position + decoded.length;
        }
        position += decoded.length;
    }
    if (start == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(start, end - start));
}

} // namespace

// Pure ASCII comes back as a copy without touching ICU. For other text, ill-formed input becomes
// U+FFFD before normalisation, and failing to load or apply the NFC data throws
// std::runtime_error.
std::string toNFC(std::string_view text) {
    if (isASCII(text)) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("NFC data unavailable: ") + u_errorName(status));
    }
    icu::UnicodeString normalized = nfc->normalize(toUnicode(text), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("NFC normalisation failed: ") + u_errorName(status));
    }
    return toUTF8(normalized);
}

// Identical bytes are equal without normalising; otherwise both sides are normalised and compared,
// so U+00E9 equals e followed by U+0301.
bool equalNFC(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // ASCII text is its own normal form.
    if (isASCII(a) && isASCII(b)) {
        return false;
    }
    return toNFC(a) == toNFC(b);
}

// Gives the same result as equalNFC, with the same byte-equality and ASCII shortcuts in front of
// it.
bool textEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if (isASCII(a) && isASCII(b)) {
        return false;
    }
    return equalNFC(a, b);
}

// Two empty optionals are equal; an empty one never equals a present one.
bool textEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || textEqual(std::string_view(*a), std::string_view(*b));
}

// Equal only when the sizes match and every pair at the same index is textEqual.
bool textEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return textEqual(x, y); });
}

int compareNFC(std::string_view a, std::string_view b) {
    // UTF-8 compared as unsigned bytes orders exactly like the scalar values; ASCII
    // text is its own normal form and needs no copy.
    int result = isASCII(a) && isASCII(b) ? a.compare(b) : toNFC(a).compare(toNFC(b));
    // Clamped to -1, 0 or 1, because std::string::compare only promises the sign.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Maps ICU's general category to the local enum; any category not listed falls to unassigned.
GeneralCategory generalCategory(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::uppercaseLetter;
    case U_LOWERCASE_LETTER: return GeneralCategory::lowercaseLetter;
    case U_TITLECASE_LETTER: return GeneralCategory::titlecaseLetter;
    case U_MODIFIER_LETTER: return GeneralCategory::modifierLetter;
    case U_OTHER_LETTER: return GeneralCategory::otherLetter;
    case U_NON_SPACING_MARK: return GeneralCategory::nonspacingMark;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::spacingMark;
    case U_ENCLOSING_MARK: return GeneralCategory::enclosingMark;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::decimalNumber;
    case U_LETTER_NUMBER: return GeneralCategory::letterNumber;
    case U_OTHER_NUMBER: return GeneralCategory::otherNumber;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::connectorPunctuation;
    case U_DASH_PUNCTUATION: return GeneralCategory::dashPunctuation;
    case U_START_PUNCTUATION: return GeneralCategory::openPunctuation;
    case U_END_PUNCTUATION: return GeneralCategory::closePunctuation;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::initialPunctuation;
    case U_FINAL_PUNCTUATION: return GeneralCategory::finalPunctuation;
    case U_OTHER_PUNCTUATION: return GeneralCategory::otherPunctuation;
    case U_MATH_SYMBOL: return GeneralCategory::mathSymbol;
    case U_CURRENCY_SYMBOL: return GeneralCategory::currencySymbol;
    case U_MODIFIER_SYMBOL: return GeneralCategory::modifierSymbol;
    case U_OTHER_SYMBOL: return GeneralCategory::otherSymbol;
    case U_SPACE_SEPARATOR: return GeneralCategory::spaceSeparator;
    case U_LINE_SEPARATOR: return GeneralCategory::lineSeparator;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::paragraphSeparator;
    case U_CONTROL_CHAR: return GeneralCategory::control;
    case U_FORMAT_CHAR: return GeneralCategory::format;
    case U_SURROGATE: return GeneralCategory::surrogate;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::privateUse;
    default: return GeneralCategory::unassigned;
    }
}

// Only tab and space separators count here; line feeds and line or paragraph separators are kept
// by trimmingWhitespace.
bool isWhitespace(char32_t scalar) {
    return scalar == 0x09 || generalCategory(scalar) == GeneralCategory::spaceSeparator;
}

bool isWhitespaceOrNewline(char32_t scalar) {
    // These control characters are accepted directly, since their general category is control
    // rather than a separator.
    if (scalar == 0x09 || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85) {
        return true;
    }
    auto category = generalCategory(scalar);
    return category == GeneralCategory::spaceSeparator || category == GeneralCategory::lineSeparator
           || category == GeneralCategory::paragraphSeparator;
}

std::string trimmingWhitespace(std::string_view text) { return trimming(text, isWhitespace); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) { return trimming(text, isWhitespaceOrNewline); }

// Lowercasing uses the root locale, so the result does not depend on the process locale;
// ill-formed input comes back with U+FFFD.
std::string lowercasedRoot(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

// Stops at the first ill-formed sequence; empty text is valid.
bool isValidUTF8(std::string_view text) {
    size_t position = 0;
    while (position < text.size()) {
        Decoded decoded = decodeAt(text, position);
        if (!decoded.valid) {
            return false;
        }
        position += decoded.length;
    }
    return true;
}

// Valid text is returned unchanged. Otherwise, a decode and re-encode turns each ill-formed
// sequence into one U+FFFD, with the same grouping decodeAt uses.
std::string sanitizedUTF8(std::string_view text) {
    if (isValidUTF8(text)) {
        return std::string(text);
    }
    return encodeUTF8(decodeUTF8(text));
}

std::u32string decodeUTF8(std::string_view text) {
    std::u32string result;
    // Reserves one scalar per byte, the most the decoder can produce.
    result.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        Decoded decoded = decodeAt(text, position);
        result.push_back(decoded.scalar);
        position += decoded.length;
    }
    return result;
}

std::string encodeUTF8(std::u32string_view scalars) {
    std::string result;
    // Only a lower bound, because non-ASCII scalars take two to four bytes.
    result.reserve(scalars.size());
    for (char32_t scalar : scalars) {
        appendScalar(result, scalar);
    }
    return result;
}

// position must be below text.size(); it advances by at least one byte, so a loop calling this
// always makes progress.
char32_t decodeUTF8Scalar(std::string_view text, size_t& position) {
    Decoded decoded = decodeAt(text, position);
    position += decoded.length;
    return decoded.scalar;
}

void appendUTF8(std::string& out, char32_t scalar) { appendScalar(out, scalar); }

namespace {

// Building a break iterator loads rule data; each thread keeps one.
icu::BreakIterator& characterIterator() {
    // Created on first use in each thread; if ICU fails the call throws, and the next call in the
    // same thread tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            throw std::runtime_error(std::string("ICU character break iterator: ") + u_errorName(status));
        }
        return created;
    }();
    return *iterator;
}

// Calls visit(begin, end) for every character until it returns false.
template <class Visit>
void forEachGrapheme(std::string_view text, Visit visit) {
    // Empty text has no characters, and returning early also avoids opening a UText.
    if (text.empty()) {
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the caller's bytes without copying them, and offsets over a UTF-8 UText are
    // byte offsets, so begin and end can slice text directly.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU text: ") + u_errorName(status));
    }
    // Closes the UText on every exit from this point, including the throws below.
    std::unique_ptr<UText, decltype(&utext_close)> guard(utext, utext_close);
    auto& iterator = characterIterator();
    iterator.setText(utext, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU break iterator: ") + u_errorName(status));
    }
    // Each pair of neighbouring boundaries encloses one grapheme cluster; when visit returns false
    // the walk stops, but the iterator is still reset below.
    int32_t begin = iterator.first();
    for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
        if (!visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(end))) {
            break;
        }
        begin = end;
    }
    // Drop the iterator's reference to the text before it goes away.
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    iterator.setText(empty, status);
    utext_close(empty);
}

} // namespace

// The views point into text and are valid only while its buffer is.
std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> result;
    forEachGrapheme(text, [&](std::size_t begin, std::size_t end) {
        result.push_back(text.substr(begin, end - begin));
        return true;
    });
    return result;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachGrapheme(text, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

// Counting stops at the count-th character and cuts after it. When text has fewer characters, cut
// keeps text.size() and the whole text is returned; a count of zero gives an empty view at the
// start.
std::string_view graphemePrefix(std::string_view text, std::size_t count) {
    if (count == 0) {
        return text.substr(0, 0);
    }
    std::size_t seen = 0;
    std::size_t cut = text.size();
    forEachGrapheme(text, [&](std::size_t, std::size_t end) {
        if (++seen == count) {
            cut = end;
            return false;
        }
        return true;
    });
    return text.substr(0, cut);
}

// Starts with 0 and adds the end of each character: "ab" gives {0, 1, 2} and empty text gives {0}.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries{0};
    forEachGrapheme(text, [&](std::size_t, std::size_t end) {
        boundaries.push_back(end);
        return true;
    });
    // Makes text.size() the last entry; for empty text no end was added, but back() is already 0
    // and equals the size.
    if (boundaries.back() != text.size()) {
        boundaries.push_back(text.size());
    }
    return boundaries;
}

} // namespace ledra
