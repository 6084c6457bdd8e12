#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace ledra {

// The symbol table: symbol names of the screens ("plus", "xmark", "doc.text", ...)
// to the SVG icons compiled into the widget kit.
QStringList knownSymbols();

// The resource path of a symbol's SVG, or an empty text for an unknown name.
QString symbolResourcePath(const QString& symbolName);

// The symbol drawn in one colour (the SVG's strokes tinted) at a logical size and device
// pixel ratio. A null pixmap for an unknown name.
QPixmap symbolPixmap(const QString& symbolName, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);

// The symbol as an icon in one colour, for tool buttons and actions.
QIcon symbolIcon(const QString& symbolName, const QColor& color);

// Draws the tinted symbol into a rectangle of the painter; nothing for an unknown name.
void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color);

} // namespace ledra
