#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

// The painter kit: shapes and labels that every screen draws the same way.
namespace ledra {

// A rounded rectangle with continuous corners: each corner eases from the straight edge
// into the curve (a superellipse-like cubic corner), so it reads smoother than a circular
// arc. The radius is clamped to half the shorter side.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// A capsule: a continuous rounded rectangle whose radius is half its height.
QPainterPath capsulePath(const QRectF& rect);

// Fills a shape and strokes its outline with a line 1 px wide centred on the edge.
// A transparent fill or outline is left out.
void paintShape(QPainter& painter, const QPainterPath& shape, const QBrush& fill, const QColor& outline);

// A card: a continuous rounded rectangle with fill and 1 px outline.
void paintCard(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& fill, const QColor& outline);

// The keyboard focus ring: a 2 px ring in dark brand green just outside the shape.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius);
// The same ring in another colour (a refused value's red).
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

// A word in a capsule: badges and chips. Sizes in px.
struct CapsuleLabel {
    QString text = {};
    QFont font = {};
    QColor textColor = {};
    QColor fill = Qt::transparent;
    QColor outline = Qt::transparent;
    QMarginsF padding = {};                           // inset around the label
    bool strikeOut = false;                           // a line through the word in the text colour
    std::optional<QColor> leadingDot = std::nullopt;  // a dot before the word
    std::optional<QColor> trailingDot = std::nullopt; // a dot after the word
    qreal dotDiameter = 5;
    qreal dotSpacing = 4;
};

// The size of the capsule: the label's size plus the padding.
QSizeF capsuleLabelSize(const CapsuleLabel& label);

// Draws the capsule with its top-left corner at a point.
void paintCapsuleLabel(QPainter& painter, const QPointF& topLeft, const CapsuleLabel& label);

} // namespace ledra
