/*
 * Captures Qt's messages while the platform plugin starts, using a process-wide handler that is
 * installed while a PlatformStartWatch exists. Non-fatal messages are held. A fatal one ends the
 * process at once with a short explanation: either that the display is unreachable, or, after
 * replaying the held texts, that the platform failed. Destroying the watch restores the previous
 * handler and passes the held messages on in order. All state is file-level globals, so
 * overlapping watches would overwrite each other's.
 */
#include "App/PlatformStartWatch.h"

#include "App/AppTexts.h"

#include <QMessageLogContext>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ledra::app {

namespace {

struct Held {
    QtMsgType type;
    std::string category;
    QString text;
};

std::string watchedPlatform;
std::string watchingProgram;
bool displayNeeded = false;
QtMessageHandler previousHandler = nullptr;
std::vector<Held> held;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        // The category is copied into a std::string because the context only lends its pointer for
        // this call.
        held.push_back({type, context.category ? context.category : "default", text});
        return;
    }
    const QString program = QString::fromStdString(watchingProgram);
    // For X11, Wayland or an unnamed platform, the user is told the DISPLAY value instead of Qt's
    // own held messages.
    if (displayNeeded) {
        const char* display = std::getenv("DISPLAY");
        std::fputs(AppTexts::displayUnreachable(QString::fromLocal8Bit(display ? display : ""), program)
                       .toUtf8()
                       .constData(),
                   stderr);
    } else {
        for (const Held& message : held)
            std::fprintf(stderr, "%s\n", message.text.toUtf8().constData());
        std::fputs(AppTexts::platformFailed(QString::fromStdString(watchedPlatform), program).toUtf8().constData(),
                   stderr);
    }
    std::fflush(stderr);
    // std::_Exit never returns to Qt, so Qt's own fatal handling does not run, and neither do
    // destructors or atexit handlers.
    std::_Exit(1);
}

} // namespace

PlatformStartWatch::PlatformStartWatch(std::string platform, std::string program) {
    watchedPlatform = std::move(platform);
    watchingProgram = std::move(program);
    // An empty name counts as needing a display. For example, "wayland-egl" matches the prefix,
    // while "offscreen" does not.
    displayNeeded = watchedPlatform.empty() || watchedPlatform == "xcb" || watchedPlatform.starts_with("wayland");
    previousHandler = qInstallMessageHandler(&handle);
}

PlatformStartWatch::~PlatformStartWatch() {
    // The handler is restored first so that qt_message_output sends the replayed messages to the
    // previous handler rather than back into held.
    qInstallMessageHandler(previousHandler);
    for (const Held& message : held)
        qt_message_output(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category.c_str()),
                          message.text);
    held.clear();
}

} // namespace ledra::app
