/*
 * Builds a fixed placeholder page for the offers section: a muted symbol, a title and a wrapped
 * text, stacked in one column and centred vertically on the brand background. Nothing changes
 * after construction.
 */
#include "App/OffersPlaceholderView.h"

#include "App/AppTexts.h"
#include "LedraModel/Brand.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ledra::app {

OffersPlaceholderView::OffersPlaceholderView(QWidget* parent) : QWidget(parent) {
    // Without auto-fill the palette's Window colour would not be painted, and the parent's
    // background would show through.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Color::brandBackground());
    setPalette(background);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    // Equal stretches above and below keep the labels vertically centred at any height.
    layout->addStretch(1);

    auto* symbol = new QLabel(this);
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("doc.badge.clock"), QSize(36, 36), Color::brandMuted(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto* title = new QLabel(AppTexts::offersTitle(), this);
    title->setFont(textFont(17, QFont::Medium));
    title->setStyleSheet(QStringLiteral("color: %1").arg(Color::brandInkSecondary().name()));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* text = new QLabel(AppTexts::offersText(), this);
    text->setFont(textFont(13));
    text->setStyleSheet(QStringLiteral("color: %1").arg(Color::brandMuted().name()));
    text->setAlignment(Qt::AlignCenter);
    // Wrapping lets the longer text follow the view's width rather than widen it.
    text->setWordWrap(true);
    layout->addWidget(text);

    layout->addStretch(1);
}

} // namespace ledra::app
