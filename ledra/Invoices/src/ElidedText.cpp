/*
 * Shows text wrapped to at most maxLines lines and cuts the last line with an ellipsis when more
 * lines would be needed. Every query (shownLines, isElided, sizeHint, heightForWidth) and the
 * painting recompute the wrap through layoutAt for the width in question, so measurement and
 * drawing agree. A height-for-width size policy lets layouts ask for the height a given width
 * needs. Text and font changes call updateGeometry so those heights are asked again.
 */
#include "Invoices/ElidedText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ledra {

namespace {
constexpr QChar ellipsis(0x2026);
} // namespace

ElidedText::ElidedText(int maxLines, QWidget* parent) : ElidedText(QString(), maxLines, parent) {}

ElidedText::ElidedText(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag, layouts would not call heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedText::setText(const QString& text) {
    // Setting the same text again skips the relayout and repaint.
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ElidedText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

ElidedText::Layout ElidedText::layoutAt(int width) const {
    Layout result;
    QString text = text_;
    // QTextLayout forces a break at U+2028 within one paragraph, which makes each newline start a
    // new line.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetricsF metrics(font());
    // A zero or negative width is treated as 1, so the wrap loop still makes progress.
    if (width <= 0) width = 1;

    QTextLayout layout(text, font());
    QTextOption option;
    // Words longer than the width are broken anywhere instead of overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<std::pair<int, int>> ranges;
    // All lines are laid out, not only maxLines, because the total count decides whether to elide.
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ranges.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();

    // Trailing separators and spaces are dropped, so they are neither drawn nor counted toward the
    // width.
    const auto lineText = [&](int start, int length) {
        QString piece = text.mid(start, length);
        while (piece.endsWith(QChar::LineSeparator) || piece.endsWith(QLatin1Char(' ')))
            piece.chop(1);
        return piece;
    };
    // The first shown − 1 lines are taken verbatim; only the last shown line may be cut.
    const int shown = std::min<int>(maxLines_, static_cast<int>(ranges.size()));
    for (int i = 0; i + 1 < shown; ++i)
        result.lines << lineText(ranges[i].first, ranges[i].second);
    if (shown == 0) return result;
    // If everything fits within maxLines, the last line is also taken verbatim and nothing is
    // elided.
    if (static_cast<int>(ranges.size()) <= maxLines_) {
        result.lines << lineText(ranges[shown - 1].first, ranges[shown - 1].second);
        return result;
    }
    // The last line holds the rest of the text, cut with "…".
    QString rest = text.mid(ranges[shown - 1].first);
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    QString last = metrics.elidedText(rest, Qt::ElideRight, width);
    // If the rest fits the width (for example, "b c" after a forced break), elidedText returns it
    // unchanged. Appending the ellipsis and eliding again marks that text was cut.
    if (!last.endsWith(ellipsis)) last = metrics.elidedText(rest + ellipsis, Qt::ElideRight, width);
    // A final guard so an elided last line ends in the ellipsis.
    if (!last.endsWith(ellipsis)) last += ellipsis;
    result.lines << last;
    result.elided = true;
    return result;
}

// There is no cache: each call lays the text out again at the current contents width.
QStringList ElidedText::shownLines() const { return layoutAt(contentsRect().width()).lines; }

bool ElidedText::isElided() const { return layoutAt(contentsRect().width()).elided; }

QSize ElidedText::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    QString text = text_;
    // The preferred width is that of the widest hard line left unwrapped. For example, lines of
    // 80.2 and 120.6 give ceil(120.6) + 1 = 122.
    for (const QString& line : text.replace(QChar::LineSeparator, QLatin1Char('\n')).split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int width = static_cast<int>(std::ceil(widest)) + 1;
    return {width, heightForWidth(width)};
}

QSize ElidedText::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    // The minimum width fits one wide glyph plus the ellipsis, and the minimum height fits one
    // line.
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("M") + ellipsis)));
    return {width, static_cast<int>(std::ceil(metrics.lineSpacing()))};
}

int ElidedText::heightForWidth(int width) const {
    // Empty text still reserves one line. For example, 3 lines at a line spacing of 17.5 give
    // ceil(52.5) = 53.
    const qsizetype lines = std::max<qsizetype>(1, layoutAt(width).lines.size());
    const QFontMetricsF metrics(font());
    return static_cast<int>(std::ceil(lines * metrics.lineSpacing()));
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    const QFontMetricsF metrics(font());
    const QStringList lines = layoutAt(area.width()).lines;
    qreal y = area.top();
    const qreal blockHeight = lines.size() * metrics.lineSpacing();
    // Vertical centring applies only when AlignVCenter is set and the block is shorter than the
    // area; otherwise the text starts at the top.
    if (alignment_ & Qt::AlignVCenter) y += std::max<qreal>(0, (area.height() - blockHeight) / 2);
    for (const QString& line : lines) {
        painter.drawText(QRectF(area.left(), y, area.width(), metrics.lineSpacing()),
                         (alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

void ElidedText::changeEvent(QEvent* event) {
    // A font change alters every metric, so the cached size hints are dropped.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace ledra
