#pragma once

#include <QAbstractButton>
#include <QString>

namespace ledra {

// The primary button: a dark label on a green continuous rounded rectangle, dark green
// while held down. Hover draws a dark green outline, keyboard focus a focus ring, and a
// disabled button is drawn at half opacity. Space and Enter click it.
class BrandButton : public QAbstractButton {
    Q_OBJECT
public:
    // Sizes of one look, in px.
    struct Metrics {
        qreal fontSize = 12.5;
        QFont::Weight fontWeight = QFont::Medium;
        qreal horizontalInset = 12;
        qreal verticalInset = 6;
        qreal cornerRadius = 7;
        qreal symbolSize = 12.5;
        qreal symbolSpacing = 8;
    };

    // The standard look: 12.5 px medium, insets 12/6, corner radius 7.
    static Metrics standardMetrics();

    explicit BrandButton(const QString& text, QWidget* parent = nullptr);
    BrandButton(const QString& text, const QString& symbolName, const Metrics& metrics, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The fill the button shows right now (green, or dark green while pressed).
    QColor currentFill() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool keyboardFocus_ = false; // the focus ring shows only for focus by keyboard
    QString symbolName_;
    Metrics metrics_;
};

} // namespace ledra
