// The page text of a render: the template filled with the invoice context, with
// the brand overrides as CSS custom properties.

#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PDFRenderer.h"
#include "Templating/TemplateRenderer.h"

namespace ledra {

namespace {

// A CSS string: double quotes escaped, backslashes kept as they are.
std::string cssString(const std::string& value) {
    // Wraps the value in double quotes; a value such as ab"c becomes "ab\"c", while backslashes
    // pass through unchanged.
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"') {
            quoted += "\\\"";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace

std::string PDFRenderer::brandOverrideStyle(const InvoiceTemplate& invoiceTemplate) {
    std::string lines;
    // Goes in manifest order, so the custom properties come out in the order the template declares
    // its variables. Image variables and variables without an override add nothing.
    for (const TemplateVariable& variable : invoiceTemplate.manifest.variables) {
        if (variable.type == TemplateVariableType::image) {
            continue;
        }
        const auto entry = invoiceTemplate.brandOverrides.find(variable.key);
        if (entry == invoiceTemplate.brandOverrides.end()) {
            continue;
        }
        // Text values become CSS strings. Any other type is written raw: a colour #0a7 under the
        // key accent becomes "  --accent: #0a7;".
        const std::string value =
            variable.type == TemplateVariableType::text ? cssString(entry->second) : entry->second;
        if (!lines.empty()) {
            lines += "\n";
        }
        lines += "  --" + variable.key + ": " + value + ";";
    }
    // With no line written the style is empty, and renderHTML then returns the filled template
    // unchanged.
    if (lines.empty()) {
        return {};
    }
    return "<style id=\"brand-overrides\">\n:root {\n" + lines + "\n}\n</style>";
}

std::string PDFRenderer::renderHTML(const InvoiceDocument& document, const InvoiceTemplate& invoiceTemplate) {
    const TemplateRenderer renderer{.partials = invoiceTemplate.partials};
    std::string html = renderer.render(invoiceTemplate.html, InvoiceContextBuilder::build(document));
    const std::string style = brandOverrideStyle(invoiceTemplate);
    if (style.empty()) {
        return html;
    }
    // The style goes just before the closing head tag (7 characters), else right after the opening
    // one (6), else in front of the whole page.
    if (const auto at = html.find("</head>"); at != std::string::npos) {
        return html.replace(at, 7, style + "\n</head>");
    }
    if (const auto at = html.find("<head>"); at != std::string::npos) {
        return html.replace(at, 6, "<head>\n" + style);
    }
    return style + html;
}

} // namespace ledra
