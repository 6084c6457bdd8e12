#pragma once

#include <QString>
#include <QWebEngineUrlRequestInterceptor>

namespace ledra {

// Blocks every request of a page (the renderer's, the template editor's preview) that
// isAllowedRenderRequest refuses, so a template can neither read other local files nor
// fetch remote content.
class RenderFolderInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void setRenderFolder(const QString& folder) { renderFolder_ = folder; }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QString renderFolder_;
};

} // namespace ledra
