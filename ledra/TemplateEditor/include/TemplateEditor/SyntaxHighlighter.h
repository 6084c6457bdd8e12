#pragma once

// Colouring of template sources: a few regular-expression rules for HTML or CSS,
// applied in order over the whole text, each overwriting the colour of what it
// matches. The spans are computed for the whole document (constructs such as
// comments and quoted values run across lines) and handed out per line.

#include <QColor>
#include <QString>
#include <QSyntaxHighlighter>

#include <vector>

class QTextDocument;

namespace ledra::app {

// The code editor's language.
enum class CodeLanguage { html, css };

// The colours of the rules, by their palette names.
enum class SyntaxColor {
    base,   // brandInkSecondary: everything no rule matches
    green,  // tags and tag ends, CSS at-rules
    amber,  // attribute and property names
    red,    // quoted values, hexadecimal colours, numbers
    purple, // template tags, CSS custom properties
    muted,  // comments, document type declarations
};

QColor syntaxColor(SyntaxColor color);

// A run of UTF-16 code units in one colour other than the base colour.
struct SyntaxSpan {
    int start = 0;
    int length = 0;
    SyntaxColor color = SyntaxColor::base;

    friend bool operator==(const SyntaxSpan& a, const SyntaxSpan& b) = default;
};

// The coloured runs of a text, in text order, adjacent runs of one colour merged.
std::vector<SyntaxSpan> syntaxSpans(const QString& text, CodeLanguage language);

// Colours a document: after each change of its text the spans are computed anew for
// the whole text, and every line whose colouring changed is coloured again; the
// formatting this causes does not start another pass.
class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    CodeHighlighter(QTextDocument* document, CodeLanguage language);

    CodeLanguage language() const { return language_; }
    // Colours the whole document in the new language.
    void setLanguage(CodeLanguage language);
    // The spans the document is coloured with now.
    const std::vector<SyntaxSpan>& spans() const { return spans_; }
    // How many times the spans were computed (each text change once).
    int passes() const { return passes_; }

protected:
    void highlightBlock(const QString& text) override;

private:
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    void recompute();
    // The spans that fall into the block starting at `position` with `length` units.
    std::vector<SyntaxSpan> spansIn(int position, int length) const;

    CodeLanguage language_;
    QString text_;
    std::vector<SyntaxSpan> spans_;
    bool inPass_ = false;
    int passes_ = 0;
};

} // namespace ledra::app
