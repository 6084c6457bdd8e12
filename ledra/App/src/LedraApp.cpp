#include "App/LedraApp.h"

#include "App/AppTexts.h"
#include "App/ContentView.h"
#include "App/IncomingLink.h"
#include "App/MainWindow.h"
#include "Invoices/InvoiceDetailSheet.h"
#include "LedraModel/Brand.h"
#include "Overview/BillingRuleSheet.h"
#include "SarvoAI/ClaudeCode.h"
#include "SarvoAI/SarvoAILog.h"
#include "Settings/SettingsView.h"
#include "Settings/UpdaterController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <syslog.h>

#include <algorithm>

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
        QMetaObject::invokeMethod(this, [this] { requestQuit(QuitReason::user); }, Qt::QueuedConnection);
        return true;
    }
    // The last window's close ends the program: with unsaved settings typing, it asks.
    if (event->type() == QEvent::Close && !quitting_ && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        const bool shellWindow = widget == settingsWindow_ || qobject_cast<MainWindow*>(widget);
        if (shellWindow && isLastWindow(widget) && !unsavedPlaces().empty()) {
            event->ignore();
            QMetaObject::invokeMethod(this, [this] { requestQuit(QuitReason::user); }, Qt::QueuedConnection);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool LedraApp::isLastWindow(const QWidget* closing) const {
    for (const MainWindow* window : mainWindows())
        if (window != closing && window->isVisible()) return false;
    return !(settingsWindow_ && settingsWindow_ != closing && settingsWindow_->isVisible());
}

SettingsView* LedraApp::settingsView() const {
    return settingsWindow_ ? settingsWindow_->findChild<SettingsView*>() : nullptr;
}

void LedraApp::requestQuit(QuitReason reason) {
    if (reason == QuitReason::signal) {
        // A logout cannot wait for an answer: what was typed is stored without asking,
        // as far as it can be (a refused number keeps the line's stored value).
        ::syslog(LOG_INFO, "%s", "SIGTERM: open line edits and unsaved settings are saved, then the program ends");
        delete quitQuestion_.data();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<InvoiceDetailSheet*>(window)) sheet->commitOpenEdits();
        for (const UnsavedPlace& place : unsavedPlaces())
            if (place.window && !place.edits->saveUnsavedChanges())
                ::syslog(LOG_WARNING, "%s", "SIGTERM: unsaved edits that could not be saved were dropped");
        quitting_ = true;
        QApplication::closeAllWindows();
        // A window that refused to close (a refused number) does not keep a logout waiting.
        QCoreApplication::exit(0);
        return;
    }
    if (quitQuestion_) {
        if (QWidget* asking = quitQuestion_->parentWidget()) {
            asking->raise();
            asking->activateWindow();
        }
        return;
    }
    if (std::vector<UnsavedPlace> places = unsavedPlaces(); !places.empty()) {
        askAboutUnsaved(std::move(places));
        return;
    }
    closeEverything();
}

std::vector<LedraApp::UnsavedPlace> LedraApp::unsavedPlaces() const {
    std::vector<UnsavedPlace> places;
    if (SettingsView* settings = settingsView(); settings && settings->hasUnsavedChanges())
        places.push_back({settingsWindow_, settings, AppTexts::unsavedSettingsText()});
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<BillingRuleSheet*>(window);
        if (sheet && sheet->isVisible() && sheet->hasUnsavedChanges())
            places.push_back({sheet, sheet, AppTexts::unsavedBillingRuleText(sheet->windowTitle())});
    }
    return places;
}

void LedraApp::askAboutUnsaved(std::vector<UnsavedPlace> places) {
    std::erase_if(places, [](const UnsavedPlace& place) { return !place.window || !place.edits->hasUnsavedChanges(); });
    if (places.empty()) {
        closeEverything();
        return;
    }
    const UnsavedPlace place = places.front();
    places.erase(places.begin());
    if (place.window == settingsWindow_) {
        openSettingsWindow();
        settingsView()->showUnsavedTab();
    } else {
        place.window->raise();
        place.window->activateWindow();
    }
    auto* question = new QMessageBox(QMessageBox::Question, AppTexts::unsavedSettingsQuestion(),
                                     AppTexts::unsavedSettingsQuestion(), QMessageBox::NoButton, place.window);
    question->setInformativeText(place.text);
    QPushButton* save = question->addButton(AppTexts::saveButton(), QMessageBox::AcceptRole);
    QPushButton* discard = question->addButton(AppTexts::discardButton(), QMessageBox::DestructiveRole);
    QPushButton* cancel = question->addButton(AppTexts::cancelButton(), QMessageBox::RejectRole);
    save->setObjectName(QStringLiteral("saveAndQuit"));
    discard->setObjectName(QStringLiteral("discardAndQuit"));
    question->setDefaultButton(save);
    question->setEscapeButton(cancel);
    question->setWindowModality(Qt::WindowModal);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::buttonClicked, this,
            [this, save, discard, place, rest = std::move(places)](QAbstractButton* clicked) {
                if (!place.window) return;
                if (clicked == save) {
                    // A refused save (a blank name, a failed write) says why where it was
                    // typed; the program stays.
                    if (!place.edits->saveUnsavedChanges()) return;
                } else if (clicked == discard) {
                    place.edits->discardUnsavedChanges();
                } else {
                    return;
                }
                QMetaObject::invokeMethod(
                    this, [this, rest] { askAboutUnsaved(rest); }, Qt::QueuedConnection);
            });
    quitQuestion_ = question;
    question->open();
}

void LedraApp::closeEverything() {
    quitting_ = true;
    QApplication::closeAllWindows();
    bool anyLeft = false;
    for (const QWidget* window : QApplication::topLevelWidgets())
        anyLeft = anyLeft || (window->isVisible() && window->windowType() != Qt::Desktop);
    quitting_ = false;
    // A window that stays (a sheet with a refused number) keeps the program running.
    if (!anyLeft) QCoreApplication::quit();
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
    connect(window, &MainWindow::quitRequested, this, [this] { requestQuit(QuitReason::user); });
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
    if (!settingsWindow_->isVisible()) placeSettingsWindow();
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
    return settingsWindow_;
}

void LedraApp::placeSettingsWindow() {
    // The main window the user works in: the active one, else the newest.
    const MainWindow* anchor = qobject_cast<const MainWindow*>(QApplication::activeWindow());
    if (!anchor) {
        const std::vector<MainWindow*> open = mainWindows();
        for (auto it = open.rbegin(); it != open.rend() && !anchor; ++it)
            if ((*it)->isVisible()) anchor = *it;
    }
    QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // The window manager's frame, as it framed the main window (none before it did).
    QMargins frame;
    if (anchor) {
        const QRect outer = anchor->frameGeometry();
        const QRect inner = anchor->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    // Never larger than the screen's free area, nor smaller than the window's minimum.
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = settingsWindow_->size().boundedTo(room).expandedTo(settingsWindow_->minimumSize());
    settingsWindow_->resize(size);
    const QSize outerSize = size.grownBy(frame);
    const QPoint centre = anchor ? anchor->frameGeometry().center() : available.center();
    QPoint topLeft(centre.x() - outerSize.width() / 2, centre.y() - outerSize.height() / 2);
    topLeft.setX(std::max(available.left(), std::min(topLeft.x(), available.right() + 1 - outerSize.width())));
    topLeft.setY(std::max(available.top(), std::min(topLeft.y(), available.bottom() + 1 - outerSize.height())));
    settingsWindow_->setScreen(screen);
    // A window's position is that of its frame.
    settingsWindow_->move(topLeft);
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
