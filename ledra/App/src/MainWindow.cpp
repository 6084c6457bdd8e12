#include "App/MainWindow.h"

#include "App/AppTexts.h"
#include "App/ContentView.h"
#include "LedraModel/AppModel.h"
#include "Settings/UpdaterController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMenuBar>
#include <QPointer>

#include <algorithm>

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
    connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window's sheets close first, as by their close button: each commits its open
    // edits, and one that stays open (a refused number) keeps this window too. Deepest
    // first, so an alert closes before the sheet it belongs to.
    QList<QDialog*> sheets = findChildren<QDialog*>();
    std::reverse(sheets.begin(), sheets.end());
    for (const QPointer<QDialog>& sheet : QList<QPointer<QDialog>>(sheets.begin(), sheets.end())) {
        if (!sheet || !sheet->isVisible()) continue;
        sheet->close();
        if (sheet && sheet->isVisible()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::updateCheckState() {
    const bool can = updater_.canCheckForUpdates();
    checkForUpdates_->setEnabled(can);
    // A disabled item says why: there is no updater of our own.
    checkForUpdates_->setToolTip(can ? QString() : UpdaterController::updatesUnavailableText());
    checkForUpdates_->setStatusTip(checkForUpdates_->toolTip());
}

} // namespace ledra::app
