#include "TemplateEditor/SyntaxHighlighter.h"

#include "LedraModel/Brand.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace ledra::app {

namespace {

struct Rule {
    QRegularExpression regex;
    SyntaxColor color;
    int group;
    // A match that opens a comment ("/*") takes the muted colour instead.
    bool commentsMuted = false;
};

Rule rule(const char* pattern, SyntaxColor color, int group = 0,
          QRegularExpression::PatternOptions extra = QRegularExpression::NoPatternOption) {
    // Unicode-aware \w, \d, \s and \b, as the rules are written for.
    Rule made{QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::UseUnicodePropertiesOption | extra),
              color, group};
    Q_ASSERT(made.regex.isValid());
    return made;
}

const std::vector<Rule>& htmlRules() {
    static const std::vector<Rule> rules = {
        rule(R"(</?[A-Za-z][\w-]*)", SyntaxColor::green),
        rule(R"(/?>)", SyntaxColor::green),
        rule(R"(([A-Za-z_:][\w:.-]*)\s*=)", SyntaxColor::amber, 1),
        rule(R"("[^"]*"|'[^']*')", SyntaxColor::red),
        rule(R"(\{\{[^}]*\}\})", SyntaxColor::purple),
        rule(R"(<!DOCTYPE[^>]*>)", SyntaxColor::muted, 0, QRegularExpression::CaseInsensitiveOption),
        rule(R"(<!--[\s\S]*?-->)", SyntaxColor::muted),
    };
    return rules;
}

Rule stringsAndComments();

const std::vector<Rule>& cssRules() {
    static const std::vector<Rule> rules = {
        rule(R"(@[\w-]+)", SyntaxColor::green),
        rule(R"([A-Za-z-]+(?=\s*:))", SyntaxColor::amber),
        rule(R"(--[\w-]+)", SyntaxColor::purple),
        rule(R"(#[0-9A-Fa-f]{3,8}\b)", SyntaxColor::red),
        rule(R"(\b\d+(\.\d+)?(px|pt|mm|cm|em|rem|%|vh|vw|s|ms|fr)?\b)", SyntaxColor::red),
        // Quoted strings and comments in one pass from the left, whichever opens first:
        // a quote inside a comment (an apostrophe in "the page's margins") starts no
        // string that would run on to the next comment's apostrophe, and a CSS string
        // ends with its line.
        stringsAndComments(),
    };
    return rules;
}

Rule stringsAndComments() {
    Rule made = rule(R"(/\*[\s\S]*?\*/|"[^"\n]*"|'[^'\n]*')", SyntaxColor::red);
    made.commentsMuted = true;
    return made;
}

} // namespace

QColor syntaxColor(SyntaxColor color) {
    switch (color) {
    case SyntaxColor::base: return Color::brandInkSecondary();
    case SyntaxColor::green: return Color::brandGreen();
    case SyntaxColor::amber: return Color::brandAmber();
    case SyntaxColor::red: return Color::brandRed();
    case SyntaxColor::purple: return Color::brandPurple();
    case SyntaxColor::muted: return Color::brandMuted();
    }
    return Color::brandInkSecondary();
}

std::vector<SyntaxSpan> syntaxSpans(const QString& text, CodeLanguage language) {
    std::vector<SyntaxColor> colors(static_cast<size_t>(text.size()), SyntaxColor::base);
    // Later rules win: each overwrites the colour of the ranges it matches.
    for (const Rule& r : language == CodeLanguage::css ? cssRules() : htmlRules()) {
        auto matches = r.regex.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const auto start = match.capturedStart(r.group);
            if (start < 0) continue; // the group took no part in this match
            const auto end = start + match.capturedLength(r.group);
            const bool comment = r.commentsMuted && match.capturedView(r.group).startsWith(u"/*");
            std::fill(colors.begin() + start, colors.begin() + end, comment ? SyntaxColor::muted : r.color);
        }
    }
    std::vector<SyntaxSpan> spans;
    for (size_t i = 0; i < colors.size();) {
        size_t j = i;
        while (j < colors.size() && colors[j] == colors[i])
            ++j;
        if (colors[i] != SyntaxColor::base) {
            spans.push_back({.start = static_cast<int>(i), .length = static_cast<int>(j - i), .color = colors[i]});
        }
        i = j;
    }
    return spans;
}

CodeHighlighter::CodeHighlighter(QTextDocument* document, CodeLanguage language)
    : QSyntaxHighlighter(static_cast<QObject*>(document)), language_(language) {
    // Connected before the highlighter's own pass, so the spans are current when the
    // edited lines are coloured.
    connect(document, &QTextDocument::contentsChange, this, &CodeHighlighter::onContentsChange);
    setDocument(document);
    text_ = document->toPlainText();
    spans_ = syntaxSpans(text_, language_);
    ++passes_;
}

void CodeHighlighter::setLanguage(CodeLanguage language) {
    if (language == language_) return;
    language_ = language;
    text_ = document()->toPlainText();
    spans_ = syntaxSpans(text_, language_);
    ++passes_;
    inPass_ = true;
    rehighlight();
    inPass_ = false;
}

void CodeHighlighter::onContentsChange(int /*position*/, int /*charsRemoved*/, int /*charsAdded*/) {
    // Our own formatting reports itself as a change too: neither it nor an unchanged
    // text starts another pass.
    if (inPass_) return;
    const QString text = document()->toPlainText();
    if (text == text_) return;
    text_ = text;
    recompute();
}

std::vector<SyntaxSpan> CodeHighlighter::spansIn(int position, int length) const {
    std::vector<SyntaxSpan> found;
    const int end = position + length;
    auto it = std::lower_bound(spans_.begin(), spans_.end(), position,
                               [](const SyntaxSpan& span, int at) { return span.start + span.length <= at; });
    for (; it != spans_.end() && it->start < end; ++it) {
        const int from = std::max(it->start, position);
        const int to = std::min(it->start + it->length, end);
        if (to > from) found.push_back({.start = from - position, .length = to - from, .color = it->color});
    }
    return found;
}

void CodeHighlighter::recompute() {
    spans_ = syntaxSpans(text_, language_);
    ++passes_;
    // A change can recolour lines far from it (an opened comment or quote); those are
    // coloured again here, the edited lines by the highlighter's own pass.
    inPass_ = true;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const std::vector<SyntaxSpan> wanted = spansIn(block.position(), block.length() - 1);
        const QList<QTextLayout::FormatRange> shown =
            block.layout() ? block.layout()->formats() : QList<QTextLayout::FormatRange>();
        bool same = static_cast<size_t>(shown.size()) == wanted.size();
        for (size_t i = 0; same && i < wanted.size(); ++i) {
            const auto& range = shown[static_cast<qsizetype>(i)];
            same = range.start == wanted[i].start && range.length == wanted[i].length
                   && range.format.foreground().color() == syntaxColor(wanted[i].color);
        }
        if (!same) rehighlightBlock(block);
    }
    inPass_ = false;
}

void CodeHighlighter::highlightBlock(const QString& text) {
    for (const SyntaxSpan& span : spansIn(currentBlock().position(), static_cast<int>(text.size()))) {
        setFormat(span.start, span.length, syntaxColor(span.color));
    }
}

} // namespace ledra::app
