/*
 * Builds the frame each invoice sheet shares: it paints the dialog's background, sets the window
 * title and stacks a header row (title, flat close button) and a one-pixel divider in a
 * zero-margin column. It hands that column back, and the caller adds its content below the
 * divider.
 */
#include "SheetFrame.h"

#include "LedraModel/Brand.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

namespace ledra::sheets {

QVBoxLayout* installSheetFrame(QDialog& sheet, const QString& title) {
    using namespace app;
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, Color::brandBackground());
    sheet.setPalette(palette);
    // Without autofill the Window colour set above would not be painted behind the sheet.
    sheet.setAutoFillBackground(true);
    sheet.setWindowTitle(title);

    auto* column = new QVBoxLayout(&sheet);
    // No margins or spacing, so the divider spans the whole width and the content starts right
    // below it.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 14, 20, 14);
    auto* titleLabel = new QLabel(title, &sheet);
    titleLabel->setObjectName(QStringLiteral("sheetTitle"));
    titleLabel->setFont(textFont(17, QFont::DemiBold));
    QPalette titlePalette = titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, Color::brandInk());
    titleLabel->setPalette(titlePalette);
    header->addWidget(titleLabel);
    header->addStretch(1);

    auto* close = new QToolButton(&sheet);
    close->setObjectName(QStringLiteral("sheetCloseButton"));
    close->setAutoRaise(true);
    close->setIcon(symbolIcon(QStringLiteral("xmark"), Color::brandMuted()));
    close->setIconSize(QSize(14, 14));
    close->setAccessibleName(QStringLiteral("Schließen"));
    close->setToolTip(QStringLiteral("Schließt dieses Fenster."));
    close->setCursor(Qt::PointingHandCursor);
    // Closing rejects the dialog, as Escape does, rather than accepting it.
    QObject::connect(close, &QToolButton::clicked, &sheet, &QDialog::reject);
    header->addWidget(close);
    installFocusRing(close, 4, &sheet);
    column->addLayout(header);

    auto* divider = new QFrame(&sheet);
    divider->setFixedHeight(1);
    // The frame has no border; its one-pixel height is filled with the line colour of its own
    // palette.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Color::brandLine());
    divider->setPalette(dividerPalette);
    column->addWidget(divider);
    // The layout is owned by the sheet; the caller only adds widgets to it.
    return column;
}

} // namespace ledra::sheets
