/*
 * A plain-text code editor with a monospaced font, no line wrapping, syntax colouring through
 * CodeHighlighter and a line-number gutter on the left. LineNumberGutter is a child widget that
 * leaves its width and its painting to the editor. The editor reserves the gutter's room as a
 * viewport margin, places the gutter on resize, and scrolls or repaints it on updateRequest.
 * setText and setLanguage raise settingText_ so that the contentsChanged handler emits textEdited
 * only for changes the user makes.
 */
#include "TemplateEditor/CodeEditorView.h"

#include "LedraModel/Brand.h"
#include "Widgets/Theme.h"

#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>

#include <algorithm>

namespace ledra::app {

class LineNumberGutter : public QWidget {
public:
    explicit LineNumberGutter(CodeEditorView* editor) : QWidget(editor), editor_(editor) {}
    // Only the width matters here: resizeEvent sets the gutter's real geometry, height included.
    QSize sizeHint() const override { return {editor_->gutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { editor_->paintGutter(event); }

private:
    CodeEditorView* editor_;
};

namespace {
// Space on each side of the line numbers inside the gutter.
constexpr int gutterPadding = 8;
constexpr int horizontalInset = 8;
// Top and bottom viewport margin; paintGutter shifts the numbers down by the same amount so they
// stay level with the lines.
constexpr int verticalInset = 10;
} // namespace

CodeEditorView::CodeEditorView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("codeEditor"));
    setAccessibleName(QStringLiteral("Code"));
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(monoFont(12));
    // A tab advances by the width of two spaces of the editor font.
    setTabStopDistance(QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')) * 2);
    // With no document margin, only the viewport margins decide the inset, which paintGutter
    // relies on.
    document()->setDocumentMargin(0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Color::brandBackground());
    palette.setColor(QPalette::Window, Color::brandBackground());
    palette.setColor(QPalette::Text, Color::brandInkSecondary());
    // The selection is only a 22 % green behind the text: without a text brush of its own
    // the selected text keeps its syntax colours.
    QColor selection = Color::brandGreen();
    selection.setAlphaF(0.22f);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, selection);
        palette.setBrush(group, QPalette::HighlightedText, QBrush());
    }
    setPalette(palette);
    viewport()->setAutoFillBackground(true);

    highlighter_ = new CodeHighlighter(document(), CodeLanguage::html);
    gutter_ = new LineNumberGutter(this);
    // The gutter grows by one digit when the line count passes a power of ten, for example from 99
    // to 100 lines, so the left margin is recomputed.
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] {
        setViewportMargins(gutterWidth() + horizontalInset, verticalInset, horizontalInset, verticalInset);
    });
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditorView::updateGutter);
    // Colouring reports itself as a change of the contents too: only a changed text is
    // an edit, so recolouring (a new language, the highlighter's passes) never writes the
    // shown text into a buffer.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (settingText_) return;
        QString now = toPlainText();
        // Comparing with the last text emitted or set keeps a contents change that leaves the text
        // as it was from emitting.
        if (now == shownText_) return;
        shownText_ = std::move(now);
        emit textEdited(shownText_);
    });
    setViewportMargins(gutterWidth() + horizontalInset, verticalInset, horizontalInset, verticalInset);
}

void CodeEditorView::setText(const QString& text) {
    // setPlainText also resets the cursor and clears the undo history, so an unchanged text is not
    // set again.
    if (text == toPlainText()) return;
    // The cursor goes back to the old selection's start, clamped to the new length; with the start
    // at 120 and a new text of 80 units it lands at 80, and any selection collapses.
    const int selectionStart = textCursor().selectionStart();
    settingText_ = true;
    setPlainText(text);
    // Updated here because the guard hides this change from the contentsChanged handler, which
    // compares against shownText_.
    shownText_ = text;
    settingText_ = false;
    QTextCursor cursor = textCursor();
    cursor.setPosition(std::min(selectionStart, static_cast<int>(text.size())));
    setTextCursor(cursor);
}

void CodeEditorView::setLanguage(CodeLanguage language) {
    settingText_ = true;
    highlighter_->setLanguage(language);
    settingText_ = false;
}

int CodeEditorView::gutterWidth() const {
    // One digit, plus one for each factor of ten in the line count: 1234 lines give 4 digits; an
    // empty document counts as one line.
    int digits = 1;
    for (int lines = std::max(1, blockCount()); lines >= 10; lines /= 10)
        ++digits;
    // At least two digits' room, so short documents do not get a narrower gutter.
    digits = std::max(digits, 2);
    // Measured with the 11-point font that paintGutter draws in.
    return gutterPadding * 2 + QFontMetrics(monoFont(11)).horizontalAdvance(QLatin1Char('9')) * digits;
}

void CodeEditorView::updateGutter(const QRect& rect, int dy) {
    // A scroll moves the gutter by the same distance; any other update repaints only the matching
    // strip of the gutter.
    if (dy != 0)
        gutter_->scroll(0, dy);
    else
        gutter_->update(0, rect.y(), gutter_->width(), rect.height());
}

void CodeEditorView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    // The gutter covers the left edge of the contents rect, the strip the viewport margin leaves
    // free.
    gutter_->setGeometry(QRect(area.left(), area.top(), gutterWidth(), area.height()));
}

void CodeEditorView::insertFromMimeData(const QMimeData* source) {
    // Styled text arrives as plain text and is coloured like typed text.
    if (source != nullptr && source->hasText()) {
        insertPlainText(source->text());
        return;
    }
    // Data without text goes to the standard handling.
    QPlainTextEdit::insertFromMimeData(source);
}

void CodeEditorView::paintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), Color::brandBackground());
    painter.setFont(monoFont(11));
    // The viewport starts verticalInset below the gutter's top, so block positions are shifted
    // down by it.
    const int top0 = verticalInset;
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top() + top0;
    qreal bottom = top + blockBoundingRect(block).height();
    // The cursor's line is drawn in the stronger ink, all other lines in the faint colour.
    const int current = textCursor().blockNumber();
    // The row height comes from the editor's 12-point font while the digits are 11-point, so they
    // are centred vertically in each row.
    const int lineHeight = fontMetrics().height();
    // Walks from the first visible block down to the bottom of the area to repaint, drawing only
    // visible blocks that reach into it.
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.setPen(number == current ? Color::brandInkSecondary() : Color::brandFaint());
            painter.drawText(QRectF(0, top, gutter_->width() - gutterPadding, lineHeight),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(number + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + blockBoundingRect(block).height();
        ++number;
    }
}

} // namespace ledra::app
