#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace ledra {

// A small figure card: a coloured dot with the caption in upper case, the figure, and
// a line of detail. earned selects the highlighted look (green figure on a pale green
// gradient with a green outline). It takes the full width its container offers.
class MiniStat : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QString label = {};
        QColor dotColor = {};
        QString value = {};
        QString sub = {};
        bool earned = false;
    };

    explicit MiniStat(const Fields& fields, QWidget* parent = nullptr);

    void setFields(const Fields& fields);
    const Fields& fields() const { return fields_; }
    QString caption() const { return fields_.label.toUpper(); }
    QColor valueColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fields fields_;
};

} // namespace ledra
