/*
 * Finds a template variable's value. A brand override wins; otherwise the default of the first
 * manifest variable with that key is used, in manifest order; otherwise there is none.
 */
#include "Rendering/InvoiceTemplate.h"

namespace ledra {

std::optional<std::string> InvoiceTemplate::value(std::string_view key) const {
    if (auto override = brandOverrides.find(std::string(key)); override != brandOverrides.end()) {
        return override->second;
    }
    for (const auto& variable : manifest.variables) {
        if (variable.key == key) {
            return variable.defaultValue;
        }
    }
    return std::nullopt;
}

} // namespace ledra
