// The program: one AppModel and one UpdaterController for the process, its main
// windows, the settings window, the start-up steps and the incoming-link handler.
//
// Threading: GUI thread only.
#pragma once

#include "LedraModel/AppModel.h"
#include "LedraModel/LogSink.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ledra::app {

class MainWindow;
class UpdaterController;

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
    // Raises the most recent main window, or opens one when none is left.
    void raiseMainWindow();
    // The open main windows, oldest first.
    std::vector<MainWindow*> mainWindows() const;

    // An incoming link: when it asks for an invoice, the model's deep-link id is set to
    // it; any other text is dropped without a message.
    void handleIncomingLink(const QString& rawLink);

    // Whether the start-up steps have run in this process.
    bool hasStartedUp() const { return startedUp_; }

protected:
    // Ctrl+Q (the platform's quit key) closes every window from any window of the
    // program, sheets and alerts included, as the menu's "Beenden" does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The AI log to the system log under the program's subsystem, the `claude`
    // workspace, then AppModel::start; once per process.
    void runStartupSteps();

    LedraAppOptions options_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<UpdaterController> updater_;
    std::vector<QPointer<MainWindow>> mainWindows_;
    QPointer<QWidget> settingsWindow_;
    bool startedUp_ = false;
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
