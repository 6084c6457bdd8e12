#pragma once

// Small UTF-8 helpers private to the XML writer.

#include <optional>
#include <string>
#include <string_view>

namespace ledra::xmltext {

// Decodes one scalar at `pos` and advances `pos`. An invalid or truncated
// sequence yields U+FFFD and advances past its longest valid prefix (at least
// one byte).
char32_t decodeNext(std::string_view text, size_t& pos);

void appendUTF8(std::string& out, char32_t scalar);

// True for the characters XML 1.0 allows in a document.
bool isXMLChar(char32_t scalar);

// Removes, at both ends only, blanks, tabs, Unicode space separators and line
// breaks (LF, VT, FF, CR, NEL, LS, PS).
std::string trimmed(std::string_view text);

// Present and not empty after trimming.
bool isSet(const std::optional<std::string>& text);

} // namespace ledra::xmltext
