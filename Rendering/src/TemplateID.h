#pragma once

#include <string_view>

namespace ledra {

// A template id names one folder below its root: the empty id, ".", "..", and ids
// holding "/" or NUL name no template (they would reach outside the root).
inline bool isUsableTemplateID(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos
           && id.find('\0') == std::string_view::npos;
}

} // namespace ledra
