#pragma once

// One loaded invoice template: its manifest, page, stylesheet and where its own
// resources (a "Fonts" folder) live. A value; it does not follow later changes on disk.

#include "Rendering/TemplateManifest.h"
#include "Templating/TemplateRenderer.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ledra {

struct InvoiceTemplate {
    TemplateManifest manifest = {};
    // "template.html", in the template language.
    std::string html = {};
    // "styles.css".
    std::string css = {};
    // The template's folder; the renderer looks for its "Fonts" there.
    std::optional<std::filesystem::path> resourcesDir = std::nullopt;
    // Named partials for the template renderer; no loader fills them.
    TemplateRenderer::Partials partials = {};
    // Variable key to the value that overrides the variable's default.
    std::map<std::string, std::string> brandOverrides = {};

    // The override for `key` (also when empty), else the default of the first variable
    // with that key, else none. The manifest's `values` are not consulted.
    std::optional<std::string> value(std::string_view key) const;
};

} // namespace ledra
