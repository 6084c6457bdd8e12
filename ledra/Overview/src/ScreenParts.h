#pragma once

// Small helpers the overview and the customers screen build their views with.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QVBoxLayout>

#include <string>

namespace ledra::app::parts {

// A label in one font and colour; wrapping labels break between words.
inline QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent, bool wrap = false) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The widget inside a holder with margins (a label's own contents margins do not
// survive its polish).
inline QWidget* padded(QWidget* child, const QMargins& margins, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    child->setParent(holder);
    layout->addWidget(child);
    return holder;
}

inline void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Removes every item of the layout; its widgets are deleted once control returns to
// the event loop (one of them may be running the slot that cleared the layout).
inline void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// The sort key of a text compared by Unicode scalar values after NFC (UTF-8 bytes
// sort in code point order).
inline std::string ordinalKey(const QString& text) {
    return text.normalized(QString::NormalizationForm_C).toStdString();
}

// The last "/"-separated piece of a URN, the whole text without "/".
inline QString lastPiece(const QString& urn) {
    const qsizetype slash = urn.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? urn : urn.mid(slash + 1);
}

} // namespace ledra::app::parts
