#include "App/MainWindow.h"

#include "App/AppTexts.h"
#include "App/ContentView.h"
#include "LedraModel/AppModel.h"
#include "Settings/UpdaterController.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>

namespace ledra::app {

MainWindow::MainWindow(AppModel& model, UpdaterController& updater, QWidget* parent)
    : QMainWindow(parent), updater_(updater) {
    setWindowTitle(AppTexts::windowTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    content_ = new ContentView(model, updater, model.templateSettings(), this);
    setCentralWidget(content_);
    connect(content_, &ContentView::settingsRequested, this, &MainWindow::settingsRequested);

    QMenu* menu = menuBar()->addMenu(AppTexts::appMenu());
    menu->setToolTipsVisible(true);
    checkForUpdates_ = menu->addAction(AppTexts::checkForUpdates());
    connect(checkForUpdates_, &QAction::triggered, &updater_, &UpdaterController::checkForUpdates);
    connect(&updater_, &UpdaterController::canCheckForUpdatesChanged, this, &MainWindow::updateCheckState);
    updateCheckState();
    menu->addSeparator();
    QAction* settings = menu->addAction(AppTexts::settingsMenuItem());
    settings->setShortcut(QKeySequence::Preferences);
    settings->setShortcutContext(Qt::WindowShortcut);
    connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
    QAction* newWindow = menu->addAction(AppTexts::newWindow());
    newWindow->setShortcut(QKeySequence::New);
    connect(newWindow, &QAction::triggered, this, &MainWindow::newWindowRequested);
    menu->addSeparator();
    QAction* quit = menu->addAction(AppTexts::quit());
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);
}

void MainWindow::updateCheckState() {
    const bool can = updater_.canCheckForUpdates();
    checkForUpdates_->setEnabled(can);
    // A disabled item says why: there is no updater of our own.
    checkForUpdates_->setToolTip(can ? QString() : UpdaterController::updatesUnavailableText());
    checkForUpdates_->setStatusTip(checkForUpdates_->toolTip());
}

} // namespace ledra::app
