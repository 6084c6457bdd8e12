/*
 * Filters a page's URL requests down to data:, blob: and files under the render folder.
 */
#include "Rendering/RenderRequests.h"

#include <QDir>

namespace ledra {

bool isAllowedRenderRequest(const QUrl& url, const QString& renderFolder) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) {
        return true;
    }
    // File URLs naming a host are refused.
    if (scheme != QLatin1String("file") || renderFolder.isEmpty() || !url.host().isEmpty()) {
        return false;
    }
    const QString folder = QDir::cleanPath(renderFolder);
    const QString path = QDir::cleanPath(url.toLocalFile());
    // The added slash keeps /tmp/a from admitting /tmp/ab.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace ledra
