/*
 * A QLayout that lays its items out in equal-width columns, as many as fit at the minimum column
 * width, each capped at the maximum width, with the block centred horizontally. Items fill rows
 * left to right in order, skipping empty ones, and each row is as tall as its tallest item.
 * arrange() serves both heightForWidth(), which only measures, and setGeometry(), which measures
 * and places. The layout owns its items and deletes them when destroyed.
 */
#include "Widgets/CardGrid.h"

#include <QWidget>

#include <algorithm>

namespace ledra {

CardGridLayout::CardGridLayout(const Metrics& metrics, QWidget* parent) : QLayout(parent), metrics_(metrics) {
    setContentsMargins(0, 0, 0, 0);
}

CardGridLayout::~CardGridLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

int CardGridLayout::columnCount(int width) const {
    const int step = metrics_.minColumnWidth + metrics_.columnSpacing;
    // Adding one spacing to width accounts for n columns needing only n-1 gaps; e.g. minimum 200,
    // spacing 16, width 650: (650+16)/216 = 3 columns. The inner max guards against division by
    // zero.
    return std::max(1, (width + metrics_.columnSpacing) / std::max(1, step));
}

int CardGridLayout::columnWidth(int width) const {
    const int columns = columnCount(width);
    // E.g. width 650, 3 columns, spacing 16: (650-32)/3 = 206, then capped at maxColumnWidth; a
    // negative share becomes 0.
    const int share = (width - (columns - 1) * metrics_.columnSpacing) / columns;
    return std::clamp(share, 0, metrics_.maxColumnWidth);
}

void CardGridLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* CardGridLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* CardGridLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize CardGridLayout::sizeHint() const {
    // Reports the height needed when squeezed to one column at the minimum width.
    const int width = metrics_.minColumnWidth;
    return {width, heightForWidth(width)};
}

QSize CardGridLayout::minimumSize() const {
    int width = 0;
    for (QLayoutItem* item : items_)
        width = std::max(width, item->minimumSize().width());
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), 0};
}

int CardGridLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void CardGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CardGridLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int columns = columnCount(area.width());
    const int cell = columnWidth(area.width());
    const int used = columns * cell + (columns - 1) * metrics_.columnSpacing;
    // When the column width was capped, the leftover space is split evenly on both sides.
    const int left = area.left() + std::max(0, (area.width() - used) / 2);

    std::vector<QLayoutItem*> visible;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) visible.push_back(item);

    int y = area.top();
    for (size_t start = 0; start < visible.size(); start += static_cast<size_t>(columns)) {
        const size_t end = std::min(visible.size(), start + static_cast<size_t>(columns));
        int rowHeight = 0;
        for (size_t i = start; i < end; ++i) {
            QLayoutItem* item = visible[i];
            // Each item keeps its own height rather than stretching to the row's height.
            const int height = item->hasHeightForWidth() ? item->heightForWidth(cell) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, height);
            if (apply) {
                const int column = static_cast<int>(i - start);
                item->setGeometry(QRect(left + column * (cell + metrics_.columnSpacing), y, cell, height));
            }
        }
        y += rowHeight + metrics_.rowSpacing;
    }
    // Removes the spacing added after the last row; with no visible items the result is just the
    // vertical margins.
    if (!visible.empty()) y -= metrics_.rowSpacing;
    return y - area.top() + contentsMargins().top() + contentsMargins().bottom();
}

} // namespace ledra
