// The main window's content: the sidebar beside the screen of the selected item. The
// screen is made anew each time its item is selected and dropped when another is.
#pragma once

#include "App/NavItem.h"

#include <QWidget>

namespace ledra::app {

class AppModel;
class Sidebar;
class TemplateSettings;
class UpdaterController;

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int standardMinimumWidth = 960;
    static constexpr int templatesMinimumWidth = 1100;
    static constexpr int standardMinimumHeight = 640;

    // Starts on the overview.
    ContentView(AppModel& model, UpdaterController& updater, TemplateSettings& templateSettings,
                QWidget* parent = nullptr);

    NavItem selection() const { return selection_; }
    // Shows the item's screen, made anew; the offers item and the selected item change
    // nothing.
    void setSelection(NavItem item);

    Sidebar* sidebar() const { return sidebar_; }
    // The screen of the selected item.
    QWidget* detail() const { return detail_; }

signals:
    void selectionChanged(NavItem item);
    // The sidebar's settings link was clicked.
    void settingsRequested();
    // The content came on screen for the first time: its first frame was painted.
    void cameOnScreen();

protected:
    bool event(QEvent* event) override;

private:
    QWidget* makeDetail(NavItem item);

    AppModel& model_;
    UpdaterController& updater_;
    TemplateSettings& templateSettings_;
    NavItem selection_ = NavItem::overview;
    Sidebar* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    bool shown_ = false;
};

} // namespace ledra::app
