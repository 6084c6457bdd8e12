/*
 * Turns template text into output in three stages. A Tokenizer splits the text into literal text,
 * {{...}} tags and {{{...}}} raw tags with their positions. A Parser builds the TemplateNode tree,
 * matches sections against their closing tags and counts nesting depth. A NodeRenderer walks the
 * tree against a stack of scopes and resolves paths from the innermost scope outward, with each
 * loop pushing a scope holding @index, @first and @last. A partial is tokenized and parsed anew at
 * every use and sees only its caller's innermost scope.
 */
#include "Templating/TemplateRenderer.h"

#include "Platform/Text.h"
#include "Templating/TemplatingTexts.h"

#include <cstddef>

namespace ledra {

namespace texts = templatingtexts;

std::string TemplateError::describe() const { return texts::errorPosition(line_, column_) + message_; }

std::string escapeHTML(std::string_view text) {
    std::string out;
    // The input size is only a lower bound; each escaped character grows the output further.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// ---------------------------------------------------------------- tokenizer

struct Token {
    // A text token holds literal text and position 0, 0; tag and rawTag hold the trimmed inside of
    // the braces and the position of the first {.
    enum class Kind { text, tag, rawTag };
    Kind kind;
    std::string text;
    int line = 0;
    int column = 0;

    // Compares trimmed content, so {{ /each }} matches "/each"; a rawTag never matches.
    bool isTag(std::string_view content) const { return kind == Kind::tag && text == content; }
};

// Walks the template one user-perceived character at a time (a CR LF pair is one
// character), counting lines and columns from 1.
class Tokenizer {
public:
    // As used here, boundaries_ holds the byte offset where each character starts plus one final
    // entry for the end, so n characters give n + 1 entries.
    explicit Tokenizer(std::string_view text) : text_(text), boundaries_(graphemeBoundaries(text)) {}

    std::vector<Token> run() {
        // The last boundary only marks the end, so it is not a character.
        const std::size_t count = boundaries_.size() - 1;
        while (index_ < count) {
            // Three braces are tested first so that {{{ is not read as {{ followed by a literal {;
            // e.g. "{{{a}}}" yields one rawTag "a".
            if (isChar(index_, '{') && isChar(index_ + 1, '{') && isChar(index_ + 2, '{')) {
                scanRawTag();
            } else if (isChar(index_, '{') && isChar(index_ + 1, '{')) {
                scanTag();
            } else {
                // Literal characters collect in pending_ until a tag or the end flushes them as
                // one text token.
                pending_ += character(index_);
                advance(1);
            }
        }
        flushText();
        return std::move(tokens_);
    }

private:
    std::string_view character(std::size_t i) const {
        return text_.substr(boundaries_[i], boundaries_[i + 1] - boundaries_[i]);
    }
    // An index past the last character answers false, so lookahead at index_ + 1 or + 2 needs no
    // separate bounds check; a multi-byte character never equals a single brace.
    bool isChar(std::size_t i, char c) const {
        if (i + 1 >= boundaries_.size()) {
            return false;
        }
        std::string_view ch = character(i);
        return ch.size() == 1 && ch[0] == c;
    }
    bool atEnd() const { return index_ + 1 >= boundaries_.size(); }

    // A character that is exactly "\n" moves to column 1 of the next line; every other character,
    // multi-byte ones included, adds one column.
    void advance(int characters) {
        for (int k = 0; k < characters; ++k) {
            if (character(index_) == "\n") {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
            ++index_;
        }
    }

    void flushText() {
        if (!pending_.empty()) {
            // Text tokens get position 0, 0, matching the rule for text nodes.
            tokens_.push_back({Token::Kind::text, std::move(pending_), 0, 0});
            // A moved-from string is in an unspecified state, so it is cleared before further
            // appends.
            pending_.clear();
        }
    }

    void scanRawTag() {
        flushText();
        // The position is taken before the braces are consumed, so errors point at the opening
        // {{{.
        const int line = line_;
        const int column = column_;
        advance(3);
        std::string content;
        while (true) {
            if (atEnd()) {
                throw TemplateError(line, column, std::string(texts::unclosedRawTag));
            }
            // Inside a raw tag, }} must be followed by a third }; e.g. "{{{a}}" throws
            // rawTagClosedByTwo instead of reading on.
            if (isChar(index_, '}') && isChar(index_ + 1, '}')) {
                if (!isChar(index_ + 2, '}')) {
                    throw TemplateError(line, column, std::string(texts::rawTagClosedByTwo));
                }
                advance(3);
                break;
            }
            content += character(index_);
            advance(1);
        }
        // Content is trimmed, so {{{ a }}} and {{{a}}} give the same token.
        tokens_.push_back({Token::Kind::rawTag, trimmingWhitespace(content), line, column});
    }

    void scanTag() {
        flushText();
        const int line = line_;
        const int column = column_;
        advance(2);
        std::string content;
        while (true) {
            if (atEnd()) {
                throw TemplateError(line, column, std::string(texts::unclosedTag));
            }
            // The first }} closes the tag, so tag content cannot contain }}; in "{{a}}}" the tag
            // is "a" and the third } becomes literal text.
            if (isChar(index_, '}') && isChar(index_ + 1, '}')) {
                advance(2);
                break;
            }
            content += character(index_);
            advance(1);
        }
        tokens_.push_back({Token::Kind::tag, trimmingWhitespace(content), line, column});
    }

    std::string_view text_;
    std::vector<std::size_t> boundaries_;
    std::size_t index_ = 0;
    int line_ = 1;
    int column_ = 1;
    std::string pending_;
    std::vector<Token> tokens_;
};

// ---------------------------------------------------------------- parser

enum class Context { topLevel, loopBody, elseBranch, thenBranch };

// Recursive-descent parser over one token list: parseList consumes tokens until one that ends its
// context, and parseSection consumes the opening tag, the body and the closing tag, so index_
// always points at the next unconsumed token.
class Parser {
public:
    // `depth`: the sections already open around this text (a partial's caller's).
    Parser(const std::vector<Token>& tokens, int depth) : tokens_(tokens), depth_(depth) {}

    std::vector<TemplateNode> parseTopLevel() { return parseList(Context::topLevel); }

private:
    // The end tag is left unconsumed here; the section that called parseList checks and consumes
    // it. In a then branch both /if and else end the list.
    static bool isEndTag(Context context, const std::string& text) {
        switch (context) {
        case Context::topLevel: return false;
        case Context::loopBody: return text == "/each";
        case Context::elseBranch: return text == "/if";
        case Context::thenBranch: return text == "/if" || text == "else";
        }
        return false;
    }

    std::vector<TemplateNode> parseList(Context context) {
        std::vector<TemplateNode> nodes;
        while (index_ < tokens_.size()) {
            const Token& token = tokens_[index_];
            switch (token.kind) {
            case Token::Kind::text:
                nodes.push_back({.kind = TemplateNode::Kind::text, .value = token.text});
                ++index_;
                break;
            case Token::Kind::rawTag:
                if (token.text.empty() && context != Context::thenBranch) {
                    throw TemplateError(token.line, token.column, std::string(texts::emptyRawTag));
                }
                nodes.push_back(node(TemplateNode::Kind::rawVariable, token.text, token));
                ++index_;
                break;
            case Token::Kind::tag:
                if (isEndTag(context, token.text)) {
                    return nodes;
                }
                // Any closing tag that is not this context's end tag is misplaced, e.g. {{/if}}
                // inside an each body.
                if (token.text.starts_with('/')) {
                    throwMisplacedClosingTag(context, token);
                }
                if (token.text.starts_with('>')) {
                    // {{> footer}} and {{>footer}} both name the partial "footer".
                    nodes.push_back(node(TemplateNode::Kind::partial, trimmingWhitespace(token.text.substr(1)), token));
                    ++index_;
                    break;
                }
                if (token.text.starts_with('#')) {
                    // parseSection moves index_ itself, past the section's closing tag.
                    nodes.push_back(parseSection(context, token));
                    break;
                }
                if (token.text == "else") {
                    if (context == Context::topLevel) {
                        throw TemplateError(token.line, token.column, std::string(texts::elseOutsideIf));
                    }
                    // Left for the enclosing section, which then reports itself unclosed.
                    return nodes;
                }
                // Anything else, including text with inner spaces, becomes a variable whose path
                // is the tag content as it stands.
                nodes.push_back(node(TemplateNode::Kind::variable, token.text, token));
                ++index_;
                break;
            }
        }
        return nodes;
    }

    static TemplateNode node(TemplateNode::Kind kind, std::string value, const Token& token) {
        return {.kind = kind, .value = std::move(value), .line = token.line, .column = token.column};
    }

    // Always throws: at top level the tag is unexpected, in a loop body {{/each}} was expected, in
    // an else branch {{/if}}, and in a then branch only the found tag is named.
    [[noreturn]] static void throwMisplacedClosingTag(Context context, const Token& token) {
        const std::string name = token.text.substr(1);
        switch (context) {
        case Context::topLevel: throw TemplateError(token.line, token.column, texts::unexpectedClosingTag(name));
        case Context::loopBody:
            throw TemplateError(token.line, token.column, texts::mismatchedClosingTag("each", name));
        case Context::elseBranch:
            throw TemplateError(token.line, token.column, texts::mismatchedClosingTag("if", name));
        case Context::thenBranch: break;
        }
        throw TemplateError(token.line, token.column, texts::mismatchedClosingTagInThen(name));
    }

    TemplateNode parseSection(Context context, const Token& opening) {
        // For a partial, depth_ starts at its caller's section depth, so the limit counts across
        // partials; with a limit of 100, the 101st nested section throws at its own opening tag.
        if (depth_ >= TemplateRenderer::maxSectionDepth) {
            throw TemplateError(opening.line, opening.column,
                                texts::sectionsTooDeep(TemplateRenderer::maxSectionDepth));
        }
        ++depth_;
        TemplateNode section = parseSectionBody(context, opening);
        --depth_;
        return section;
    }

    TemplateNode parseSectionBody(Context context, const Token& opening) {
        const std::string rest = trimmingWhitespace(std::string_view(opening.text).substr(1));
        if (rest.empty()) {
            throw TemplateError(opening.line, opening.column, std::string(texts::emptySection));
        }
        // Only the first space separates keyword and path: "#each  items" gives keyword "each" and
        // path "items" after trimming, while "#each\titems" keeps the tab in the keyword and fails
        // as unknown.
        const std::size_t space = rest.find(' ');
        const std::string keyword = rest.substr(0, space);
        const std::string path = space == std::string::npos ? std::string() : trimmingWhitespace(rest.substr(space));
        const bool pathOptional = context == Context::thenBranch;

        if (keyword == "each") {
            if (path.empty() && !pathOptional) {
                throw TemplateError(opening.line, opening.column, std::string(texts::eachNeedsPath));
            }
            // Consumes the opening tag before the body is parsed.
            ++index_;
            TemplateNode section = node(TemplateNode::Kind::each, path, opening);
            section.body = parseList(Context::loopBody);
            // The body list stops at /each, at an else, or at the end of the tokens; only /each
            // closes the section.
            if (index_ >= tokens_.size() || !tokens_[index_].isTag("/each")) {
                throw TemplateError(opening.line, opening.column, std::string(texts::unclosedEach));
            }
            ++index_;
            return section;
        }
        if (keyword == "if") {
            if (path.empty() && !pathOptional) {
                throw TemplateError(opening.line, opening.column, std::string(texts::ifNeedsPath));
            }
            ++index_;
            TemplateNode section = node(TemplateNode::Kind::ifNode, path, opening);
            section.body = parseList(Context::thenBranch);
            // An else is consumed only here, after the then branch; a second else ends the else
            // branch and then fails the /if check below.
            if (index_ < tokens_.size() && tokens_[index_].isTag("else")) {
                ++index_;
                section.elseBody = parseList(Context::elseBranch);
            }
            if (index_ >= tokens_.size() || !tokens_[index_].isTag("/if")) {
                throw TemplateError(opening.line, opening.column, std::string(texts::unclosedIf));
            }
            ++index_;
            return section;
        }
        // Any keyword other than each and if, e.g. {{#unless x}}, ends parsing here.
        throw TemplateError(opening.line, opening.column, texts::unknownSectionKeyword(keyword));
    }

    // Holds a reference to the caller's vector, so the tokens must outlive the parser, as they do
    // in parseNested.
    const std::vector<Token>& tokens_;
    std::size_t index_ = 0;
    int depth_ = 0;
};

// Shared by the top-level parse at depth 0 and by partials, which are parsed with the caller's
// current section depth.
std::vector<TemplateNode> parseNested(std::string_view templateText, int depth) {
    const std::vector<Token> tokens = Tokenizer(templateText).run();
    return Parser(tokens, depth).parseTopLevel();
}

// ---------------------------------------------------------------- rendering

// Innermost scope last.
using ScopeStack = std::vector<const TemplateValue*>;

// "." and "this" both name the innermost scope itself.
bool isSelfPath(std::string_view path) { return path == "." || path == "this"; }

// Splits the path on dots and tries the whole key chain in each scope from the innermost outward,
// returning the first scope's result where every key resolves. E.g. for "customer.name" inside a
// loop the loop scope is tried first, then the outer context. An empty segment stays a key, so
// "a..b" looks up "" between "a" and "b".
const TemplateValue* lookup(std::string_view path, const ScopeStack& stack) {
    if (isSelfPath(path)) {
        return stack.empty() ? nullptr : stack.back();
    }
    std::vector<std::string_view> keys;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        keys.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    for (auto scope = stack.rbegin(); scope != stack.rend(); ++scope) {
        const TemplateValue* current = *scope;
        for (std::string_view key : keys) {
            // find answers nullptr for non-objects, so a path that walks into a text or list stops
            // here and the next scope is tried.
            current = current->find(key);
            if (!current) {
                break;
            }
        }
        if (current) {
            return current;
        }
    }
    return nullptr;
}

// A boolean prints as "true" or "false" only when reached by a named path; {{.}} or {{this}} on a
// boolean prints nothing, and lists and maps always print nothing.
std::string outputText(std::string_view path, const TemplateValue* value) {
    if (!value) {
        return {};
    }
    if (value->isString()) {
        return value->asString();
    }
    if (value->isBool() && !isSelfPath(path)) {
        return value->asBool() ? "true" : "false";
    }
    return {};
}

// Renders nodes into one output string, carrying the scope stack, partial depth and section depth
// through the recursion; each loops push onto the shared stack and pop back before the next
// element.
class NodeRenderer {
public:
    explicit NodeRenderer(const TemplateRenderer& renderer) : renderer_(renderer) {}

    // `sectionDepth`: the sections open around `nodes`, partials' callers included.
    void render(const std::vector<TemplateNode>& nodes, ScopeStack& stack, int partialDepth, int sectionDepth,
                std::string& out) const {
        for (const TemplateNode& node : nodes) {
            switch (node.kind) {
            case TemplateNode::Kind::text: out += node.value; break;
            case TemplateNode::Kind::variable:
                out += escapeHTML(outputText(node.value, lookup(node.value, stack)));
                break;
            case TemplateNode::Kind::rawVariable: out += outputText(node.value, lookup(node.value, stack)); break;
            // Section depth grows by one for each and if, so partials inside them are parsed with
            // the right nesting count.
            case TemplateNode::Kind::each: renderEach(node, stack, partialDepth, sectionDepth + 1, out); break;
            case TemplateNode::Kind::ifNode: {
                const TemplateValue* value = lookup(node.value, stack);
                // A missing path counts as false and renders the else body, which may be empty.
                render(value && value->isTruthy() ? node.body : node.elseBody, stack, partialDepth, sectionDepth + 1,
                       out);
                break;
            }
            case TemplateNode::Kind::partial: renderPartial(node, stack, partialDepth, sectionDepth, out); break;
            }
        }
    }

private:
    void renderEach(const TemplateNode& node, ScopeStack& stack, int partialDepth, int sectionDepth,
                    std::string& out) const {
        const TemplateValue* value = lookup(node.value, stack);
        // A path that is missing or not a list renders nothing; objects and texts are not
        // iterated.
        if (!value || !value->isArray()) {
            return;
        }
        const TemplateValue::Array& elements = value->asArray();
        for (std::size_t k = 0; k < elements.size(); ++k) {
            const TemplateValue& element = elements[k];
            // An object element's members are copied into the loop scope so they resolve directly;
            // @index, @first and @last overwrite same-named members. E.g. with three elements the
            // second gets @index "1", @first false and @last false.
            TemplateValue::Object loopKeys = element.isObject() ? element.asObject() : TemplateValue::Object();
            loopKeys.insert_or_assign("@index", TemplateValue(std::to_string(k)));
            loopKeys.insert_or_assign("@first", TemplateValue(k == 0));
            loopKeys.insert_or_assign("@last", TemplateValue(k + 1 == elements.size()));
            const TemplateValue loopScope(std::move(loopKeys));
            const std::size_t depth = stack.size();
            stack.push_back(&loopScope);
            // A non-object element is pushed above the loop scope so {{.}} reaches it, while
            // @index still resolves through the loop scope below, because find on a non-object
            // gives nullptr.
            if (!element.isObject()) {
                stack.push_back(&element);
            }
            render(node.body, stack, partialDepth, sectionDepth, out);
            // Returns to the size before this element, whether one or two scopes were pushed,
            // before loopScope goes out of scope.
            stack.resize(depth);
        }
    }

    void renderPartial(const TemplateNode& node, const ScopeStack& stack, int partialDepth, int sectionDepth,
                       std::string& out) const {
        // The name is looked up before the depth check, so an unknown name is reported even at the
        // depth limit.
        auto partial = renderer_.partials.find(node.value);
        if (partial == renderer_.partials.end()) {
            throw TemplateError(node.line, node.column, templatingtexts::unknownPartial(node.value));
        }
        // The top level renders at partialDepth 0, so with a limit of 32 the 33rd nested {{>}}
        // throws.
        if (partialDepth >= TemplateRenderer::maxPartialDepth) {
            throw TemplateError(node.line, node.column,
                                templatingtexts::partialsTooDeep(TemplateRenderer::maxPartialDepth));
        }
        // The partial text is tokenized and parsed at each use, so its syntax errors surface only
        // when it is rendered and carry positions within the partial's own text.
        const std::vector<TemplateNode> nodes = parseNested(partial->second, sectionDepth);
        // The partial sees only the caller's innermost scope, so names the caller found in outer
        // scopes may be missing inside it.
        ScopeStack inner;
        if (!stack.empty()) {
            inner.push_back(stack.back());
        }
        render(nodes, inner, partialDepth + 1, sectionDepth, out);
    }

    const TemplateRenderer& renderer_;
};

} // namespace

std::vector<TemplateNode> TemplateRenderer::parse(std::string_view templateText) {
    return parseNested(templateText, 0);
}

// Parsing finishes before rendering starts, so a syntax error produces no output at all.
std::string TemplateRenderer::render(std::string_view templateText, const TemplateValue& context) const {
    return render(parse(templateText), context);
}

std::string TemplateRenderer::render(const std::vector<TemplateNode>& nodes, const TemplateValue& context) const {
    // The context starts as the only scope; only its address is kept, so it must live through the
    // call.
    ScopeStack stack{&context};
    std::string out;
    NodeRenderer(*this).render(nodes, stack, 0, 0, out);
    return out;
}

} // namespace ledra
