#include "LedraModel/InvoiceOutput.h"

#include "InvoiceXML/CIIWriter.h"
#include "Invoicing/InvoiceExportLayout.h"
#include "PDFA3/PDFA3Writer.h"
#include "Platform/Files.h"
#include "Rendering/PDFRenderer.h"
#include "Rendering/PageConfig.h"
#include "Rendering/TemplateLibrary.h"
#include "Storage/ArchiveStore.h"
#include "Storage/InvoiceStore.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace ledra::app {

namespace {

std::string failure(const std::string& description) {
    return std::string(OutputTexts::renderArchiveFailedPrefix) + description;
}

std::string lastSegment(const std::string& text) {
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Creates the file's folders and writes it atomically; throws on failure.
void writeExportFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    writeFileAtomically(file, bytes, 0644);
}

} // namespace

InvoiceOutput::InvoiceOutput(InvoiceOutputOptions options) : options_(std::move(options)) {
    if (!options_.clock) {
        options_.clock = std::make_shared<SystemClock>();
    }
}

InvoiceOutput::~InvoiceOutput() = default;

PDFRenderer& InvoiceOutput::renderer() {
    if (!renderer_) {
        renderer_ = std::make_unique<PDFRenderer>(PageConfig::a4);
    }
    return *renderer_;
}

std::filesystem::path InvoiceOutput::expandedBaseFolder(const std::string& path) const {
    if (path == "~" || path.starts_with("~/")) {
        std::filesystem::path home;
        if (options_.homeFolder) {
            home = *options_.homeFolder;
        } else if (const char* env = std::getenv("HOME"); env != nullptr) {
            home = env;
        }
        if (home.empty()) {
            return {};
        }
        return path.size() <= 2 ? home : home / path.substr(2);
    }
    return std::filesystem::path(path);
}

ExportPathParts InvoiceOutput::exportURL(const InvoiceRecord& invoice, const std::string& number) const {
    ExportPathParts parts;
    if (invoice.issueDate) {
        const DateComponents date = options_.calendar.components(*invoice.issueDate);
        parts.year = date.year;
        parts.month = date.month;
    }
    parts.client = options_.orgName ? options_.orgName(invoice.orgURN) : lastSegment(invoice.orgURN);
    if (invoice.engagementURN && options_.engagementTitles) {
        std::map<std::string, std::string> titles;
        try {
            titles = options_.engagementTitles();
        } catch (const std::exception&) {
            titles.clear();
        }
        const auto found = titles.find(lastSegment(*invoice.engagementURN));
        if (found != titles.end()) {
            parts.project = found->second;
        }
    }
    parts.number = number;
    return parts;
}

std::optional<std::filesystem::path> InvoiceOutput::exportFile(const InvoiceRecord& invoice, const std::string& number,
                                                               const OutputSettings& settings,
                                                               const std::string& ext) const {
    const std::filesystem::path base = expandedBaseFolder(settings.baseFolderPath);
    if (base.empty() || !base.is_absolute()) {
        return std::nullopt;
    }
    const ExportPathParts parts = exportURL(invoice, number);
    const InvoiceExportLayout layout = InvoiceExportLayout::fromRawTokens(settings.pathTokens);
    return base / layout.relativePath(parts.year, parts.month, parts.client, parts.project, parts.number, ext);
}

