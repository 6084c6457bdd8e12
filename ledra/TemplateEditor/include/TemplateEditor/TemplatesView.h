#pragma once

#include <QWidget>

namespace ledra::app {

class AppModel;
class TemplateSettings;

// The templates screen: the template list beside the editor with its previews; it owns
// its view model, made anew with the screen.
class TemplatesView : public QWidget {
    Q_OBJECT
public:
    TemplatesView(AppModel& model, TemplateSettings& templateSettings, QWidget* parent = nullptr);

private:
    AppModel& model_;
    TemplateSettings& templateSettings_;
};

} // namespace ledra::app
