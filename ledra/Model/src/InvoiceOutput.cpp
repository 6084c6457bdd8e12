/*
 * Renders numbered invoices to PDF, adds a ZUGFeRD XML as PDF/A-3 when the CII writer accepts the
 * document, and stores both in a write-once archive. With automatic export on, it also writes the
 * files into a folder layout and records the PDF path on the invoice. renderAndArchive runs those
 * steps for one invoice; archiveMissing runs them for every numbered non-draft invoice without an
 * archive entry and then retries owed exports through exportOwed. A pending-export flag is set
 * before each automatic export and cleared only once the path is recorded. Path updates go through
 * a one-thread pool, and the shared ending_ flag lets coroutines that outlive the object stop
 * without touching it.
 */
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

// Puts the archive-failure prefix in front of an error's description.
std::string failure(const std::string& description) {
    return std::string(OutputTexts::renderArchiveFailedPrefix) + description;
}

// Returns the text after the last slash of a URN, or the whole text when there is no slash.
std::string lastSegment(const std::string& text) {
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Creates the file's folders and writes it atomically; the German failure text of
// the step that failed, with its folder or file, nothing on success.
std::optional<std::string> writeExportFile(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code error;
    // The error_code overload reports failures instead of throwing; a folder that already exists
    // is not an error.
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        return OutputTexts::exportFolderFailed(file.parent_path().string(), OutputTexts::fileFailureReason(error.value()));
    }
    try {
        // Mode 0644. A FileError's error number becomes a German reason; any other exception
        // passes on its own text.
        writeFileAtomically(file, bytes, 0644);
    } catch (const FileError& failure) {
        return OutputTexts::exportFileFailed(file.string(), OutputTexts::fileFailureReason(failure.errorNumber()));
    } catch (const std::exception& failure) {
        return OutputTexts::exportFileFailed(file.string(), failure.what());
    }
    return std::nullopt;
}

} // namespace

InvoiceOutput::InvoiceOutput(InvoiceOutputOptions options)
    : options_(std::move(options)), writes_(std::make_unique<QThreadPool>()) {
    // One thread, so pdf_path updates run one at a time, in submission order.
    writes_->setMaxThreadCount(1);
    // Without an injected clock the system clock is used.
    if (!options_.clock) {
        options_.clock = std::make_shared<SystemClock>();
    }
}

InvoiceOutput::~InvoiceOutput() {
    // The renderer ends its unfinished renders, whose passes then stop (see ending_),
    // while everything they touch on their way out is still here.
    *ending_ = true;
    renderer_.reset();
}

// Created on first use. Once ending_ is set it throws instead, so no new render starts during
// destruction.
PDFRenderer& InvoiceOutput::renderer() {
    if (*ending_) throw PDFRenderError::rendererEnded();
    if (!renderer_) {
        renderer_ = std::make_unique<PDFRenderer>(PageConfig::a4);
    }
    return *renderer_;
}

// Only "~" and paths starting with "~/" are expanded, using homeFolder or else HOME:
// "~/Rechnungen" becomes home/Rechnungen. With no home an empty path is returned, which exportPath
// treats as no folder. Any other path is taken as it is.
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
    return exportParts(invoice, number, nullptr);
}

// Year and month come from the issue date through the calendar and stay unset when there is no
// issue date. With an organisation list, the client is the name of the organisation whose id
// equals the URN's last segment exactly. Without a list, the orgName callback decides, or else
// that segment is used.
ExportPathParts InvoiceOutput::exportParts(const InvoiceRecord& invoice, const std::string& number,
                                           const std::vector<OrgOption>* organizations) const {
    ExportPathParts parts;
    if (invoice.issueDate) {
        const DateComponents date = options_.calendar.components(*invoice.issueDate);
        parts.year = date.year;
        parts.month = date.month;
    }
    if (organizations) {
        // The model's rule: the organisation whose id is the URN's last segment, else that segment.
        const std::string id = lastSegment(invoice.orgURN);
        parts.client = id;
        for (const OrgOption& org : *organizations) {
            if (org.id == id) {
                parts.client = org.name;
                break;
            }
        }
    } else {
        parts.client = options_.orgName ? options_.orgName(invoice.orgURN) : lastSegment(invoice.orgURN);
    }
    // The project title is looked up by the engagement URN's last segment; a titles callback that
    // throws just leaves the project empty.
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
    return exportPath(invoice, number, settings, ext, nullptr);
}

