/*
 * Tests the template language from the outside, mostly as one table. Each `Case` decodes its JSON
 * context, renders its template and must give either exactly its output or exactly its
 * `TemplateError`. An error is equal only when its line, column and message all match. Separate
 * tests pin the node positions that `parse` records, how partials see scope and stop endless
 * inclusion, the limit on section nesting, how JSON context values are decoded, and the German
 * error description.
 */
#include "Templating/TemplateRenderer.h"
#include "Templating/TemplatingTexts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

using namespace ledra;

namespace ledra {
// gtest prints a failing `TemplateError` with `describe()`. The overload has to be in namespace
// `ledra`, next to the type, so that gtest finds it by argument-dependent lookup.
void PrintTo(const TemplateError& error, std::ostream* out) { *out << error.describe(); }
} // namespace ledra

namespace {

// One row: a template rendered against a context (JSON text) gives either this
// output or exactly this error.
struct Case {
    // Also becomes the gtest name once `INSTANTIATE_TEST_SUITE_P` turns it into a valid
    // identifier.
    std::string name;
    std::string templateText;
    // Decoded with `decodeTemplateValue`, which refuses numbers and null, so contexts hold only
    // strings, bools, arrays and objects.
    std::string contextJSON;
    // Only checked when `error` is empty; error rows leave it as "".
    std::string output;
    // When set, rendering must throw an error equal to this one, and any output counts as a
    // failure.
    std::optional<TemplateError> error = std::nullopt;
};

// Short form that keeps the table rows on one line each.
TemplateError err(int line, int column, std::string message) { return TemplateError(line, column, std::move(message)); }

// Shared context for most rows. "html" holds quotes, angle brackets and an already escaped entity,
// so the "escaping" row shows that `&` is escaped a second time. "mixed" holds one element of each
// value kind, for printing through `this`.
const char* const invoiceContext = R"({
  "invoice": {"number": "RE-2026-001", "empty": ""},
  "flag": true, "off": false, "none": [], "emptyObject": {},
  "items": [{"position": "1", "name": "A"}, {"position": "2"}],
  "words": ["x", "y", "z"],
  "nested": [{"inner": ["a", "b"]}, {"inner": ["c"]}],
  "html": "<b a=\"1\">'&amp;'</b>",
  "mixed": ["s", true, [], {}]
})";

