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

// Present and not empty after trimming.
bool isSet(const std::optional<std::string>& text);

} // namespace ledra::xmltext
