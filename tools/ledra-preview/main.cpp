// ledra-preview [--data DIR] [--container DIR] [--screen invoices] [--screenshot FILE.png]
//
// Opens the invoice database DIR/ledra/ledra.sqlite read-only (DIR defaults to
// ${XDG_DATA_HOME:-~/.local/share}) and shows the screen over what it holds. With
// --screenshot it renders the screen into a PNG file and exits (works with
// QT_QPA_PLATFORM=offscreen). --container names the suite container; the suite's
// directory is not read yet, so customers are shown by their ids.
#include "Invoicing/InvoiceState.h"
#include "Screens/InvoicesView.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceStore.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace {

ledra::InvoiceListData loadInvoices(const ledra::InvoiceStore& store)
{
    using ledra::InvoiceState;
    ledra::InvoiceListData data;
    data.drafts = store.fetchAll(InvoiceState::draft);
    for (auto state : {InvoiceState::final, InvoiceState::sent, InvoiceState::paid, InvoiceState::canceled}) {
        auto some = store.fetchAll(state);
        data.finishedInvoices.insert(data.finishedInvoices.end(), some.begin(), some.end());
    }
    const auto newestCreatedFirst = [](const ledra::InvoiceRecord& a, const ledra::InvoiceRecord& b) { return a.createdAt > b.createdAt; };
    std::stable_sort(data.drafts.begin(), data.drafts.end(), newestCreatedFirst);
    std::stable_sort(data.finishedInvoices.begin(), data.finishedInvoices.end(), newestCreatedFirst);
    for (const auto* list : {&data.drafts, &data.finishedInvoices})
        for (const auto& invoice : *list)
            data.linesByInvoice[invoice.id] = store.fetchLines(invoice.id);
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ledra-preview"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows one Ledra screen over the invoice database of a data folder."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Data folder holding ledra/ledra.sqlite."), QStringLiteral("DIR"));
    const QCommandLineOption containerOption(QStringLiteral("container"), QStringLiteral("Suite container folder."), QStringLiteral("DIR"));
    const QCommandLineOption screenOption(QStringLiteral("screen"), QStringLiteral("Screen to show: invoices."), QStringLiteral("NAME"), QStringLiteral("invoices"));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"), QStringLiteral("Write the screen to a PNG file and exit."), QStringLiteral("FILE"));
    parser.addOptions({dataOption, containerOption, screenOption, shotOption});
    parser.process(app);

    if (parser.value(screenOption) != QStringLiteral("invoices")) {
        std::fprintf(stderr, "ledra-preview: unknown screen '%s' (known: invoices)\n", qPrintable(parser.value(screenOption)));
        return 2;
    }
    if (parser.isSet(containerOption) && !QDir(parser.value(containerOption)).exists()) {
        std::fprintf(stderr, "ledra-preview: the suite container %s does not exist\n", qPrintable(parser.value(containerOption)));
        return 2;
    }
    if (!ledra::applyTheme(app))
        std::fprintf(stderr, "ledra-preview: the bundled fonts were not found (share/ledra/fonts); using Qt's default font\n");

    std::filesystem::path database;
    if (parser.isSet(dataOption))
        database = std::filesystem::path(parser.value(dataOption).toStdString()) / "ledra" / ledra::AppDatabase::fileName;
    else
        database = ledra::AppDatabase::defaultDatabaseURL("ledra");

    ledra::InvoicesView view;
    try {
        view.setData(loadInvoices(ledra::InvoiceStore(ledra::AppDatabase::makeReadOnly(database))));
    } catch (const std::exception& error) {
        ledra::InvoiceListData failed;
        failed.lastError = error.what();
        view.setData(failed);
    }
    QObject::connect(&view, &ledra::InvoicesView::errorDismissed, &view, [&view] {
        auto data = view.data();
        data.lastError.reset();
        view.setData(std::move(data));
    });
    view.resize(1040, 760);
    view.setWindowTitle(QStringLiteral("Ledra – Vorschau"));

    if (parser.isSet(shotOption)) {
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
