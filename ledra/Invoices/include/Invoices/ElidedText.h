#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace ledra {

// A text of at most `maxLines` lines at the widget's width, wrapped at word boundaries
// (inside a word that is longer than a line); a text that needs more lines ends its last
// line with "…". Line breaks in the text are kept. It asks for no more width than a few
// characters, so a long text never widens its layout; its height follows its width.
// Drawn in the font and the palette's WindowText colour. GUI thread only.
class ElidedText : public QWidget {
    Q_OBJECT
public:
    explicit ElidedText(int maxLines, QWidget* parent = nullptr);
    ElidedText(const QString& text, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    // The whole text.
    const QString& text() const { return text_; }
    // The lines as drawn at the current width.
    QStringList shownLines() const;
    // True when the drawn lines leave part of the text out.
    bool isElided() const;

    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height of the lines drawn at a width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout {
        QStringList lines;
        bool elided = false;
    };
    Layout layoutAt(int width) const;

    QString text_;
    int maxLines_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

} // namespace ledra
