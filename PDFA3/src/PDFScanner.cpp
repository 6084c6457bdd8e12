/*
 * Tokenises and parses PDF object syntax from a byte buffer, keeping a signed position that every
 * method advances. All reads go through peekByte and takeBytes, which return nothing instead of
 * reading outside the buffer, so a position beyond the end simply ends any loop. parseObject
 * dispatches on the first byte and recurses with a depth counter; file bytes become the characters
 * of the same number in UTF-8 text. Errors throw PDFA3Error carrying the number of the object
 * being parsed.
 */
#include "PDFA3/PDFScanner.h"

#include "PDFA3/PDFA3Texts.h"
#include "Platform/Text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ledra {

namespace {

bool isWhitespace(unsigned char byte) {
    // NUL, tab, LF, form feed, CR and space count as whitespace.
    return byte == 0x00 || byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

// A name ends at whitespace, a control byte, DEL or a delimiter; '#' does not end it because it
// starts an escape.
bool isNameTerminator(unsigned char byte) {
    if (byte <= 0x20 || byte == 0x7F) return true;
    switch (byte) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
    }
}

bool isDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// Gives -1 for anything that is not a hex digit, which callers check.
int hexDigitValue(unsigned char byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

// A file byte becomes the character of the same number.
void appendByteAsCharacter(std::string& text, unsigned char byte) { appendUTF8(text, byte); }

[[noreturn]] void fail(int64_t objectNumber, std::string text) {
    throw PDFA3Error(PDFA3Error::MalformedObject{objectNumber, std::move(text)});
}

// The whole text must be digits after an optional sign, and a value outside int64_t such as
// "9223372036854775808" gives nullopt.
std::optional<int64_t> parseInt64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<unsigned char> PDFScanner::peekByte(int64_t ahead) const {
    const auto size = static_cast<int64_t>(data.size());
    // Comparing ahead with size - position rejects reading at position == size without computing
    // position + ahead, which could overflow.
    if (position < 0 || position > size || ahead < 0 || ahead >= size - position) return std::nullopt;
    return static_cast<unsigned char>(data[static_cast<size_t>(position + ahead)]);
}

void PDFScanner::skipWhitespaceAndComments() {
    while (const auto byte = peekByte()) {
        if (isWhitespace(*byte)) {
            ++position;
        } else if (*byte == '%') {
            // A comment runs to the next CR or LF, which the outer loop then skips as whitespace.
            while (const auto next = peekByte()) {
                if (*next == '\r' || *next == '\n') break;
                ++position;
            }
        } else {
            return;
        }
    }
}

// Returns a view into data and advances past it; a negative count, or one running past the end,
// gives nullopt and leaves position unchanged.
std::optional<std::string_view> PDFScanner::takeBytes(int64_t count) {
    const auto size = static_cast<int64_t>(data.size());
    if (count < 0 || position < 0 || position > size || count > size - position) return std::nullopt;
    const auto taken = data.substr(static_cast<size_t>(position), static_cast<size_t>(count));
    position += count;
    return taken;
}

// Whitespace and comments are skipped even when the keyword does not match, so callers that must
// back out save and restore position. The byte after the keyword is not checked.
bool PDFScanner::matchKeyword(std::string_view keyword) {
    skipWhitespaceAndComments();
    for (size_t i = 0; i < keyword.size(); ++i) {
        const auto byte = peekByte(static_cast<int64_t>(i));
        if (!byte || *byte != static_cast<unsigned char>(keyword[i])) return false;
    }
    position += static_cast<int64_t>(keyword.size());
    return true;
}

// Accepts only a minus sign, not a plus; when no digits follow, it returns nullopt with position
// left past the whitespace and any minus sign.
std::optional<int64_t> PDFScanner::readInteger() {
    skipWhitespaceAndComments();
    std::string text;
    if (peekByte() == '-') {
        text.push_back('-');
        ++position;
    }
    while (const auto byte = peekByte()) {
        if (!isDigit(*byte)) break;
        text.push_back(static_cast<char>(*byte));
        ++position;
    }
    if (text.empty() || text == "-") return std::nullopt;
    return parseInt64(text);
}

// Without a dot the run of digits must fit int64_t; with one it is parsed as a fixed-notation
// double. "-.5" gives real -0.5, and "1.2.3" gives nullopt because from_chars stops at the second
// dot.
std::optional<PDFObject> PDFScanner::readNumber() {
    skipWhitespaceAndComments();
    std::string text;
    if (const auto sign = peekByte(); sign == '-' || sign == '+') {
        text.push_back(static_cast<char>(*sign));
        ++position;
    }
    bool hasDot = false;
    while (const auto byte = peekByte()) {
        if (!isDigit(*byte) && *byte != '.') break;
        hasDot = hasDot || *byte == '.';
        text.push_back(static_cast<char>(*byte));
        ++position;
    }
    if (!hasDot) {
        const auto value = parseInt64(text);
        if (!value) return std::nullopt;
        return PDFObject::integer(*value);
    }
    // The sign is removed first because from_chars does not accept a leading plus.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits == ".") return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    if (result.ptr != digits.data() + digits.size()) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // Too large for a double (a tiny value cannot arise without an exponent).
        value = std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return PDFObject::real(negative ? -value : value);
}

PDFObject PDFScanner::parseObject(int64_t objectNumber) { return parseObject(objectNumber, 0); }

// depth counts the enclosing arrays and dictionaries, and the public overload starts it at 0.
PDFObject PDFScanner::parseObject(int64_t objectNumber, int depth) {
    skipWhitespaceAndComments();
    const auto byte = peekByte();
    if (!byte) fail(objectNumber, std::string(pdfa3texts::endOfData));
    switch (*byte) {
    case '(': return parseLiteralString();
    case '/': return parseName();
    case '<':
        // "<<" opens a dictionary or stream, and a single '<' opens a hex string.
        if (peekByte(1) == '<') return parseDictionaryOrStream(objectNumber, depth);
        return parseHexString();
    case '[': return parseArray(objectNumber, depth);
    default: break;
    }
    // Keywords are tried before numbers; anything else must be a number or reference, or
    // parseNumberOrReference throws.
    if (matchKeyword("true")) return PDFObject::boolean(true);
    if (matchKeyword("false")) return PDFObject::boolean(false);
    if (matchKeyword("null")) return PDFObject::null();
    return parseNumberOrReference(objectNumber);
}

PDFObject PDFScanner::parseLiteralString() {
    ++position; // "("
    // Unescaped parentheses are counted, so (a(b)c) gives a(b)c. The string ends at the matching
    // ')' or at the end of the data.
    int depth = 1;
    std::string text;
    while (const auto byte = peekByte()) {
        ++position;
        if (*byte == '\\') {
            const auto escaped = peekByte();
            if (!escaped) break;
            ++position;
            switch (*escaped) {
            case 'n': text.push_back('\n'); break;
            case 'r': text.push_back('\r'); break;
            case 't': text.push_back('\t'); break;
            case 'b': text.push_back('\b'); break;
            case 'f': text.push_back('\f'); break;
            case '\r':
                // Line continuation: the backslash and the line end stand for nothing.
                if (peekByte() == '\n') ++position;
                break;
            case '\n': break;
            default:
                // Up to three octal digits form a byte, taken modulo 256, so \101 gives A and \777
                // gives 0xFF.
                if (*escaped >= '0' && *escaped <= '7') {
                    unsigned value = *escaped - '0';
                    for (int digits = 1; digits < 3; ++digits) {
                        const auto next = peekByte();
                        if (!next || *next < '0' || *next > '7') break;
                        value = value * 8 + (*next - '0');
                        ++position;
                    }
                    appendByteAsCharacter(text, static_cast<unsigned char>(value & 0xFF));
                } else {
                    // Any other escaped byte stands for itself, as in \( or \\.
                    appendByteAsCharacter(text, *escaped);
                }
            }
        } else if (*byte == '(') {
            ++depth;
            text.push_back('(');
        } else if (*byte == ')') {
            if (--depth == 0) break;
            text.push_back(')');
        } else {
            appendByteAsCharacter(text, *byte);
        }
    }
    return PDFObject::string(std::move(text));
}

PDFObject PDFScanner::parseName() {
    ++position; // "/"
    std::string text;
    while (const auto byte = peekByte()) {
        if (isNameTerminator(*byte)) break;
        ++position;
        // #41 becomes A, while a '#' not followed by two hex digits is kept as a literal '#'.
        if (*byte == '#') {
            const auto high = peekByte();
            const auto low = peekByte(1);
            if (high && low && hexDigitValue(*high) >= 0 && hexDigitValue(*low) >= 0) {
                appendByteAsCharacter(text,
                                      static_cast<unsigned char>(hexDigitValue(*high) * 16 + hexDigitValue(*low)));
                position += 2;
                continue;
            }
        }
        appendByteAsCharacter(text, *byte);
    }
    return PDFObject::name(std::move(text));
}

PDFObject PDFScanner::parseHexString() {
    ++position; // "<"
    std::string digits;
    bool closed = false;
    while (const auto byte = peekByte()) {
        ++position;
        // Spaces, tabs, CR and LF inside the brackets are ignored.
        if (*byte == '\t' || *byte == '\n' || *byte == '\r' || *byte == ' ') continue;
        if (*byte == '>') {
            closed = true;
            break;
        }
        digits.push_back(static_cast<char>(*byte));
    }
    // An unclosed hex string leaves position beyond the end, so every later peek returns nothing.
    if (!closed) position = static_cast<int64_t>(data.size()) + 1;
    // An odd digit count gets a trailing 0, so <ABC> gives the bytes AB C0; a pair containing a
    // non-hex character gives a zero byte.
    if (digits.size() % 2 == 1) digits.push_back('0');
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigitValue(static_cast<unsigned char>(digits[i]));
        const int low = hexDigitValue(static_cast<unsigned char>(digits[i + 1]));
        bytes.push_back(high < 0 || low < 0 ? '\0' : static_cast<char>(high * 16 + low));
    }
    return PDFObject::hexString(std::move(bytes));
}

PDFObject PDFScanner::parseDictionaryOrStream(int64_t objectNumber, int depth) {
    // The limit applies to arrays and dictionaries together, since both pass depth + 1 to their
    // elements.
    if (depth >= maximumNesting) fail(objectNumber, std::string(pdfa3texts::nestingTooDeep));
    position += 2; // "<<"
    PDFObject::Dictionary entries;
    for (;;) {
        skipWhitespaceAndComments();
        if (peekByte() == '>' && peekByte(1) == '>') {
            position += 2;
            break;
        }
        PDFObject key = parseObject(objectNumber, depth + 1);
        if (key.kind() != PDFObject::Kind::name) fail(objectNumber, std::string(pdfa3texts::keyNotAName));
        PDFObject value = parseObject(objectNumber, depth + 1);
        // A repeated key keeps its last value.
        entries.insert_or_assign(*key.textValue(), std::move(value));
    }
    const int64_t afterDictionary = position;
    // When no stream follows, position is restored, because matchKeyword has already skipped
    // whitespace and comments.
    if (!matchKeyword("stream")) {
        position = afterDictionary;
        return PDFObject::dict(std::move(entries));
    }
    // A CR, an LF, or CR LF after the keyword is skipped before the data.
    if (peekByte() == '\r') ++position;
    if (peekByte() == '\n') ++position;
    const auto length = entries.find("Length");
    // Length must be a direct integer in the dictionary, so a value such as 12 0 R fails here.
    const auto count = length == entries.end() ? std::nullopt : length->second.intValue();
    if (!count) fail(objectNumber, std::string(pdfa3texts::lengthNotDirect));
    if (*count < 0) fail(objectNumber, std::string(pdfa3texts::lengthNegative));
    const auto bytes = takeBytes(*count);
    if (!bytes) fail(objectNumber, std::string(pdfa3texts::streamShorterThanLength));
    // endstream is consumed when present, and its absence is not an error.
    matchKeyword("endstream");
    return PDFObject::stream(std::move(entries), std::string(*bytes));
}

PDFObject PDFScanner::parseArray(int64_t objectNumber, int depth) {
    if (depth >= maximumNesting) fail(objectNumber, std::string(pdfa3texts::nestingTooDeep));
    ++position; // "["
    PDFObject::Array elements;
    for (;;) {
        skipWhitespaceAndComments();
        // An array left open runs to the end of the data, where parseObject throws.
        if (peekByte() == ']') {
            ++position;
            return PDFObject::array(std::move(elements));
        }
        elements.push_back(parseObject(objectNumber, depth + 1));
    }
}

PDFObject PDFScanner::parseNumberOrReference(int64_t objectNumber) {
    auto number = readNumber();
    if (!number) fail(objectNumber, std::string(pdfa3texts::unknownTokenAt) + std::to_string(position));
    const auto integer = number->intValue();
    if (!integer) return *number;
    const int64_t afterNumber = position;
    // An integer followed by another integer and R becomes a reference: "12 0 R" gives ref(12, 0).
    // Otherwise position returns to just after the first number, so in [1 2 3] the 2 is read again
    // as the next element.
    if (const auto generation = readInteger()) {
        if (matchKeyword("R")) return PDFObject::ref(*integer, *generation);
    }
    position = afterNumber;
    return *number;
}

} // namespace ledra
