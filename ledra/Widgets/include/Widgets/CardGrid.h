#pragma once

#include <QLayout>
#include <QList>

// The card grid: as many columns as fit the width, each between a minimum and a maximum
// width, the columns centred; each card is as high as its content, top-aligned in its
// row, and a row is as high as its highest card.
namespace ledra {

class CardGridLayout : public QLayout {
public:
    struct Metrics {
        int minColumnWidth = 300;
        int maxColumnWidth = 440;
        int columnSpacing = 14;
        int rowSpacing = 14;
    };

    explicit CardGridLayout(const Metrics& metrics, QWidget* parent = nullptr);
    ~CardGridLayout() override;

    // The number of columns for a width (at least 1) and the width of each column.
    int columnCount(int width) const;
    int columnWidth(int width) const;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    Metrics metrics_;
    QList<QLayoutItem*> items_;
};

} // namespace ledra
