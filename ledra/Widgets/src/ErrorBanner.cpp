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
    label_->setText(text);
    setAccessibleDescription(text);
    setVisible(!text.isEmpty());
}

QString ErrorBanner::message() const { return label_->text(); }

void ErrorBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCard(painter, QRectF(rect()), 11, QBrush(app::Color::brandRedTint()), app::Color::brandRed());
}

} // namespace ledra