std::optional<std::filesystem::path> InvoiceOutput::exportPath(const InvoiceRecord& invoice, const std::string& number,
                                                               const OutputSettings& settings, const std::string& ext,
                                                               const std::vector<OrgOption>* organizations) const {
    // A base folder that is relative, empty or cannot be expanded means there is no export path.
    const std::filesystem::path base = expandedBaseFolder(settings.baseFolderPath);
    if (base.empty() || !base.is_absolute()) {
        return std::nullopt;
    }
    const ExportPathParts parts = exportParts(invoice, number, organizations);
    const InvoiceExportLayout layout = InvoiceExportLayout::fromRawTokens(settings.pathTokens);
    return base / layout.relativePath(parts.year, parts.month, parts.client, parts.project, parts.number, ext);
}

void InvoiceOutput::markExportPending(const std::string& invoiceID, bool pending) const {
    if (options_.setExportPending) {
        options_.setExportPending(invoiceID, pending);
    }
}

// Runs the update on the one-thread pool with copies of the database handle, path and id, so the
// lambda holds nothing of this object. The IS NULL condition keeps a path that is already
// recorded. Returns the error text, or nothing on success.
QCoro::Task<std::optional<std::string>> InvoiceOutput::recordPdfPath(std::string invoiceID, std::string path) {
    auto recorded = QtConcurrent::run(
        writes_.get(),
        [db = options_.db, path = std::move(path), id = std::move(invoiceID)]() -> std::optional<std::string> {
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
    co_return writeError;
}

// Returns nothing for an unnumbered invoice, one already being rendered, one already archived, and
// on full success. Otherwise it returns a German text, which may combine an e-invoice refusal with
// a later export failure.
QCoro::Task<std::optional<std::string>>
InvoiceOutput::renderAndArchive(InvoiceRecord invoice, std::optional<std::vector<OrgOption>> organizations) {
    if (!invoice.number) {
        co_return std::nullopt;
    }
    const std::string number = *invoice.number;
    // A second call for the same invoice while one is running returns at once.
    if (!inFlight_.insert(invoice.id).second) {
        co_return std::nullopt;
    }
    // The copied shared_ptr keeps the flag readable after the object is destroyed across a
    // co_await.
    const std::shared_ptr<const bool> ending = ending_;
    struct InFlight {
        std::set<std::string>& ids;
        std::string id;
        std::shared_ptr<const bool> ending;
        // Erases the id only while the output still lives, since inFlight_ belongs to the output.
        ~InFlight() {
            if (!*ending) {
                ids.erase(id);
            }
        }
    } const inFlight{inFlight_, invoice.id, ending};
    const ArchiveStore archive(options_.db);
    try {
        if (archive.hasArchive(invoice.id)) {
            co_return std::nullopt;
        }
    } catch (const std::exception&) {
        // An unreadable archive counts as no entry; the write-once store refuses a
        // second entry anyway.
    }

    // Settings and time are read once, so the whole run uses one snapshot of them.
    const OutputSettings settings = options_.settings ? options_.settings() : OutputSettings{};
    const TimePoint now = options_.clock->now();

    InvoiceDocument document;
    InvoiceTemplate invoiceTemplate;
    try {
        const auto lines = InvoiceStore(options_.db).fetchLines(invoice.id);
        // Organisations are the argument if given, else the organizations callback, else none.
        // Failures in reading lines, assembling the document and resolving the template all end in
        // the same failure text.
        document = InvoiceAssembly::makeDocument(invoice, lines,
                                                 AssemblyInputs{.db = options_.db,
                                                                .organizations = organizations ? *organizations
                                                                                 : options_.organizations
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
        // renderer() throws once the output is ending, and that also ends here as a failure.
        rendered = co_await renderer().render(document, invoiceTemplate, PageConfig::a4);
    } catch (const std::exception& error) {
        co_return failure(error.what());
    }
    std::string pdf(rendered.constData(), static_cast<size_t>(rendered.size()));

    std::optional<std::string> xml;
    // Said once the plain PDF is archived: the invoice is final all the same, but no
    // e-invoice exists, and the user needs the writer's reason to mend the profile.
    std::optional<std::string> refusal;
    try {
        xml = CIIWriter::writeData(document, InvoiceProfile::zugferdEN16931);
    } catch (const std::exception& error) {
        // The rule checks refused the document: the plain PDF is archived alone.
        xml.reset();
        refusal = OutputTexts::noEInvoice(number, error.what());
    }
    // The refusal, and after it a failure of the export that follows.
    const auto told = [&refusal](std::optional<std::string> failure) -> std::optional<std::string> {
        if (!refusal) return failure;
        if (!failure) return refusal;
        return *refusal + "\n" + *failure;
    };
    if (xml) {
        try {
            // On success, the PDF/A-3 with the embedded XML replaces the plain PDF.
            pdf = PDFA3Writer::embedFacturX(pdf, *xml, {},
                                            PDFA3Writer::Metadata{.title = number,
                                                                  .date = invoice.issueDate.value_or(now),
                                                                  .documentUUID = invoice.id});
        } catch (const std::exception&) {
            // The plain PDF goes on; the XML is still archived.
        }
    }

    try {
        // The archive entry keeps the final PDF, the XML if any, the template name,
        // archiveProfile, the app version and the time.
        archive.store(invoice.id, pdf, xml, invoiceTemplate.manifest.name, std::string(archiveProfile),
                      options_.appVersion, now);
    } catch (const std::exception& error) {
        co_return failure(error.what());
    }

    // Without automatic export the run ends at the archive, and only an e-invoice refusal is
    // reported.
    if (!settings.autosaveEnabled) {
        co_return told(std::nullopt);
    }
    // Owed from here until the path is recorded: a failure (or the end of the program)
    // on the way is made good at the next start.
    markExportPending(invoice.id, true);
    const std::vector<OrgOption>* names = organizations ? &*organizations : nullptr;
    // names is null when no organisation argument was given, so exportParts then falls back to the
    // orgName callback.
    const auto pdfFile = exportPath(invoice, number, settings, "pdf", names);
    if (!pdfFile) {
        co_return told(std::string(OutputTexts::notExportedPrefix) + OutputTexts::exportFolderMissing);
    }
    if (auto exportError = writeExportFile(*pdfFile, pdf)) {
        co_return told(exportError);
    }
    if (settings.exportXML && xml) {
        // A missing XML beside the PDF is not worth failing the export for.
        if (const auto xmlFile = exportPath(invoice, number, settings, "xml", names)) {
            // Its failure text is dropped.
            writeExportFile(*xmlFile, *xml);
        }
    }

    auto recording = recordPdfPath(invoice.id, pdfFile->string());
    const std::optional<std::string> writeError = co_await recording;
    // Checked after the await and before markExportPending, which reads options_ of an object that
    // may be destroyed by now.
    if (*ending) {
        // The output (and the model whose settings keep the owed exports) is gone.
        co_return std::nullopt;
    }
    // The pending flag stays set, so the export remains owed.
    if (writeError) {
        co_return told(OutputTexts::exportPathNotRecorded(pdfFile->string(), *writeError));
    }
    markExportPending(invoice.id, false);
    co_return told(std::nullopt);
}

// Writes the archived files of every numbered invoice again, synchronously, without recording
// paths or touching pending flags. Unnumbered invoices are skipped and not counted. A missing or
// unreadable archive entry, no export folder, or a failed PDF write counts as failed; a failed XML
// write does not. Client names come from the orgName callback, because exportFile passes no
// organisation list.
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
        // Settings are read again for each invoice.
        const OutputSettings settings = options_.settings ? options_.settings() : OutputSettings{};
        const auto pdfFile = exportFile(invoice, *invoice.number, settings, "pdf");
        if (!pdfFile) {
            ++counts.failed;
            continue;
        }
        if (writeExportFile(*pdfFile, entry->pdf)) {
            ++counts.failed;
            continue;
        }
        if (settings.exportXML && entry->xml) {
            if (const auto xmlFile = exportFile(invoice, *invoice.number, settings, "xml")) {
                writeExportFile(*xmlFile, *entry->xml);
            }
        }
        ++counts.exported;
    }
    return counts;
}

QCoro::Task<std::optional<std::string>> InvoiceOutput::exportOwed(std::string invoiceID,
                                                                  std::vector<OrgOption> organizations) {
    // Retries an owed export from the archive. The archive entry is fetched only while the invoice
    // is numbered and has no recorded path, and any read failure becomes a failure text.
    std::optional<InvoiceRecord> invoice;
    std::optional<FinalDocumentRecord> entry;
    try {
        invoice = options_.db.reader()->read(
            [&](sql::Connection& connection) { return InvoiceRecord::fetchOne(connection, invoiceID); });
        if (invoice && invoice->number && !invoice->pdfPath) {
            entry = ArchiveStore(options_.db).fetch(invoiceID);
        }
    } catch (const std::exception& error) {
        co_return failure(error.what());
    }
    if (!invoice || !invoice->number || invoice->pdfPath) {
        // Gone, or exported after all: nothing is owed any more.
        markExportPending(invoiceID, false);
        co_return std::nullopt;
    }
    if (!entry) {
        // Not archived yet: the render and archive of this start owes it.
        co_return std::nullopt;
    }
    const OutputSettings settings = options_.settings ? options_.settings() : OutputSettings{};
    if (!settings.autosaveEnabled) {
        // Automatic export was switched off since: the export is no longer wanted.
        markExportPending(invoiceID, false);
        co_return std::nullopt;
    }
    // Unlike in renderAndArchive, the organisation list is always passed here.
    const auto pdfFile = exportPath(*invoice, *invoice->number, settings, "pdf", &organizations);
    if (!pdfFile) {
        co_return std::string(OutputTexts::notExportedPrefix) + OutputTexts::exportFolderMissing;
    }
    if (auto exportError = writeExportFile(*pdfFile, entry->pdf)) {
        co_return exportError;
    }
    if (settings.exportXML && entry->xml) {
        // As at finalisation: the PDF's export stands without the XML beside it.
        if (const auto xmlFile = exportPath(*invoice, *invoice->number, settings, "xml", &organizations)) {
            writeExportFile(*xmlFile, *entry->xml);
        }
    }
    // Taken here because the co_await below is the first point at which the object may be
    // destroyed.
    const std::shared_ptr<const bool> ending = ending_;
    auto recording = recordPdfPath(invoiceID, pdfFile->string());
    const std::optional<std::string> writeError = co_await recording;
    if (*ending) {
        co_return std::nullopt;
    }
    if (writeError) {
        co_return OutputTexts::exportPathNotRecorded(pdfFile->string(), *writeError);
    }
    markExportPending(invoiceID, false);
    co_return std::nullopt;
}

// Reads all invoices once and keeps the numbered non-draft ones without an archive entry; any read
// failure aborts with that single failure text.
QCoro::Task<std::vector<std::string>> InvoiceOutput::archiveMissing(std::vector<OrgOption> organizations) {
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
    const std::shared_ptr<const bool> ending = ending_;
    // Rendered in order of their numbers compared as strings, so "R-10" comes before "R-9".
    std::sort(pending.begin(), pending.end(),
              [](const InvoiceRecord& a, const InvoiceRecord& b) { return *a.number < *b.number; });
    for (auto& invoice : pending) {
        // Each render is awaited before the next one starts, and its failure text is collected.
        auto rendering = renderAndArchive(std::move(invoice), organizations);
        if (auto error = co_await rendering) {
            failures.push_back(std::move(*error));
        }
        // Stops as soon as the output is being destroyed.
        if (*ending) co_return failures;
    }
    // Runs after the renders, so an entry archived above is present when its owed export is
    // retried.
    const std::vector<std::string> owed =
        options_.pendingExports ? options_.pendingExports() : std::vector<std::string>{};
    for (const std::string& id : owed) {
        auto exporting = exportOwed(id, organizations);
        if (auto error = co_await exporting) {
            failures.push_back(std::move(*error));
        }
        if (*ending) co_return failures;
    }
    co_return failures;
}

} // namespace ledra::app
