#pragma once

#include <QString>
#include <QUrl>

namespace ledra {

// Whether a page rendered from `renderFolder` may load `url`: only files inside
// that folder (after resolving "." and ".."), data: and blob: URLs. An empty
// folder allows no file at all.
bool isAllowedRenderRequest(const QUrl& url, const QString& renderFolder);

} // namespace ledra
