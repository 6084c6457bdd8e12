#include "App/LedraApp.h"

#include "App/AppTexts.h"
#include "App/ContentView.h"
#include "App/IncomingLink.h"
#include "App/MainWindow.h"
#include "LedraModel/Brand.h"
#include "SarvoAI/ClaudeCode.h"
#include "SarvoAI/SarvoAILog.h"
#include "Settings/SettingsView.h"
#include "Settings/UpdaterController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace ledra::app {

namespace {

// The settings window: SettingsView on the brand background.
QWidget* makeSettingsWindow(AppModel& model, UpdaterController& updater) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(AppTexts::settingsTitle());
    window->setAutoFillBackground(true);
    QPalette background = window->palette();
    background.setColor(QPalette::Window, Color::brandBackground());
    window->setPalette(background);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsView(model, updater, window));
    window->resize(window->sizeHint().expandedTo(QSize(620, 480)));
    return window;
}

// The platform's quit key, and Ctrl+Q where the platform names none.
bool isQuitKey(const QKeyEvent* event) {
    if (event->matches(QKeySequence::Quit)) return true;
    return event->key() == Qt::Key_Q && event->modifiers() == Qt::ControlModifier;
}

} // namespace

LedraApp::LedraApp(LedraAppOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    model_ = std::make_unique<AppModel>(options_.model);
    updater_ = std::make_unique<UpdaterController>();
    // The quit key reaches every window, also a sheet that blocks its main window.
    if (qApp) qApp->installEventFilter(this);
}

bool LedraApp::eventFilter(QObject* watched, QEvent* event) {
    // The menu's shortcut only fires in a main window that nothing blocks; from a sheet,
    // an alert or the settings window the key arrives here as a key press.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isQuitKey(static_cast<QKeyEvent*>(event))) {
        QMetaObject::invokeMethod(qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

LedraApp::~LedraApp() {
    for (const QPointer<MainWindow>& window : mainWindows_)
        delete window.data();
    delete settingsWindow_.data();
}

MainWindow* LedraApp::openMainWindow() {
    auto* window = new MainWindow(*model_, *updater_);
    mainWindows_.emplace_back(window);
    // Queued after the first frame: the window shows before the model's start-up work
    // (which reads every invoice on this thread) begins.
    connect(window->content(), &ContentView::cameOnScreen, this, &LedraApp::runStartupSteps, Qt::QueuedConnection);
    connect(window, &MainWindow::settingsRequested, this, &LedraApp::openSettingsWindow);
    connect(window, &MainWindow::newWindowRequested, this, &LedraApp::openMainWindow);
    window->show();
    return window;
}

std::vector<MainWindow*> LedraApp::mainWindows() const {
    std::vector<MainWindow*> open;
    for (const QPointer<MainWindow>& window : mainWindows_)
        if (window) open.push_back(window.data());
    return open;
}

QWidget* LedraApp::openSettingsWindow() {
    if (!settingsWindow_) settingsWindow_ = makeSettingsWindow(*model_, *updater_);
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
    return settingsWindow_;
}

void LedraApp::raiseMainWindow() {
    const std::vector<MainWindow*> open = mainWindows();
    if (open.empty()) {
        openMainWindow();
        return;
    }
    MainWindow* window = open.back();
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void LedraApp::handleIncomingLink(const QString& rawLink) {
    if (const std::optional<QString> id = invoiceIDFromLink(rawLink)) model_->setDeepLinkInvoiceID(*id);
}

void LedraApp::runStartupSteps() {
    if (startedUp_) return;
    startedUp_ = true;
    SarvoAILog::setSink([logger = options_.aiLogger.value_or(SystemLogger::make("sarvo.ledra", "SarvoAI"))](
                            SarvoAILog::Level level, std::string_view message) {
        osLogSink(level == SarvoAILog::Level::error ? LogLevel::error : LogLevel::info, message, logger);
    });
    ClaudeCodeChat::setWorkspaceSubpath("ledra/claude-workspace");
    model_->start();
}

} // namespace ledra::app
