// cii-writer --profile zugferdEN16931|xrechnung30 INPUT.json [OUTPUT.xml]
//
// Reads an invoice document in its JSON form and writes its CII XML, to
// OUTPUT.xml (mode 0600, replaced atomically; an existing OUTPUT.xml must be a
// regular file, so that a device or pipe is never replaced) or to standard
// output. When the document fails a rule check, the German message goes to
// standard error, nothing is written and the exit status is 1. A failed write
// (full disk, /dev/full) also exits with 1 and a message on standard error;
// OUTPUT.xml is then left as it was. Usage errors exit with 2.

#include "Core/InvoiceDocument.h"
#include "InvoiceXML/CIIWriter.h"
#include "Platform/Files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int usage(const std::string& problem) {
    std::cerr << "cii-writer: " << problem << "\n"
              << "usage: cii-writer --profile zugferdEN16931|xrechnung30 INPUT.json [OUTPUT.xml]\n";
    return 2;
}

// Writes all of `bytes` to standard output and closes it, so that an error the
// system reports only at close is seen too. Throws with the system's reason.
void writeStandardOutput(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
        }
        written += static_cast<std::size_t>(result);
    }
    if (::close(STDOUT_FILENO) != 0) {
        throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace ledra;
    std::optional<InvoiceProfile> profile;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--profile") {
            if (i + 1 >= argc) return usage("--profile needs a value");
            profile = invoiceProfileFromRawValue(argv[++i]);
            if (!profile) return usage(std::string("unknown profile \"") + argv[i] + "\"");
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usage("unknown option " + argument);
        } else {
            paths.push_back(argument);
        }
    }
    if (!profile) return usage("--profile is required");
    if (paths.empty() || paths.size() > 2) return usage("expected INPUT.json and an optional OUTPUT.xml");
    if (paths.size() == 2) {
        std::error_code error;
        const auto status = std::filesystem::status(paths[1], error);
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
            std::cerr << "cii-writer: " << paths[1] << ": not a regular file, left unchanged\n";
            return 1;
        }
    }

    std::string xml;
    try {
        const InvoiceDocument document = decodeInvoiceDocument(readFile(paths[0]));
        xml = CIIWriter::writeData(document, *profile);
    } catch (const CIIValidationError& error) {
        std::cerr << error.description() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "cii-writer: " << paths[0] << ": " << error.what() << "\n";
        return 1;
    }

    try {
        if (paths.size() == 2) {
            writeFileAtomically(paths[1], xml, 0600);
        } else {
            writeStandardOutput(xml);
        }
    } catch (const std::exception& error) {
        std::cerr << "cii-writer: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
