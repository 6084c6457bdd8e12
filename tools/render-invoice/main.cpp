// ledra-render-invoice: prints an invoice to PDF with the Qt WebEngine renderer,
// so renders can be checked from the shell (pdfinfo, pdftotext, qpdf).
//
//   ledra-render-invoice [--document FILE.json] [--template FOLDER] [--timeout SECONDS] OUTPUT.pdf
//   ledra-render-invoice --html FILE.html [--css FILE.css] [--timeout SECONDS] OUTPUT.pdf
//
// Without --document the sample invoice is printed; without --template the
// built-in template "ledra-standard". FOLDER is a template folder (manifest.json,
// template.html, styles.css, optionally Fonts); its manifest's values are the brand
// overrides. --html prints a ready page with FILE.css as its "styles.css".
// The page is A4; --timeout replaces the 30 s limit. OUTPUT.pdf is written
// atomically with mode 0600.
//
// Exit status: 0 written; 1 the render or an input failed (German message on
// standard error); 2 wrong arguments. Headless use needs QT_QPA_PLATFORM=offscreen.

#include "Core/InvoiceDocument.h"
#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PDFRenderer.h"
#include "Rendering/TemplateLibrary.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage =
    "usage: ledra-render-invoice [--document FILE.json] [--template FOLDER] [--timeout SECONDS] OUTPUT.pdf\n"
    "       ledra-render-invoice --html FILE.html [--css FILE.css] [--timeout SECONDS] OUTPUT.pdf\n";

int usageError(std::string_view message) {
    std::cerr << "ledra-render-invoice: " << message << "\n" << usage;
    return 2;
}

struct Arguments {
    std::optional<fs::path> document;
    std::optional<fs::path> templateFolder;
    std::optional<fs::path> html;
    std::optional<fs::path> css;
    std::optional<double> timeoutSeconds;
    fs::path output;
};

QCoro::Task<int> run(Arguments arguments) {
    using namespace ledra;
    try {
        PageConfig pageConfig = PageConfig::a4;
        if (arguments.timeoutSeconds) {
            pageConfig.timeout = std::chrono::milliseconds(static_cast<int64_t>(*arguments.timeoutSeconds * 1000));
        }
        PDFRenderer renderer(pageConfig);
        QByteArray pdf;
        if (arguments.html) {
            std::string css = arguments.css ? readFile(*arguments.css) : std::string();
            pdf = co_await renderer.render(readFile(*arguments.html), std::move(css), std::nullopt, pageConfig);
        } else {
            const InvoiceDocument document = arguments.document ? decodeInvoiceDocument(readFile(*arguments.document))
                                                                : InvoiceContextBuilder::sampleDocument();
            fs::path folder = arguments.templateFolder ? fs::absolute(*arguments.templateFolder) : fs::path();
            const InvoiceTemplate invoiceTemplate =
                arguments.templateFolder ? TemplateLibrary(folder.parent_path()).load(folder.filename().string())
                                         : BundledTemplate::loadStandard({});
            pdf = co_await renderer.render(document, invoiceTemplate, pageConfig);
        }
        writeFileAtomically(arguments.output, std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())));
        co_return 0;
    } catch (const std::exception& error) {
        std::cerr << "ledra-render-invoice: " << error.what() << "\n";
        co_return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    std::optional<fs::path> output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool takesValue = argument == "--document" || argument == "--template" || argument == "--html"
                                || argument == "--css" || argument == "--timeout";
        if (takesValue) {
            if (i + 1 >= argc) return usageError(std::string(argument) + " needs a value");
            const std::string value = argv[++i];
            if (argument == "--document") arguments.document = value;
            if (argument == "--template") arguments.templateFolder = value;
            if (argument == "--html") arguments.html = value;
            if (argument == "--css") arguments.css = value;
            if (argument == "--timeout") {
                double seconds = 0;
                const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
                if (error != std::errc() || end != value.data() + value.size() || seconds <= 0) {
                    return usageError("--timeout needs a positive number of seconds");
                }
                arguments.timeoutSeconds = seconds;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usageError("unknown option " + std::string(argument));
        } else if (output) {
            return usageError("only one OUTPUT.pdf");
        } else {
            output = fs::path(argument);
        }
    }
    if (!output) return usageError("OUTPUT.pdf is missing");
    if (arguments.html && (arguments.document || arguments.templateFolder)) {
        return usageError("--html excludes --document and --template");
    }
    if (arguments.css && !arguments.html) return usageError("--css needs --html");
    arguments.output = *output;

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    int status = 1;
    // Started from the event loop, so that its end can quit the loop.
    QTimer::singleShot(0, [&] {
        run(arguments).then([&](int result) {
            status = result;
            QCoreApplication::exit(result);
        });
    });
    app.exec();
    return status;
}
