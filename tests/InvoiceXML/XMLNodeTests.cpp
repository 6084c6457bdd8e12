/*
 * Checks XMLNode's serializer and its two escaping functions against exact expected strings.
 * serialize appends indented lines to a caller's buffer, and the cases pin how each kind of
 * element is laid out and which characters text and attribute values replace, keep or drop.
 */
#include "InvoiceXML/XMLNode.h"

#include <gtest/gtest.h>

#include <string>

namespace ledra {
namespace {

// Builds a childless node. A nullopt text gives the self-closing form and an empty string gives an
// open and close pair, as the first test expects.
XMLNode leaf(std::string name, std::optional<std::string> text = std::nullopt) {
    XMLNode node;
    node.name = std::move(name);
    node.text = std::move(text);
    return node;
}

TEST(XMLNodeSerialize, WritesTheLayoutOfEveryKindOfElement) {
    // This node has both text and a child, and the expected output shows only the text, so text
    // takes precedence over children.
    XMLNode withBoth = leaf("c:both", "text wins");
    withBoth.children.push_back(leaf("c:hidden", "never written"));

    XMLNode inner;
    inner.name = "b:inner";
    inner.children = {leaf("c:empty", ""), leaf("c:self"), withBoth};

    XMLNode root;
    root.name = "a:root";
    root.attributes = {{"xmlns:a", "urn:a"}, {"q", "say \"<hi>\" & 'bye'"}};
    root.children = {inner, leaf("b:last", "x < y > z & \"q\"")};

    // Starting from a non-empty buffer shows that serialize appends to it rather than replacing
    // it.
    std::string out = "prefix\n";
    root.serialize(out, 0);
    // Each depth indents by two spaces. Double quotes become &quot; inside the attribute but stay
    // literal in the text of b:last, while apostrophes stay literal in both.
    EXPECT_EQ(out, "prefix\n"
                   "<a:root xmlns:a=\"urn:a\" q=\"say &quot;&lt;hi&gt;&quot; &amp; 'bye'\">\n"
                   "  <b:inner>\n"
                   "    <c:empty></c:empty>\n"
                   "    <c:self/>\n"
                   "    <c:both>text wins</c:both>\n"
                   "  </b:inner>\n"
                   "  <b:last>x &lt; y &gt; z &amp; \"q\"</b:last>\n"
                   "</a:root>\n");
}

TEST(XMLNodeSerialize, IndentsFromTheGivenLevelAndKeepsLineBreaksOfText) {
    std::string out;
    // Level 2 gives four spaces of indent. In text, LF and tab stay literal while the CR becomes
    // &#13;, because a parser would otherwise normalise CR LF to LF.
    leaf("p:t", "one\ntwo\r\n\tthree").serialize(out, 2);
    EXPECT_EQ(out, "    <p:t>one\ntwo&#13;\n\tthree</p:t>\n");
}

struct EscapeCase {
    std::string input;
    std::string text;
    std::string attribute;
};

TEST(XMLNodeEscape, ReplacesMarkupCharactersAndDropsWhatXMLCannotCarry) {
    // Each row holds an input, its expected text form and its expected attribute form. The "&amp;"
    // row shows that an existing entity is escaped again, not recognised.
    const EscapeCase cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"M\u00fcller \u20ac \U0001F600 \u00a7", "M\u00fcller \u20ac \U0001F600 \u00a7",
         "M\u00fcller \u20ac \U0001F600 \u00a7"},
        // A reader keeps these only as character references.
        {"tab\tlf\ncr\r", "tab\tlf\ncr&#13;", "tab&#9;lf&#10;cr&#13;"},
        // Control characters outside the XML 1.0 character range are dropped.
        {"a\vb\x01"
         "c\x1f"
         "d",
         "abcd", "abcd"},
        {std::string("nul\0!", 5), "nul!", "nul!"},
        {"x\uFFFEy\uFFFFz", "xyz", "xyz"},
        {"\uFFFD\uE000\uFFFC", "\uFFFD\uE000\uFFFC", "\uFFFD\uE000\uFFFC"},
        // Bytes that are not UTF-8 become U+FFFD: a stray continuation byte,
        // a truncated sequence, an encoded surrogate, an overlong slash.
        {"a\x80z", "a\uFFFDz", "a\uFFFDz"},
        {"a\xC3", "a\uFFFD", "a\uFFFD"},
        {"a\xED\xA0\x80z", "a\uFFFD\uFFFD\uFFFDz", "a\uFFFD\uFFFD\uFFFDz"},
        {"\xC0\xAF", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the input that caused it, since all rows run in one
        // test.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(XMLNode::escapeText(c.input), c.text);
        EXPECT_EQ(XMLNode::escapeAttribute(c.input), c.attribute);
    }
}

TEST(XMLNodeSerialize, DropsControlCharactersFromTextAndAttributes) {
    XMLNode node = leaf("x:n", "ab\vc");
    node.attributes = {{"k", "v\vw"}};
    std::string out;
    // serialize applies the same dropping of control characters to attribute values as to text.
    node.serialize(out, 0);
    EXPECT_EQ(out, "<x:n k=\"vw\">abc</x:n>\n");
}

} // namespace
} // namespace ledra
