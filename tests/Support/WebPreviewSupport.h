#pragma once

// The Qt WebEngine view inside a template preview, for tests that read its page.

#include "TemplateEditor/PreviewViews.h"

#include <QWebEngineView>

namespace ledra::test {

inline QWebEngineView* engineView(const app::WebPreviewView* preview) {
    return qobject_cast<QWebEngineView*>(preview->webView());
}

} // namespace ledra::test
