#include "Widgets/Icons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <utility>

namespace ledra {
namespace {

// Symbol name -> file in the resource folder ":/ledra/icons".
constexpr std::array<const char*, 41> symbols = {
    "arrow.clockwise",
    "briefcase",
    "doc.text",
    "exclamationmark.triangle",
    "gearshape",
    "person.2",
    "plus",
    "plus.circle",
    "xmark",
    // the AI review sheet's check boxes
    "checkmark.square.fill",
    "square",
    // the detail sheet's action bar and line rows
    "sparkles",
    "doc.richtext",
    "square.and.arrow.up",
    "checkmark.seal",
    "paperplane",
    "checkmark.circle",
    "xmark.octagon",
    "minus.circle",
    // the export sheet's format line
    "tag",
    // the main window's sidebar and the offers placeholder
    "square.grid.2x2",
    "doc",
    "doc.badge.clock",
    // the settings window: tabs, storage, webhooks and the AI privacy note
    "person.crop.circle",
    "externaldrive",
    "arrow.up.right.square",
    "folder",
    "checkmark.circle.fill",
    "xmark.circle.fill",
    "arrow.clockwise.circle",
    "clock.circle",
    "cloud",
    "lock.shield",
    // the template editor: toolbar, banner, parser errors and image variables
    "plus.square.on.square",
    "star",
    "star.fill",
    "trash",
    "printer",
    "lock.fill",
    "exclamationmark.triangle.fill",
    "photo.badge.plus",
};

} // namespace

QStringList knownSymbols() {
    QStringList names;
    for (const char* name : symbols)
        names << QString::fromLatin1(name);
    return names;
}

QString symbolResourcePath(const QString& symbolName) {
    for (const char* name : symbols) {
        if (symbolName == QLatin1String(name)) return QStringLiteral(":/ledra/icons/%1.svg").arg(symbolName);
    }
    return {};
}

QPixmap symbolPixmap(const QString& symbolName, QSize size, const QColor& color, qreal devicePixelRatio) {
    const QString path = symbolResourcePath(symbolName);
    if (path.isEmpty() || size.isEmpty()) return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // Tint: keep the drawn shape's coverage, take the colour from the palette.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(std::move(image));
}

QIcon symbolIcon(const QString& symbolName, const QColor& color) {
    QIcon icon;
    for (int side : {16, 24, 32, 48})
        icon.addPixmap(symbolPixmap(symbolName, QSize(side, side), color));
    return icon;
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = symbolPixmap(symbolName, rect.size().toSize(), color, dpr);
    if (!pixmap.isNull()) painter.drawPixmap(rect.topLeft(), pixmap);
}

} // namespace ledra