QCoro::Task<std::optional<std::string>> InvoiceOutput::renderAndArchive(InvoiceRecord invoice) {
    if (!invoice.number) {
        co_return std::nullopt;
    }
    const std::string number = *invoice.number;
    if (!inFlight_.insert(invoice.id).second) {
        co_return std::nullopt;
    }
    struct InFlight {
        std::set<std::string>& ids;
        std::string id;
        ~InFlight() { ids.erase(id); }
    } const inFlight{inFlight_, invoice.id};
    const ArchiveStore archive(options_.db);
    try {
        if (archive.hasArchive(invoice.id)) {
            co_return std::nullopt;
        }
    } catch (const std::exception&) {
        // An unreadable archive counts as no entry; the write-once store refuses a
        // second entry anyway.
    }

    const OutputSettings settings = options_.settings ? options_.settings() : OutputSettings{};
    const TimePoint now = options_.clock->now();

    InvoiceDocument document;
    InvoiceTemplate invoiceTemplate;
    try {
        const auto lines = InvoiceStore(options_.db).fetchLines(invoice.id);
        document = InvoiceAssembly::makeDocument(invoice, lines,
                                                 AssemblyInputs{.db = options_.db,
                                                                .organizations = options_.organizations
                                                                                     ? options_.organizations()
                                                                                     : std::vector<OrgOption>{},
                                                                .now = now,
                                                                .calendar = options_.calendar});
        const TemplateLibrary library =
            options_.templatesRoot ? TemplateLibrary(*options_.templatesRoot) : TemplateLibrary();
        invoiceTemplate = library.resolve(invoice.templateID, settings.defaultTemplateID);
    } catch (const std::exception& error) {
        co_return failure(error.what());
    }

    QByteArray rendered;
    try {
        rendered = co_await renderer().render(document, invoiceTemplate, PageConfig::a4);
    } catch (const std::exception& error) {
        co_return failure(error.what());
    }
    std::string pdf(rendered.constData(), static_cast<size_t>(rendered.size()));

    std::optional<std::string> xml;
    try {
        xml = CIIWriter::writeData(document, InvoiceProfile::zugferdEN16931);
    } catch (const std::exception&) {
        // The rule checks refused the document: the plain PDF is archived alone.
        xml.reset();
    }
    if (xml) {
        try {
            pdf = PDFA3Writer::embedFacturX(pdf, *xml, {},
                                            PDFA3Writer::Metadata{.title = number,
                                                                  .date = invoice.issueDate.value_or(now),
                                                                  .documentUUID = invoice.id});
        } catch (const std::exception&) {
            // The plain PDF goes on; the XML is still archived.
        }
    }

    try {
        archive.store(invoice.id, pdf, xml, invoiceTemplate.manifest.name, std::string(archiveProfile),
                      options_.appVersion, now);
    } catch (const std::exception& error) {
        co_return failure(error.what());
    }

    if (!settings.autosaveEnabled) {
        co_return std::nullopt;
    }
    const auto pdfFile = exportFile(invoice, number, settings, "pdf");
    if (!pdfFile) {
        co_return failure(OutputTexts::exportFolderMissing);
    }
    try {
        writeExportFile(*pdfFile, pdf);
    } catch (const std::exception& error) {
        co_return failure(error.what());
    }
    if (settings.exportXML && xml) {
        try {
            if (const auto xmlFile = exportFile(invoice, number, settings, "xml")) {
                writeExportFile(*xmlFile, *xml);
            }
        } catch (const std::exception&) {
            // A missing XML beside the PDF is not worth failing the export for.
        }
    }

    auto recorded = QtConcurrent::run(
        QThreadPool::globalInstance(),
        [db = options_.db, path = pdfFile->string(), id = invoice.id]() -> std::optional<std::string> {
            try {
                db.writer()->write([&](sql::Connection& connection) {
                    connection.execute("UPDATE invoice SET pdf_path = ? WHERE id = ? AND pdf_path IS NULL", {path, id});
                });
                return std::nullopt;
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        });
    const std::optional<std::string> writeError = co_await recorded;
    if (writeError) {
        co_return failure(*writeError);
    }
    co_return std::nullopt;
}

ExportCounts InvoiceOutput::exportAllArchived(const std::vector<InvoiceRecord>& finishedInvoices) const {
    ExportCounts counts;
    const ArchiveStore archive(options_.db);
    for (const auto& invoice : finishedInvoices) {
        if (!invoice.number) {
            continue;
        }
        std::optional<FinalDocumentRecord> entry;
        try {
            entry = archive.fetch(invoice.id);
        } catch (const std::exception&) {
            entry.reset();
        }
        if (!entry) {
            ++counts.failed;
            continue;
        }
        const OutputSettings settings = options_.settings ? options_.settings() : OutputSettings{};
        const auto pdfFile = exportFile(invoice, *invoice.number, settings, "pdf");
        if (!pdfFile) {
            ++counts.failed;
            continue;
        }
        try {
            writeExportFile(*pdfFile, entry->pdf);
        } catch (const std::exception&) {
            ++counts.failed;
            continue;
        }
        if (settings.exportXML && entry->xml) {
            try {
                if (const auto xmlFile = exportFile(invoice, *invoice.number, settings, "xml")) {
                    writeExportFile(*xmlFile, *entry->xml);
                }
            } catch (const std::exception&) {
            }
        }
        ++counts.exported;
    }
    return counts;
}

QCoro::Task<std::vector<std::string>> InvoiceOutput::archiveMissing() {
    std::vector<InvoiceRecord> pending;
    std::vector<std::string> failures;
    try {
        const ArchiveStore archive(options_.db);
        auto all =
            options_.db.reader()->read([](sql::Connection& connection) { return InvoiceRecord::fetchAll(connection); });
        for (auto& invoice : all) {
            if (invoice.number && invoice.state != "draft" && !archive.hasArchive(invoice.id)) {
                pending.push_back(std::move(invoice));
            }
        }
    } catch (const std::exception& error) {
        failures.push_back(failure(error.what()));
        co_return failures;
    }
    std::sort(pending.begin(), pending.end(),
              [](const InvoiceRecord& a, const InvoiceRecord& b) { return *a.number < *b.number; });
    for (auto& invoice : pending) {
        if (auto error = co_await renderAndArchive(std::move(invoice))) {
            failures.push_back(std::move(*error));
        }
    }
    co_return failures;
}

} // namespace ledra::app