std::vector<Case> languageCases() {
    namespace t = templatingtexts;
    return {
        // Text and variables.
        {"empty template", "", "{}", ""},
        {"text without tags", "Rechnung\n<p>{ } }}</p>", "{}", "Rechnung\n<p>{ } }}</p>"},
        {"path with dots", "Nr. {{invoice.number}}", invoiceContext, "Nr. RE-2026-001"},
        {"whitespace inside tag", "{{ \tinvoice.number }}", invoiceContext, "RE-2026-001"},
        {"tag over two lines keeps the break", "[{{invoice.\nnumber}}]", invoiceContext, "[]"},
        {"empty tag is one empty key", "[{{}}]", invoiceContext, "[]"},
        {"empty key between dots", "[{{invoice..number}}]", invoiceContext, "[]"},
        {"bang is only a path", "[{{! note }}]", invoiceContext, "[]"},
        {"missing value", "[{{nope.deeper}}]", invoiceContext, "[]"},
        {"empty string value", "[{{invoice.empty}}]", invoiceContext, "[]"},
        {"bool through a key path", "{{flag}}/{{off}}", invoiceContext, "true/false"},
        {"bool through this", "{{#each mixed}}[{{this}}|{{.}}]{{/each}}", invoiceContext, "[s|s][|][|][|]"},
        {"array and object print nothing", "[{{words}}{{invoice}}]", invoiceContext, "[]"},
        {"escaping", "{{html}}", invoiceContext, "&lt;b a=&quot;1&quot;&gt;&#39;&amp;amp;&#39;&lt;/b&gt;"},
        {"raw output", "{{{html}}}", invoiceContext, "<b a=\"1\">'&amp;'</b>"},
        {"raw tag trims", "{{{ invoice.number\t}}}", invoiceContext, "RE-2026-001"},
        {"two-brace tag followed by a brace", "{{invoice.number}}}", invoiceContext, "RE-2026-001}"},
        {"open braces inside a tag are content", "[{{a{{b}}]", invoiceContext, "[]"},
        // Loops.
        {"each over objects with loop keys",
         "{{#each items}}{{@index}}:{{position}}{{#if @first}}F{{/if}}{{#if @last}}L{{/if}} {{/each}}", invoiceContext,
         "0:1F 1:2L "},
        {"each over strings", "{{#each words}}{{.}}{{@index}}{{/each}}", invoiceContext, "x0y1z2"},
        {"@index 0 is truthy", "{{#each words}}{{#if @index}}i{{/if}}{{/each}}", invoiceContext, "iii"},
        {"each over non-arrays renders nothing",
         "[{{#each invoice}}a{{/each}}{{#each flag}}b{{/each}}"
         "{{#each invoice.number}}c{{/each}}{{#each nope}}d{{/each}}"
         "{{#each none}}e{{/each}}]",
         invoiceContext, "[]"},
        {"element key shadows the root, root still reachable", "{{#each items}}{{name}}-{{invoice.number}};{{/each}}",
         R"({"name": "root", "invoice": {"number": "N"}, "items": [{"name": "el"}, {}]})", "el-N;root-N;"},
        {"element key wins even when empty", "{{#each items}}[{{name}}]{{/each}}",
         R"({"name": "root", "items": [{"name": ""}]})", "[]"},
        {"partial path resolved in an outer scope", "{{#each items}}{{invoice.number}}{{/each}}",
         R"({"invoice": {"number": "root"}, "items": [{"invoice": {"other": "x"}}]})", "root"},
        {"nested loops see the innermost loop keys",
         "{{#each nested}}{{#each inner}}{{@index}}{{.}}{{#if @last}}|{{/if}}{{/each}}{{/each}}", invoiceContext,
         "0a1b|0c|"},
        // Conditions.
        {"if with else", "{{#if flag}}ja{{else}}nein{{/if}}{{#if off}}ja{{else}}nein{{/if}}", invoiceContext, "janein"},
        {"truthiness of arrays, objects and missing paths",
         "{{#if none}}a{{/if}}{{#if words}}b{{/if}}{{#if emptyObject}}c{{/if}}{{#if nope}}d{{else}}e{{/if}}",
         invoiceContext, "bce"},
        {"texts false and 0 are true", "{{#if f}}1{{/if}}{{#if z}}2{{/if}}{{#if e}}3{{/if}}",
         R"({"f": "false", "z": "0", "e": ""})", "12"},
        {"then-branch accepts empty paths", "{{#if flag}}[{{#each}}x{{/each}}{{{ }}}{{#if}}y{{else}}n{{/if}}]{{/if}}",
         invoiceContext, "[n]"},
        {"text and line breaks around sections are kept", "{{#if flag}}\n  a\n{{/if}}\n", invoiceContext, "\n  a\n\n"},

        // Tokenizer errors (line and column of the opening braces).
        {"unclosed tag", "ab\ncd {{invoice", "{}", "", err(2, 4, std::string(t::unclosedTag))},
        {"unclosed raw tag", "x{{{html", "{}", "", err(1, 2, std::string(t::unclosedRawTag))},
        {"raw tag closed by two braces", "{{{a}}", "{}", "", err(1, 1, std::string(t::rawTagClosedByTwo))},
        {"raw tag closed by two braces mid-text", "ä {{{a}} b }}}", "{}", "",
         err(1, 3, std::string(t::rawTagClosedByTwo))},
        {"CR LF counts as one character on one line", "a\r\nb\r\n{{#if}}", "{}", "",
         err(1, 5, std::string(t::ifNeedsPath))},
        {"line feed starts a new line", "a\nb\n  {{#if}}", "{}", "", err(3, 3, std::string(t::ifNeedsPath))},
        {"combining mark is one character", "e\u0301\u00e9{{#if}}", "{}", "", err(1, 3, std::string(t::ifNeedsPath))},

        // Parser errors.
        {"empty raw tag", "{{{ }}}", "{}", "", err(1, 1, std::string(t::emptyRawTag))},
        {"empty raw tag in a loop", "{{#each words}}{{{}}}{{/each}}", "{}", "",
         err(1, 16, std::string(t::emptyRawTag))},
        {"empty raw tag in an else branch", "{{#if a}}{{else}}{{{ }}}{{/if}}", "{}", "",
         err(1, 18, std::string(t::emptyRawTag))},
        {"closing tag at top level", "x {{/if}}", "{}", "", err(1, 3, t::unexpectedClosingTag("if"))},
        {"wrong closing tag in a loop", "{{#each items}}x{{/if}}", "{}", "",
         err(1, 17, t::mismatchedClosingTag("each", "if"))},
        {"wrong closing tag in an else branch", "{{#if a}}x{{else}}{{/each}}", "{}", "",
         err(1, 19, t::mismatchedClosingTag("if", "each"))},
        {"wrong closing tag in a then-branch", "{{#if a}}x{{/each}}", "{}", "",
         err(1, 11, t::mismatchedClosingTagInThen("each"))},
        {"closing name as written", "{{#if a}}{{/ if}}", "{}", "", err(1, 10, t::mismatchedClosingTagInThen(" if"))},
        {"hash without keyword", "{{ #  }}", "{}", "", err(1, 1, std::string(t::emptySection))},
        {"each without path", "{{#each}}x{{/each}}", "{}", "", err(1, 1, std::string(t::eachNeedsPath))},
        {"if without path", "{{#if   }}x{{/if}}", "{}", "", err(1, 1, std::string(t::ifNeedsPath))},
        {"each without path in a loop body", "{{#each a}}{{#each}}{{/each}}{{/each}}", "{}", "",
         err(1, 12, std::string(t::eachNeedsPath))},
        {"unclosed each", "\n{{#each items}}x", "{}", "", err(2, 1, std::string(t::unclosedEach))},
        {"unclosed if", "{{#if a}}x", "{}", "", err(1, 1, std::string(t::unclosedIf))},
        {"else inside each", "{{#each items}}a{{else}}b{{/each}}", "{}", "", err(1, 1, std::string(t::unclosedEach))},
        {"second else in one if", "{{#if a}}x{{else}}y{{else}}z{{/if}}", "{}", "",
         err(1, 1, std::string(t::unclosedIf))},
        {"unclosed inner section reported at the inner tag", "{{#if a}}{{#each b}}{{/if}}", "{}", "",
         err(1, 21, t::mismatchedClosingTag("each", "if"))},
        {"unknown keyword, case-sensitive", "{{#Each items}}{{/each}}", "{}", "",
         err(1, 1, t::unknownSectionKeyword("Each"))},
        {"keyword split only at spaces", "{{#each\titems}}", "{}", "",
         err(1, 1, t::unknownSectionKeyword("each\titems"))},
        {"else at top level", "a\n {{ else }}", "{}", "", err(2, 2, std::string(t::elseOutsideIf))},
        {"unknown partial", "{{#if flag}}{{> kopf }}{{/if}}", invoiceContext, "",
         err(1, 13, t::unknownPartial("kopf"))},
    };
}

