#include "TemplateEditor/TemplatesView.h"

namespace ledra::app {

TemplatesView::TemplatesView(AppModel& model, TemplateSettings& templateSettings, QWidget* parent)
    : QWidget(parent), model_(model), templateSettings_(templateSettings) {
    setObjectName(QStringLiteral("TemplatesView"));
}

} // namespace ledra::app
