#pragma once

// Small UTF-8 helpers private to the XML writer.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Text.h"

namespace ledra::xmltext {

// True for the characters XML 1.0 allows in a document.
bool isXMLChar(char32_t scalar);

// Removes, at both ends only, blanks, tabs, Unicode space separators and line
// breaks (LF, VT, FF, CR, NEL, LS, PS).
inline std::string trimmed(std::string_view text) { return trimmingWhitespaceAndNewlines(text); }

// The characters of `text` that reach the document: what XML cannot carry is
// dropped, invalid UTF-8 becomes U+FFFD (the same as the escaping functions of
// XMLNode, without the entity references).
std::string writtenCharacters(std::string_view text);

// True when nothing but white space and line breaks would reach the document,
// so that a receiver sees an empty element.
bool isBlankAsWritten(std::string_view text);

// An optional text as it is written: its written characters, trimmed; nullopt
// when absent or blank as written, so that its element is left out.
std::optional<std::string> writtenText(const std::optional<std::string>& text);

// `text` without any white space or line break, also inside: an account number
// typed in groups ("DE89 3704 0044 ...") as receivers compare it.
std::string withoutWhitespace(std::string_view text);

// The payment terms as written: trimmed; when the last line is a structured
// entry ("#SKONTO#...#"), a line feed follows it, because receivers read such
// an entry only when a line break ends it.
std::string paymentTermsDescription(std::string_view text);

} // namespace ledra::xmltext