class TemplateLanguage : public ::testing::TestWithParam<Case> {};

// The context is decoded outside the `try`, so a broken JSON context does not pass as an expected
// `TemplateError`.
TEST_P(TemplateLanguage, RendersOrFailsExactly) {
    const Case& c = GetParam();
    const TemplateValue context = decodeTemplateValue(c.contextJSON);
    try {
        const std::string output = TemplateRenderer{}.render(c.templateText, context);
        // gtest evaluates the streamed message only when the check fails, that is when `error` is
        // set. `c.error->describe()` is therefore never reached on an empty optional.
        EXPECT_FALSE(c.error.has_value()) << "expected error " << c.error->describe() << ", got output " << output;
        EXPECT_EQ(output, c.output);
    } catch (const TemplateError& error) {
        // The test stops at the `ASSERT` when no error was expected, so the `*c.error` below only
        // ever reads a value that exists.
        ASSERT_TRUE(c.error.has_value()) << "unexpected error " << error.describe();
        EXPECT_EQ(error, *c.error) << error.describe();
    }
}

// Each case becomes its own test, named after `Case::name`.
INSTANTIATE_TEST_SUITE_P(Cases, TemplateLanguage, ::testing::ValuesIn(languageCases()),
                         [](const ::testing::TestParamInfo<Case>& paramInfo) {
                             std::string name;
                             for (char c : paramInfo.param.name) {
                                 // Any byte that is not alphanumeric becomes '_', so "empty
                                 // template" becomes "empty_template". The cast to unsigned char
                                 // keeps `isalnum` defined for UTF-8 bytes above 127.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(TemplateParser, NodesCarryTheirTagPositions) {
    const std::vector<TemplateNode> nodes = TemplateRenderer::parse("a\n {{#if x}}{{y}}{{else}}{{{z}}}{{/if}}{{> p}}");
    const std::vector<TemplateNode> expected = {
        {.kind = TemplateNode::Kind::text, .value = "a\n "},
        {.kind = TemplateNode::Kind::ifNode,
         .value = "x",
         .body = {{.kind = TemplateNode::Kind::variable, .value = "y", .line = 2, .column = 11}},
         .elseBody = {{.kind = TemplateNode::Kind::rawVariable, .value = "z", .line = 2, .column = 24}},
         .line = 2,
         .column = 2},
        {.kind = TemplateNode::Kind::partial, .value = "p", .line = 2, .column = 38},
    };
    EXPECT_EQ(nodes, expected);
}

TEST(TemplatePartials, SeeOnlyTheInnermostScopeAndReportTheirOwnPositions) {
    const TemplateValue context =
        decodeTemplateValue(R"({"title": "T", "rows": [{"name": "a"}, "b"], "inner": {"title": "I"}})");
    TemplateRenderer renderer{.partials = {{"row", "[{{name}}|{{.}}|{{@index}}|{{title}}]"},
                                           {"head", "<h1>{{title}}</h1>"},
                                           {"broken", "ok\n  {{#each}}"}}};
    // The expected output shows that a partial inside the loop sees only the current element. For
    // {"name": "a"} it prints `a`, empty `.`, index 0 and no root `title`. For "b" only `.`
    // prints, so the root `title` stays hidden.
    EXPECT_EQ(renderer.render("{{> head}}{{#each rows}}{{> row}}{{/each}}", context), "<h1>T</h1>[a||0|][|b||]");

    try {
        renderer.render("{{> broken}}", context);
        FAIL() << "expected an error";
    } catch (const TemplateError& error) {
        EXPECT_EQ(error, TemplateError(2, 3, std::string(templatingtexts::eachNeedsPath)));
    }
}

TEST(TemplatePartials, MutualInclusionEndsWithAnErrorInsteadOfExhaustingTheStack) {
    // "a" includes "b" and "b" includes "a" again. The error is reported at 1:2, the inclusion tag
    // that follows the single letter in the partial text.
    TemplateRenderer renderer{.partials = {{"a", "x{{> b}}"}, {"b", "y{{> a}}"}}};
    try {
        renderer.render("{{> a}}", TemplateValue::Object{});
        FAIL() << "expected an error";
    } catch (const TemplateError& error) {
        EXPECT_EQ(error, TemplateError(1, 2, templatingtexts::partialsTooDeep(TemplateRenderer::maxPartialDepth)));
    }
    // Nesting up to the limit still renders.
    TemplateRenderer chain;
    // Builds partials p0 … p(max-1), each including the next, and the last renders "end". Exactly
    // `maxPartialDepth` nested inclusions must still succeed.
    for (int i = 0; i < TemplateRenderer::maxPartialDepth; ++i) {
        chain.partials["p" + std::to_string(i)] =
            i + 1 < TemplateRenderer::maxPartialDepth ? "{{> p" + std::to_string(i + 1) + "}}" : "end";
    }
    EXPECT_EQ(chain.render("{{> p0}}", TemplateValue::Object{}), "end");
}

namespace {

// `depth` sections, each opening tag on its own line at column 3.
std::string nestedSections(int depth, const std::string& opening, const std::string& closing) {
    // Depth 2 with if-tags gives "  {{#if a}}\n  {{#if a}}\nx{{/if}}{{/if}}". Opening number i
    // sits on line i at column 3, so the first one past the limit is on line limit+1.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "  " + opening + "\n";
    text += "x";
    for (int i = 0; i < depth; ++i)
        text += closing;
    return text;
}

// What the lines of nestedSections leave when every section renders its body.
std::string blankLines(int count) {
    // Each section keeps the two spaces before its opening tag and the line break after it, so
    // `count` sections leave `count` lines of "  \n".
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "  \n";
    return text;
}

} // namespace

// Deep nesting ends in a template error at the first section past the limit, not in
// a stack overflow (which took the whole program down, template editor included).
TEST(TemplateSections, NestingDeeperThanTheLimitIsATemplateError) {
    // "a" is a non-empty string, so every if renders its body. "rows" has one element, so every
    // loop runs exactly once.
    const TemplateValue context = decodeTemplateValue(R"({"a": "1", "rows": ["r"]})");
    const int limit = TemplateRenderer::maxSectionDepth;
    const TemplateError expected(limit + 1, 3, templatingtexts::sectionsTooDeep(limit));
    // Fixes both the German wording and the limit of 100 that the other expectations depend on.
    EXPECT_EQ(expected.describe(), "Zeile 101, Spalte 3: Abschnitte zu tief verschachtelt (mehr als 100 Ebenen)");
    for (const auto& [opening, closing] :
         {std::pair{"{{#if a}}", "{{/if}}"}, std::pair{"{{#each rows}}", "{{/each}}"}}) {
        SCOPED_TRACE(opening);
        EXPECT_EQ(TemplateRenderer{}.render(nestedSections(limit, opening, closing), context), blankLines(limit) + "x");
        // Depth 20000 must fail at the same place as limit+1, at the first section past the limit,
        // instead of running much deeper first.
        for (int depth : {limit + 1, 20000}) {
            try {
                TemplateRenderer{}.render(nestedSections(depth, opening, closing), context);
                ADD_FAILURE() << "expected an error at depth " << depth;
            } catch (const TemplateError& error) {
                EXPECT_EQ(error, expected);
            }
        }
    }
    // Sections of a partial count on top of those open around its inclusion.
    TemplateRenderer renderer{.partials = {{"inner", nestedSections(limit / 2, "{{#if a}}", "{{/if}}")}}};
    const std::string half = nestedSections(limit / 2, "{{#if a}}", "{{/if}}");
    // Puts the inclusion where the 'x' was and keeps the blank lines and closing tags, so the
    // rendered result matches the full-depth case.
    const std::string around = half.substr(0, half.find('x')) + "{{> inner}}" + half.substr(half.find('x') + 1);
    EXPECT_EQ(renderer.render(around, context), blankLines(limit) + "x");
    const std::string deeper = "{{#if a}}" + around + "{{/if}}";
    try {
        renderer.render(deeper, context);
        ADD_FAILURE() << "expected an error";
    } catch (const TemplateError& error) {
        EXPECT_EQ(error, TemplateError(limit / 2, 3, templatingtexts::sectionsTooDeep(limit)));
    }
}

TEST(TemplateValueCoding, DecodesNestedValuesAndRefusesNumbersAndNull) {
    // Strings, bools, arrays and objects decode structurally. Encoding with `toJson` and decoding
    // again must give the same value.
    const TemplateValue value = decodeTemplateValue(R"({"k": ["text", true, {"a": "b"}]})");
    EXPECT_EQ(value, TemplateValue::object(
                         {{"k", TemplateValue::array({"text", true, TemplateValue::object({{"a", "b"}})})}}));
    EXPECT_EQ(decodeTemplateValue(toJson(value).dump()), value);
    // A bool never equals its text. An int value, however, compares equal to the string of its
    // digits.
    EXPECT_NE(TemplateValue("true"), TemplateValue(true));
    EXPECT_EQ(TemplateValue(5), TemplateValue("5"));

    for (const auto& [text, path] : std::vector<std::pair<std::string, std::string>>{
             {"3", ""}, {"null", ""}, {R"({"a": [true, 1.5]})", "/a/1"}, {R"({"x/y": null})", "/x~1y"}}) {
        try {
            decodeTemplateValue(text);
            ADD_FAILURE() << text << " decoded";
        } catch (const TemplateValueDecodeError& error) {
            EXPECT_STREQ(error.what(), "Unbekannter Wert-Typ");
            EXPECT_EQ(error.codingPath(), path) << text;
        }
    }
    // An object literal with a repeated key is refused with `std::logic_error`.
    EXPECT_THROW(TemplateValue::object({{"a", "1"}, {"a", "2"}}), std::logic_error);
}

TEST(TemplateError, DescribesLineAndColumnInGerman) {
    // The format is "Zeile <line>, Spalte <column>: <message>".
    EXPECT_EQ(TemplateError(3, 7, "Leerer #-Abschnitt").describe(), "Zeile 3, Spalte 7: Leerer #-Abschnitt");
}

} // namespace
