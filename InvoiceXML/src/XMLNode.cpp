/*
 * Serializes an XMLNode tree to indented text. Element text and attribute values go through one
 * escaping routine, which also drops characters XML 1.0 cannot carry. Each node writes its
 * attributes, then exactly one of three forms: its text, its children one level deeper, or a
 * self-closing tag. Text wins when a node has both text and children.
 */
#include "InvoiceXML/XMLNode.h"

#include "TextScan.h"

namespace ledra {

namespace {

// ASCII bytes are handled one at a time. A byte of 0x80 or above starts a UTF-8 sequence, which is
// decoded as one scalar and kept only if XML allows it. quote selects attribute mode, where double
// quotes, line feeds and tabs become references.
std::string escape(std::string_view text, bool quote) {
    std::string out;
    out.reserve(text.size() + 8);
    size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            ++pos;
            switch (byte) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (quote)
                    out += "&quot;";
                else
                    out.push_back('"');
                break;
            // A reader turns a raw carriage return into a line feed, and in an
            // attribute every line break or tab into a blank: as references they
            // arrive unchanged.
            case '\r': out += "&#13;"; break;
            case '\n':
                if (quote)
                    out += "&#10;";
                else
                    out.push_back('\n');
                break;
            case '\t':
                if (quote)
                    out += "&#9;";
                else
                    out.push_back('\t');
                break;
            default:
                // The remaining C0 control bytes, such as 0x01, fail isXMLChar and are dropped.
                if (xmltext::isXMLChar(byte)) out.push_back(static_cast<char>(byte));
                break;
            }
            continue;
        }
        const char32_t scalar = decodeUTF8Scalar(text, pos);
        if (xmltext::isXMLChar(scalar)) appendUTF8(out, scalar);
    }
    return out;
}

} // namespace

std::string XMLNode::escapeText(std::string_view text) { return escape(text, false); }

std::string XMLNode::escapeAttribute(std::string_view value) { return escape(value, true); }

void XMLNode::serialize(std::string& output, int indent) const {
    // A negative indent counts as zero, and each level adds two blanks, so indent 3 pads with six.
    const std::string pad(static_cast<size_t>(indent < 0 ? 0 : indent) * 2, ' ');
    output += pad;
    output += '<';
    output += name;
    for (const auto& [attributeName, value] : attributes) {
        output += ' ';
        output += attributeName;
        output += "=\"";
        output += escapeAttribute(value);
        output += '"';
    }
    // Children are not written for a node that has text.
    if (text) {
        output += '>';
        output += escapeText(*text);
        output += "</";
        output += name;
        output += ">\n";
    } else if (!children.empty()) {
        output += ">\n";
        for (const auto& child : children)
            child.serialize(output, indent + 1);
        output += pad;
        output += "</";
        output += name;
        output += ">\n";
    } else {
        // A node with neither text nor children becomes an empty element, "<name/>".
        output += "/>\n";
    }
}

} // namespace ledra
