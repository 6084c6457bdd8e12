/*
 * Shared drawing helpers: a rounded rectangle with smoothed corners, a capsule built from it,
 * filled and outlined shapes, focus rings, and pill-shaped labels with optional coloured dots.
 * paintCard and paintCapsuleLabel both go through paintShape, which saves and restores the
 * painter, so the caller's pen, brush and hints survive. capsuleLabelSize and paintCapsuleLabel
 * measure text the same way, so a drawn label occupies the size reported beforehand.
 */
#include "Widgets/Painters.h"

#include "LedraModel/Brand.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace ledra {

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    // The radius is limited to half the shorter side; e.g. a 100x20 rect with radius 15 uses 10,
    // making the short ends fully round. Zero or negative gives a plain rectangle.
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Each corner is one cubic whose control points sit further into the corner than a
    // circle's (0.552): the curvature then grows gradually from the straight edge.
    constexpr qreal k = 0.64;
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + r, t);
    path.lineTo(rt - r, t);
    // Corners run clockwise from the top-right; each cubic starts where the straight edge ends and
    // finishes where the next edge begins.
    path.cubicTo(rt - r + r * k, t, rt, t + r - r * k, rt, t + r);
    path.lineTo(rt, b - r);
    path.cubicTo(rt, b - r + r * k, rt - r + r * k, b, rt - r, b);
    path.lineTo(l + r, b);
    path.cubicTo(l + r - r * k, b, l, b - r + r * k, l, b - r);
    path.lineTo(l, t + r);
    path.cubicTo(l, t + r - r * k, l + r - r * k, t, l + r, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsulePath(const QRectF& rect) { return continuousRoundedRect(rect, rect.height() / 2); }

void paintShape(QPainter& painter, const QPainterPath& shape, const QBrush& fill, const QColor& outline) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Skips filling for no brush or a fully transparent solid brush, since either would draw
    // nothing.
    if (fill.style() != Qt::NoBrush && !(fill.style() == Qt::SolidPattern && fill.color().alpha() == 0))
        painter.fillPath(shape, fill);
    if (outline.alpha() > 0) {
        // A 1 px line centred on the edge: the path is moved half a pixel inwards so the
        // whole line stays inside the shape's bounds.
        const QRectF bounds = shape.boundingRect();
        QTransform inset;
        // Scaling about the centre pulls every edge in by half a pixel; e.g. 100 px wide scales by
        // 0.99. Shapes 1 px or thinner are left unscaled.
        if (bounds.width() > 1 && bounds.height() > 1) {
            inset.translate(bounds.center().x(), bounds.center().y());
            inset.scale((bounds.width() - 1) / bounds.width(), (bounds.height() - 1) / bounds.height());
            inset.translate(-bounds.center().x(), -bounds.center().y());
        }
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(inset.map(shape));
    }
    painter.restore();
}

void paintCard(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& fill, const QColor& outline) {
    paintShape(painter, continuousRoundedRect(rect, radius), fill, outline);
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius) {
    paintFocusRing(painter, rect, radius, app::Color::brandGreenDark());
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    // The path grows by 1 px with the radius grown to match, so it stays concentric with a card of
    // the same radius; the 2 px pen then covers from rect's edge to 2 px outside it.
    painter.drawPath(continuousRoundedRect(rect.adjusted(-1, -1, 1, 1), radius + 1));
    painter.restore();
}

namespace {
qreal dotsWidth(const CapsuleLabel& label) {
    qreal width = 0;
    // Each dot takes its diameter plus one spacing: after a leading dot, or between the text and a
    // trailing dot.
    if (label.leadingDot) width += label.dotDiameter + label.dotSpacing;
    if (label.trailingDot) width += label.dotDiameter + label.dotSpacing;
    return width;
}
} // namespace

QSizeF capsuleLabelSize(const CapsuleLabel& label) {
    const QFontMetricsF metrics(label.font);
    const qreal width = metrics.horizontalAdvance(label.text) + dotsWidth(label);
    // Rounded up so the label fits in whole pixels.
    return {std::ceil(width + label.padding.left() + label.padding.right()),
            std::ceil(metrics.height() + label.padding.top() + label.padding.bottom())};
}

void paintCapsuleLabel(QPainter& painter, const QPointF& topLeft, const CapsuleLabel& label) {
    const QRectF box(topLeft, capsuleLabelSize(label));
    paintShape(painter, capsulePath(box), QBrush(label.fill), label.outline);

    const QRectF content = box.marginsRemoved(label.padding);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    qreal x = content.left();
    const auto drawDot = [&](const QColor& color) {
        const QRectF dot(x, content.center().y() - label.dotDiameter / 2, label.dotDiameter, label.dotDiameter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(dot);
        x += label.dotDiameter + label.dotSpacing;
    };
    if (label.leadingDot) drawDot(*label.leadingDot);
    QFont font = label.font;
    // Strike-out is applied only when drawing; measuring uses label.font, and strike-out does not
    // change the advance.
    font.setStrikeOut(label.strikeOut);
    painter.setFont(font);
    painter.setPen(label.textColor);
    const qreal textWidth = QFontMetricsF(label.font).horizontalAdvance(label.text);
    // One extra pixel keeps rounding from clipping the last glyph.
    painter.drawText(QRectF(x, content.top(), textWidth + 1, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label.text);
    x += textWidth + label.dotSpacing;
    if (label.trailingDot) drawDot(*label.trailingDot);
    painter.restore();
}

} // namespace ledra
