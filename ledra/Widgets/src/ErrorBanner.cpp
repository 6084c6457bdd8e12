/*
 * A dismissible red error banner with a warning symbol, a wrapping, selectable message and a close
 * button in one row, drawn over a tinted rounded card. setMessage() keeps the raw text for
 * message() and the accessible description, but gives the label a copy with break points inserted.
 * The banner is visible only while the message is non-empty. The close button hides it and emits
 * dismissed(). It starts hidden.
 */
#include "Widgets/ErrorBanner.h"

#include "LedraModel/Brand.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace ledra {

namespace {

// The text with a zero-width space after each "/" and inside every run of 24
// characters without a break, so paths and long names wrap inside the banner instead
// of widening it.
QString wrappable(const QString& text) {
    constexpr int longestRun = 24;
    QString out;
    // Room for roughly one break per 24 characters plus a few for slashes, so appending rarely
    // reallocates.
    out.reserve(text.size() + text.size() / longestRun + 8);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        ++run;
        // Never inserts between a high surrogate and its partner, so characters outside the basic
        // plane stay intact; run counts UTF-16 units, not characters.
        if (!c.isHighSurrogate() && (c == QLatin1Char('/') || run >= longestRun)) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

} // namespace

ErrorBanner::ErrorBanner(QWidget* parent) : QWidget(parent), label_(new QLabel(this)), close_(new QToolButton(this)) {
    auto* symbol = new QLabel(this);
    symbol->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), QSize(16, 16), app::Color::brandRed(),
                                   devicePixelRatioF()));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_->setFont(textFont(13, QFont::Medium));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, app::Color::brandRed());
    label_->setPalette(palette);

    close_->setAutoRaise(true);
    close_->setIcon(symbolIcon(QStringLiteral("xmark"), app::Color::brandRed()));
    close_->setIconSize(QSize(14, 14));
    close_->setAccessibleName(QStringLiteral("Meldung schließen"));
    close_->setToolTip(QStringLiteral("Meldung schließen"));
    close_->setFocusPolicy(Qt::StrongFocus);
    connect(close_, &QToolButton::clicked, this, [this] {
        hide();
        emit dismissed();
    });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 8, 10);
    layout->setSpacing(10);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(label_, 1);
    layout->addWidget(close_, 0, Qt::AlignTop);
    setAccessibleName(QStringLiteral("Fehlermeldung"));
    hide();
}

void ErrorBanner::setMessage(const QString& text) {
    message_ = text;
    label_->setText(wrappable(text));
    setAccessibleDescription(text);
    // An empty text hides the banner, which clears it.
    setVisible(!text.isEmpty());
}

QString ErrorBanner::message() const { return message_; }

void ErrorBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCard(painter, QRectF(rect()), 11, QBrush(app::Color::brandRedTint()), app::Color::brandRed());
}

} // namespace ledra
