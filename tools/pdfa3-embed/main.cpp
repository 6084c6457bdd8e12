// pdfa3-embed [--title TEXT] [--date ISO8601] [--uuid ID] INPUT.pdf INVOICE.xml OUTPUT.pdf
//
// Embeds a Factur-X/ZUGFeRD invoice XML into a PDF as "factur-x.xml" and marks
// the file as PDF/A-3: the input bytes are kept and one incremental update is
// appended. OUTPUT.pdf is written atomically with mode 0600 (an existing
// OUTPUT.pdf must be a regular file). The title defaults to the input's file
// name without extension, the date to now, the document id to a random UUID.
// A PDF that cannot be read exits with 1 and a German message on standard
// error, writing nothing; usage errors exit with 2.

#include "PDFA3/PDFA3Texts.h"
#include "PDFA3/PDFA3Writer.h"
#include "Platform/Crypto.h"
#include "Platform/Files.h"
#include "Platform/Time.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace ledra;

int usage(const std::string& problem) {
    std::cerr << "pdfa3-embed: " << problem << "\n"
              << "usage: pdfa3-embed [--title TEXT] [--date ISO8601] [--uuid ID] INPUT.pdf INVOICE.xml OUTPUT.pdf\n";
    return 2;
}

std::string describe(const PDFA3Error& error) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, PDFA3Error::MalformedXref>) {
                if (value.text.starts_with(pdfa3texts::fileDamagedOrIncomplete)) return value.text;
                return "Querverweistabelle fehlerhaft: " + value.text;
            } else if constexpr (std::is_same_v<T, PDFA3Error::ObjectNotFound>) {
                return "Objekt " + std::to_string(value.num) + " nicht gefunden";
            } else if constexpr (std::is_same_v<T, PDFA3Error::MalformedObject>) {
                return value.num < 0 ? value.text
                                     : "Objekt " + std::to_string(value.num) + " fehlerhaft: " + value.text;
            } else if constexpr (std::is_same_v<T, PDFA3Error::NotAPDF>) {
                return "keine PDF-Datei";
            } else if constexpr (std::is_same_v<T, PDFA3Error::NoStartxref>) {
                return "kein startxref am Dateiende: Die Datei ist beschädigt oder unvollständig";
            } else if constexpr (std::is_same_v<T, PDFA3Error::XrefStreamsUnsupported>) {
                return "Querverweis-Streams oder Objekt-Streams werden nicht unterstützt";
            } else if constexpr (std::is_same_v<T, PDFA3Error::Encrypted>) {
                return "verschlüsselte PDF-Dateien werden nicht unterstützt";
            } else {
                return "Trailer ohne /Root";
            }
        },
        error.value());
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> title;
    std::optional<TimePoint> date;
    std::optional<std::string> uuid;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--title" || argument == "--date" || argument == "--uuid") {
            if (i + 1 >= argc) return usage(argument + " needs a value");
            const std::string value = argv[++i];
            if (argument == "--title") {
                title = value;
            } else if (argument == "--uuid") {
                uuid = value;
            } else {
                date = parseISO8601(value);
                if (!date) return usage("--date expects yyyy-MM-ddTHH:mm:ssZ, got \"" + value + "\"");
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usage("unknown option " + argument);
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.size() != 3) return usage("expected INPUT.pdf, INVOICE.xml and OUTPUT.pdf");

    std::error_code statusError;
    const auto status = std::filesystem::status(paths[2], statusError);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::cerr << "pdfa3-embed: " << paths[2] << ": not a regular file, left unchanged\n";
        return 1;
    }

    std::string pdf;
    std::string xml;
    try {
        pdf = readFile(paths[0]);
        xml = readFile(paths[1]);
    } catch (const std::exception& error) {
        std::cerr << "pdfa3-embed: " << error.what() << "\n";
        return 1;
    }

    const PDFA3Writer::Metadata metadata{
        .title = title ? *title : std::filesystem::path(paths[0]).stem().string(),
        .date = date ? *date : SystemClock().now(),
        .documentUUID = uuid ? *uuid : randomUUID(),
    };
    std::string output;
    try {
        output = PDFA3Writer::embedFacturX(pdf, xml, {}, metadata);
    } catch (const PDFA3Error& error) {
        std::cerr << "pdfa3-embed: " << paths[0] << ": " << describe(error) << "\n";
        return 1;
    }

    try {
        writeFileAtomically(paths[2], output, 0600);
    } catch (const std::exception& error) {
        std::cerr << "pdfa3-embed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
