// A main window: title "ledra", the application menu with "Nach Updates suchen…", and
// the ContentView.
#pragma once

#include <QMainWindow>

class QAction;

namespace ledra::app {

class AppModel;
class ContentView;
class UpdaterController;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModel& model, UpdaterController& updater, QWidget* parent = nullptr);

    ContentView* content() const { return content_; }
    // "Nach Updates suchen…": enabled exactly while the updater can check.
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }

signals:
    void settingsRequested();
    void newWindowRequested();
    // "Beenden" in the menu (Ctrl+Q).
    void quitRequested();

protected:
    // Closes the window's open sheets first (each commits its line edits); a sheet
    // that stays open keeps the window open.
    void closeEvent(QCloseEvent* event) override;

private:
    void updateCheckState();

    UpdaterController& updater_;
    ContentView* content_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
};

} // namespace ledra::app
