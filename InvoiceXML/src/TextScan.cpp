/*
 * Works out which characters of a text actually reach an XML document, and how text is trimmed or
 * reshaped before it is written. Each scalar is decoded and kept only if XML 1.0 allows it. The
 * blank test, optional text and payment terms helpers apply trimming on top of that filtered
 * result.
 */
#include "TextScan.h"

#include <optional>

namespace ledra::xmltext {

bool isXMLChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string writtenCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t scalar = decodeUTF8Scalar(text, pos);
        if (isXMLChar(scalar)) appendUTF8(out, scalar);
    }
    return out;
}

bool isBlankAsWritten(std::string_view text) { return trimmed(writtenCharacters(text)).empty(); }

std::optional<std::string> writtenText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string written = trimmed(writtenCharacters(*text));
    if (written.empty()) return std::nullopt;
    return written;
}

std::string withoutWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t scalar : decodeUTF8(text)) {
        if (!isWhitespaceOrNewline(scalar)) appendUTF8(out, scalar);
    }
    return out;
}

std::string paymentTermsDescription(std::string_view text) {
    std::string terms = trimmed(text);
    // Trimming first means a trailing line break cannot leave the last line empty. Either CR or LF
    // starts a new line.
    const size_t lastBreak = terms.find_last_of("\r\n");
    const size_t lineStart = lastBreak == std::string::npos ? 0 : lastBreak + 1;
    // Blanks or tabs before the '#' still count. For "Net 30\n  #SKONTO#TAGE=14#" the break is at
    // 6, lineStart is 7, and the first non-blank is '#' at 9, so a line feed is appended.
    const size_t first = terms.find_first_not_of(" \t", lineStart);
    if (first != std::string::npos && terms[first] == '#') terms.push_back('\n');
    return terms;
}

} // namespace ledra::xmltext
