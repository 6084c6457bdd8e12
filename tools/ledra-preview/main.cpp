// ledra-preview [--data DIR] [--container DIR] [--screen invoices|settings] [--screenshot FILE.png]
//
// Runs the application model over the invoice database DIR/ledra/ledra.sqlite (DIR
// defaults to ${XDG_DATA_HOME:-~/.local/share}) and the suite container (--container,
// else $SARVO_CONTAINER or the default container), refreshes it once and shows the
// screen. Like the program, the refresh rebuilds the automatic drafts in that database.
// With --screenshot it renders the screen into a PNG file and exits (works with
// QT_QPA_PLATFORM=offscreen). Without a display it says so in German and exits 1, as
// `ledra` does.
#include "App/CommandLine.h"
#include "App/PlatformStartWatch.h"
#include "Invoices/InvoicesView.h"
#include "LedraModel/AppModel.h"
#include "Settings/SettingsView.h"
#include "Settings/UpdaterController.h"
#include "Widgets/Theme.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

int main(int argc, char** argv) {
    // The display options are read from the raw arguments before any QApplication exists, so a
    // missing display is reported with exit status 1 instead of starting Qt.
    const ledra::app::CommandLine display = ledra::app::displayOptions(argc, argv);
    if (const std::string missing = ledra::app::missingDisplayText(display, "ledra-preview"); !missing.empty()) {
        std::fputs(missing.c_str(), stderr);
        return 1;
    }
    // The watch covers only the QApplication construction, because the reset on the next line ends
    // it at once.
    std::optional<ledra::app::PlatformStartWatch> platformWatch(std::in_place, ledra::app::platformName(display),
                                                               "ledra-preview");
    QApplication app(argc, argv);
    platformWatch.reset();
    QApplication::setApplicationName(QStringLiteral("ledra-preview"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows one Ledra screen over the invoice database of a data folder."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("Data folder holding ledra/ledra.sqlite."), QStringLiteral("DIR"));
    const QCommandLineOption containerOption(QStringLiteral("container"), QStringLiteral("Suite container folder."),
                                             QStringLiteral("DIR"));
    const QCommandLineOption screenOption(QStringLiteral("screen"),
                                          QStringLiteral("Screen to show: invoices or settings."),
                                          QStringLiteral("NAME"), QStringLiteral("invoices"));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"),
                                        QStringLiteral("Write the screen to a PNG file and exit."),
                                        QStringLiteral("FILE"));
    parser.addOptions({dataOption, containerOption, screenOption, shotOption});
    // process() handles --help and unknown options itself and ends the program there.
    parser.process(app);

    const QString screen = parser.value(screenOption);
    // The default is "invoices", so only an explicit other value reaches this check, and it exits
    // with 2 before any database work.
    if (screen != QStringLiteral("invoices") && screen != QStringLiteral("settings")) {
        std::fprintf(stderr, "ledra-preview: unknown screen '%s' (known: invoices, settings)\n",
                     qPrintable(parser.value(screenOption)));
        return 2;
    }
    // The container is made absolute and exported before the model is built, so the folder given
    // on the command line replaces any inherited SARVO_CONTAINER.
    if (parser.isSet(containerOption)) {
        const QString container = QDir(parser.value(containerOption)).absolutePath();
        if (!QDir(container).exists()) {
            std::fprintf(stderr, "ledra-preview: the suite container %s does not exist\n", qPrintable(container));
            return 2;
        }
        qputenv("SARVO_CONTAINER", container.toLocal8Bit());
    }
    if (!ledra::applyTheme(app))
        std::fprintf(stderr,
                     "ledra-preview: the bundled fonts were not found (share/ledra-app/fonts); using Qt's default font\n");

    ledra::app::AppModelOptions options;
    // Without --data the default database file of AppModelOptions stays in place. For example,
    // --data /tmp/d gives /tmp/d/ledra/ followed by AppDatabase::fileName.
    if (parser.isSet(dataOption))
        options.databaseFile =
            std::filesystem::path(parser.value(dataOption).toStdString()) / "ledra" / ledra::AppDatabase::fileName;
    ledra::app::AppModel model(std::move(options));
    // waitFor blocks until the refresh completes, so the views are built over refreshed data. The
    // refresh writes the rebuilt automatic drafts into the database.
    QCoro::waitFor(model.refresh());

    // Declared before shown, so it is destroyed after the settings view that uses it.
    ledra::app::UpdaterController updater;
    std::unique_ptr<QWidget> shown;
    if (screen == QStringLiteral("settings")) {
        shown = std::make_unique<ledra::app::SettingsView>(model, updater);
        shown->resize(720, 640);
    } else {
        shown = std::make_unique<ledra::InvoicesView>(model);
        shown->resize(1040, 760);
    }
    // The size set on each screen is also the size of a screenshot.
    QWidget& view = *shown;
    view.setWindowTitle(QStringLiteral("Ledra – Vorschau"));

    if (parser.isSet(shotOption)) {
        // The view is shown before grab so that its layout is applied, and the program returns
        // without entering the event loop.
        view.show();
        if (!view.grab().save(parser.value(shotOption))) {
            std::fprintf(stderr, "ledra-preview: cannot write %s\n", qPrintable(parser.value(shotOption)));
            return 1;
        }
        return 0;
    }
    view.show();
    return QApplication::exec();
}
