// ledra-render-template: renders an invoice template to HTML on standard output,
// so templates and the template language can be checked from the shell.
//
//   ledra-render-template [CONTEXT] [--partial NAME=FILE]... TEMPLATE
//
// TEMPLATE is an HTML file in the template language, "-" for standard input, or
// --standard for the built-in template "ledra-standard".
// CONTEXT is one of
//   --context FILE.json   any JSON object of strings, booleans, arrays and objects
//   --invoice FILE.json   an invoice document (JSON of InvoiceDocument), rendered
//                         through the invoice context
//   --sample              the sample invoice (the default)
//   --print-context       print the context as JSON instead of rendering
//
// Exit status: 0 rendered; 1 template error ("Zeile L, Spalte C: …") or unreadable
// input; 2 wrong arguments.

#include "Core/InvoiceDocument.h"
#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Templating/TemplateRenderer.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "usage: ledra-render-template [--context FILE.json | --invoice FILE.json | --sample] [--print-context]\n"
    "                             [--partial NAME=FILE]... (TEMPLATE.html | - | --standard)\n";

int usageError(std::string_view message) {
    std::cerr << "ledra-render-template: " << message << "\n" << usage;
    return 2;
}

std::string readInput(const std::string& path) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    return ledra::readFile(path);
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> contextFile;
    std::optional<std::string> invoiceFile;
    std::optional<std::string> templateFile;
    bool standard = false;
    bool printContext = false;
    ledra::TemplateRenderer renderer;
    std::vector<std::pair<std::string, std::string>> partialFiles;

    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (argument == "--context" || argument == "--invoice") {
            auto file = value();
            if (!file) {
                return usageError(std::string(argument) + " needs a file");
            }
            (argument == "--context" ? contextFile : invoiceFile) = *file;
        } else if (argument == "--sample") {
            contextFile.reset();
            invoiceFile.reset();
        } else if (argument == "--print-context") {
            printContext = true;
        } else if (argument == "--standard") {
            standard = true;
        } else if (argument == "--partial") {
            auto partial = value();
            const std::size_t equals = partial ? partial->find('=') : std::string::npos;
            if (equals == std::string::npos || equals == 0) {
                return usageError("--partial needs NAME=FILE");
            }
            partialFiles.emplace_back(partial->substr(0, equals), partial->substr(equals + 1));
        } else if (argument == "-h" || argument == "--help") {
            std::cout << usage;
            return 0;
        } else if (argument.starts_with("--")) {
            return usageError("unknown option " + std::string(argument));
        } else if (templateFile) {
            return usageError("only one template");
        } else {
            templateFile = std::string(argument);
        }
    }
    if (contextFile && invoiceFile) {
        return usageError("--context and --invoice exclude each other");
    }
    if (!printContext && standard == templateFile.has_value()) {
        return usageError("give either a template file or --standard");
    }

    try {
        ledra::TemplateValue context;
        if (contextFile) {
            context = ledra::decodeTemplateValue(readInput(*contextFile));
        } else if (invoiceFile) {
            context = ledra::InvoiceContextBuilder::build(ledra::decodeInvoiceDocument(readInput(*invoiceFile)));
        } else {
            context = ledra::InvoiceContextBuilder::build(ledra::InvoiceContextBuilder::sampleDocument());
        }
        if (printContext) {
            std::cout << ledra::toJson(context).dump(2) << "\n";
            return 0;
        }
        for (const auto& [name, file] : partialFiles) {
            renderer.partials[name] = readInput(file);
        }
        const std::string templateText = standard
                                             ? ledra::BundledTemplate::load(ledra::BundledTemplate::standardID, {}).html
                                             : readInput(*templateFile);
        std::cout << renderer.render(templateText, context);
        return 0;
    } catch (const ledra::TemplateError& error) {
        std::cerr << error.describe() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "ledra-render-template: " << error.what() << "\n";
        return 1;
    }
}
