#pragma once

// The code editor of the template sources: plain text in DejaVu Sans Mono 12 px on the
// brand background, line numbers in a gutter, undo, no automatic substitutions, and the
// HTML or CSS colouring. Its text follows the embedding pane (setText) and every user
// edit is reported at once (textEdited).

#include "TemplateEditor/SyntaxHighlighter.h"

#include <QPlainTextEdit>

namespace ledra::app {

class CodeEditorView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeEditorView(QWidget* parent = nullptr);

    // The pane's text: an equal text changes nothing (no recolouring, the selection
    // stays); another text replaces the whole text, coloured, with the caret at the
    // old selection start or the end of the new text, whichever comes first.
    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    // Recolours the text in the language; the text stays and no edit is reported.
    void setLanguage(CodeLanguage language);
    CodeLanguage language() const { return highlighter_->language(); }
    void setEditable(bool editable) { setReadOnly(!editable); }
    bool isEditable() const { return !isReadOnly(); }

    CodeHighlighter* highlighter() const { return highlighter_; }
    // Width of the line-number gutter for the current line count.
    int gutterWidth() const;

signals:
    // The user changed the text; carries the whole text.
    void textEdited(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    friend class LineNumberGutter;
    void paintGutter(QPaintEvent* event);
    void updateGutter(const QRect& rect, int dy);

    QWidget* gutter_;
    CodeHighlighter* highlighter_;
    bool settingText_ = false;
    // The text as last set or reported; a contents change that leaves it is no edit.
    QString shownText_;
};

} // namespace ledra::app
