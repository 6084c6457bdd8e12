/*
 * Checks each request the engine reports against the render folder with isAllowedRenderRequest and
 * blocks it when refused.
 */
#include "RenderFolderInterceptor.h"

#include "Rendering/RenderRequests.h"

#include <QWebEngineUrlRequestInfo>

namespace ledra {

void RenderFolderInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!isAllowedRenderRequest(info.requestUrl(), renderFolder_)) {
        info.block(true);
    }
}

} // namespace ledra
