#pragma once

// The template engine: {{path}}, {{{path}}}, {{#each path}}…{{/each}},
// {{#if path}}…{{else}}…{{/if}} and {{> name}} over a TemplateValue context.
// Holds no state but its partials; a render may run on any thread.

#include "Templating/TemplateNode.h"
#include "Templating/TemplateValue.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

struct TemplateRenderer {
    // Partials that include each other end with a TemplateError at this depth.
    static constexpr int maxPartialDepth = 32;
    // A section opened inside this many open sections (counted through partials
    // into their callers) ends parsing with a TemplateError at its opening tag.
    static constexpr int maxSectionDepth = 100;

    using Partials = std::map<std::string, std::string, std::less<>>;

    // Sub-template texts by name, for {{> name}}.
    Partials partials;

    // Tokenizes, parses and renders; the first TemplateError ends the call.
    std::string render(std::string_view templateText, const TemplateValue& context) const;
    // Renders a parsed tree; throws TemplateError for partials only.
    std::string render(const std::vector<TemplateNode>& nodes, const TemplateValue& context) const;
    // Tokenizer and parser at top level.
    static std::vector<TemplateNode> parse(std::string_view templateText);
};

// & < > " ' as &amp; &lt; &gt; &quot; &#39; (the ampersand first).
std::string escapeHTML(std::string_view text);

} // namespace ledra
