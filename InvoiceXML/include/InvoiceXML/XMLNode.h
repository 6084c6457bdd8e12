#pragma once

// A plain element tree for the e-invoice XML and its one serialiser.
//
// Layout: every element on a line of its own, two blanks of indentation per
// level, line feeds only. An element with text (also the empty text) is written
// on one line and its children are ignored; an element without text but with
// children wraps them; an element with neither is self-closing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledra {

struct XMLNode {
    // Qualified name such as "ram:ID"; written unchanged.
    std::string name;
    // Written in list order; values escaped, names unchanged. Namespace
    // declarations are ordinary attributes.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XMLNode> children;
    // Absent: no character content. Present and empty: "<a></a>".
    std::optional<std::string> text;

    // Appends this node and its subtree to `output`; `indent` is the nesting
    // depth (0 for the root).
    void serialize(std::string& output, int indent) const;

    // Element content: & < > become entity references, a carriage return "&#13;".
    // Attribute values: also ", and line feed and tab "&#10;" and "&#9;" (a reader
    // would turn them into blanks).
    // Both drop what XML 1.0 cannot carry at all (control characters other than
    // tab, line feed and carriage return, U+FFFE, U+FFFF) and replace byte
    // sequences that are not UTF-8 with U+FFFD, so the output is always
    // well-formed UTF-8.
    static std::string escapeText(std::string_view text);
    static std::string escapeAttribute(std::string_view value);

    friend bool operator==(const XMLNode&, const XMLNode&) = default;
};

} // namespace ledra
