#include "TextScan.h"

#include <optional>

namespace ledra::xmltext {

bool isXMLChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isSet(const std::optional<std::string>& text) {
    return text.has_value() && !trimmed(*text).empty();
}

} // namespace ledra::xmltext
