#include "App/AppTexts.h"
#include "App/CommandLine.h"
#include "App/LedraApp.h"
#include "App/MainWindow.h"
#include "App/PlatformStartWatch.h"
#include "App/QtTranslations.h"
#include "App/SingleInstance.h"
#include "App/TerminationSignal.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/ResourceBundle.h"
#include "Rendering/RenderFolders.h"
#include "Rendering/TemplateFiles.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <optional>

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ledra::app {

namespace {

// Reports the first paint of a window once the event that painted it is done.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget& window, std::function<void(QWidget&)> report)
        : QObject(&window), window_(&window), report_(std::move(report)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && report_) {
            window_->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this, [this] { report_(*window_); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void(QWidget&)> report_;
};

// Folders of pages that earlier runs left when they were killed (a logout, a crash):
// invoice pages and copies of fonts in the temporary directory, which is often memory.
void removeAbandonedPageFolders() {
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (!error) renderfolders::removeAbandoned(temporary);
}

// The invoice templates' fonts are links into the system's font packages; one whose
// package is missing would print invoices in another family. Such invoices are not
// printed (the renderer refuses), and the log says why.
void reportUnreadableTemplateFonts() {
    std::optional<std::filesystem::path> fonts;
    try {
        fonts = BundledTemplate::fontsDirectory();
    } catch (const ResourceBundle::NotFound&) {
        return; // refused, and the log says why
    }
    std::string names;
    if (!fonts) {
        names = "all";
    } else {
        for (const std::string& name : templatefiles::unreadableFonts(*fonts))
            names += (names.empty() ? "" : ", ") + name;
    }
    if (names.empty()) return;
    const std::string message = "the bundled template fonts were not found or cannot be read: " + names + " ("
                                + (fonts ? fonts->string() : std::string("ledra_Rendering.bundle/Fonts"))
                                + "); reinstall ledra with its font packages";
    ::syslog(LOG_ERR, "%s", message.c_str());
    std::fprintf(stderr, "ledra: %s\n", message.c_str());
}

} // namespace

int runProgram(int argc, char** argv, const ProgramHooks& hooks) {
    const CommandLineAnswer answer = readCommandLine(argc, argv);
    if (answer.exitStatus) return *answer.exitStatus;
    if (const std::string missing = missingDisplayText(answer.commandLine); !missing.empty()) {
        std::fputs(missing.c_str(), stderr);
        return 1;
    }

    // Qt WebEngine (the PDF printer and the previews, loaded on first use) shares the
    // GUI's OpenGL contexts; that must be asked for before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Mesa's shader cache keeps a writer thread at the lowest priority, and the
    // application's end waits for it: on a busy machine that held the end of the
    // program for seconds after the window had gone. The shared context only serves the
    // engine's pages, whose few shaders are quickly built again. A setting of the user's
    // stays as it is.
    if (!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE")) qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    std::optional<PlatformStartWatch> platformWatch(std::in_place, platformName(answer.commandLine));
    QApplication application(argc, argv);
    platformWatch.reset();
    QApplication::setApplicationName(QStringLiteral("ledra"));
    QApplication::setDesktopFileName(QStringLiteral("ledra"));
    // The program log is the system log.
    ::openlog("ledra", LOG_PID, LOG_USER);
    if (!installQtTranslations(application))
        ::syslog(LOG_WARNING, "%s", "Qt's German translations were not found (qt6-translations-l10n)");

    QStringList links;
    for (const std::string& link : answer.commandLine.links)
        links << QString::fromLocal8Bit(link);
    SingleInstance instance;
    // A first instance that ends meanwhile leaves the lock to this start.
    for (int attempt = 0;; ++attempt) {
        if (instance.becomePrimary()) break;
        const HandOverResult handedOver = instance.handOver(links);
        if (handedOver == HandOverResult::delivered) return 0;
        if (handedOver == HandOverResult::noAnswer || attempt == 2) {
            std::fputs(AppTexts::instanceNotAnswering(instance.socketPath()).toUtf8().constData(), stderr);
            return 1;
        }
    }

    if (!applyTheme(application)) {
        ::syslog(LOG_ERR, "%s", "the bundled fonts were not found (share/ledra-app/fonts)");
        std::fprintf(stderr, "ledra: the bundled fonts were not found (share/ledra-app/fonts)\n");
    }
    reportUnreadableTemplateFonts();
    removeAbandonedPageFolders();

    LedraApp app;
    // SIGTERM quits as Ctrl+Q does, without asking (no one is there to answer).
    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::received, &app,
                     [&app] { app.requestQuit(QuitReason::signal); });
    QObject::connect(&instance, &SingleInstance::activated, &app, [&app](const QStringList& handedOver) {
        for (const QString& link : handedOver)
            app.handleIncomingLink(link);
        app.raiseMainWindow();
    });
    MainWindow* window = app.openMainWindow();
    if (hooks.firstFramePainted) new FirstFrameWatch(*window, hooks.firstFramePainted);
    for (const QString& link : links)
        app.handleIncomingLink(link);
    return QApplication::exec();
}

} // namespace ledra::app
