// The program: one AppModel and one UpdaterController for the process, its main
// windows, the settings window, the start-up steps and the incoming-link handler.
//
// Threading: GUI thread only.
#pragma once

#include "LedraModel/AppModel.h"
#include "LedraModel/LogSink.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ledra {
class UnsavedEdits;
}

namespace ledra::app {

class MainWindow;
class SettingsView;
class UpdaterController;

// Why the program is asked to end: the user (Ctrl+Q, the menu's "Beenden", the last
// window's close) or a termination signal (a logout, systemctl, kill).
enum class QuitReason { user, signal };

struct LedraAppOptions {
    AppModelOptions model{};
    // The system logger of the AI layer's messages; empty: "sarvo.ledra" / "SarvoAI".
    std::optional<SystemLogger> aiLogger{};
};

class LedraApp : public QObject {
    Q_OBJECT
public:
    // Makes the model, then the updater; starts nothing yet.
    explicit LedraApp(LedraAppOptions options = {}, QObject* parent = nullptr);
    ~LedraApp() override;

    AppModel& model() const { return *model_; }
    UpdaterController& updater() const { return *updater_; }

    // A new main window on the overview, shown. The first one to come on screen runs
    // the start-up steps; later ones only show the model.
    MainWindow* openMainWindow();
    // Shows the settings window (made on first use) and raises it.
    QWidget* openSettingsWindow();
    // The settings window, once made.
    QWidget* settingsWindow() const { return settingsWindow_; }
    // Its content, once made.
    SettingsView* settingsView() const;
    // Raises the most recent main window, or opens one when none is left.
    void raiseMainWindow();
    // The open main windows, oldest first.
    std::vector<MainWindow*> mainWindows() const;

    // An incoming link: when it asks for an invoice, the model's deep-link id is set to
    // it; any other text is dropped without a message.
    void handleIncomingLink(const QString& rawLink);

    // Whether the start-up steps have run in this process.
    bool hasStartedUp() const { return startedUp_; }

    // Ends the program as Ctrl+Q does. Every sheet that closes commits its open line
    // edits (a refused number keeps its sheet open, and the program with it). Unsaved
    // edits ask first, where they are: the settings window, then each open billing-rule
    // sheet, one question each, "Änderungen speichern?" with "Speichern" (a refused save
    // keeps the program open), "Verwerfen" and "Abbrechen" (the program stays). A signal
    // cannot wait for an answer: open line edits are committed and the unsaved edits
    // that can be saved are saved without asking, then the event loop ends with 0.
    void requestQuit(QuitReason reason = QuitReason::user);
    // The open question about unsaved edits; null when none is open.
    QMessageBox* quitQuestion() const { return quitQuestion_; }

protected:
    // Ctrl+Q (the platform's quit key) closes every window from any window of the
    // program, sheets and alerts included, as the menu's "Beenden" does. Closing the last
    // window while unsaved edits are held quits as Ctrl+Q does (it asks).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The AI log to the system log under the program's subsystem, the `claude`
    // workspace, then AppModel::start; once per process.
    void runStartupSteps();
    // Centred on the main window the user works in, wholly on that window's screen.
    void placeSettingsWindow();
    // A window that holds unsaved edits, and what the question tells about them.
    struct UnsavedPlace {
        QPointer<QWidget> window;
        UnsavedEdits* edits = nullptr; // lives as long as `window`
        QString text;
    };
    // The settings (also in their hidden window), then each visible billing-rule sheet.
    std::vector<UnsavedPlace> unsavedPlaces() const;
    // Asks about the first place that still holds unsaved edits, then about the rest;
    // closes everything once every question was answered by saving or discarding.
    void askAboutUnsaved(std::vector<UnsavedPlace> places);
    // Closes every window; the event loop ends when none is left.
    void closeEverything();
    // Whether closing `closing` leaves no window of the program on screen.
    bool isLastWindow(const QWidget* closing) const;

    LedraAppOptions options_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<UpdaterController> updater_;
    std::vector<QPointer<MainWindow>> mainWindows_;
    QPointer<QWidget> settingsWindow_;
    QPointer<QMessageBox> quitQuestion_;
    bool startedUp_ = false;
    bool quitting_ = false;
};

// What a caller of runProgram may watch (the start-up benchmark).
struct ProgramHooks {
    // Runs once, right after the first main window's first frame was painted.
    std::function<void(QWidget& window)> firstFramePainted{};
};

// The `ledra` program. The command line is read first (readCommandLine: --help,
// --version and refused arguments end here); without a display it says so in German and
// returns 1. A second start hands its links to the running instance and returns 0;
// otherwise the main window opens and the event loop runs.
int runProgram(int argc, char** argv, const ProgramHooks& hooks = {});

} // namespace ledra::app
