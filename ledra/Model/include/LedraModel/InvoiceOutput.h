// The legal documents of a final invoice, produced once: the PDF rendered from the
// invoice's template, the EN 16931 CII XML, both joined as a PDF/A-3 file and kept in
// the write-once archive; with automatic export on, the files are also written into
// the user's export folder tree and the exported PDF's path is recorded. Also: the
// export of every archived invoice on demand, and the start-up pass that archives
// every numbered invoice that has no archive entry yet.
//
// Threading: lives on the GUI thread and is used there (it owns a PDF renderer, kept
// warm between renders); the pdf_path update runs on a pool thread of its own and is
// awaited.
#pragma once

#include "LedraModel/InvoiceAssembly.h"
#include "LedraModel/ModelTexts.h"
#include "Platform/Calendar.h"
#include "Platform/Time.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceRecords.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QThreadPool;

namespace ledra {
class PDFRenderer;
}

namespace ledra::app {

// The archive's profile text of the documents written here.
inline constexpr const char* archiveProfile = "zugferd-en16931";

// The storage and template settings as read at one moment.
struct OutputSettings {
    bool autosaveEnabled = true;
    bool exportXML = false;
    // May begin with "~" (the home folder).
    std::string baseFolderPath{};
    // The stored form of the export layout ("year", "lit:…", …).
    std::vector<std::string> pathTokens{};
    std::optional<std::string> defaultTemplateID{};
};

// The parts of an invoice's export path, in layout order.
struct ExportPathParts {
    std::optional<int64_t> year{};
    std::optional<int64_t> month{};
    std::string client{};
    std::optional<std::string> project{};
    std::string number{};
    friend bool operator==(const ExportPathParts&, const ExportPathParts&) = default;
};

struct ExportCounts {
    int exported = 0;
    int failed = 0;
    friend bool operator==(const ExportCounts&, const ExportCounts&) = default;
};

struct InvoiceOutputOptions {
    AppDatabase db;
    // Read afresh for every invoice.
    std::function<OutputSettings()> settings{};
    // The invoices whose export is still owed (archived, but the export did not
    // finish), kept across starts: marked before an export, cleared after it.
    std::function<std::vector<std::string>()> pendingExports{};
    std::function<void(const std::string& invoiceID, bool pending)> setExportPending{};
    // The organisations buyers without snapshot are resolved against.
    std::function<std::vector<OrgOption>()> organizations{};
    // The customer name of an organisation URN.
    std::function<std::string(const std::string& orgURN)> orgName{};
    // Engagement id -> title; may throw (counts as no titles).
    std::function<std::map<std::string, std::string>()> engagementTitles{};
    std::shared_ptr<const Clock> clock{};
    // The user template folder; none: the library's default folder.
    std::optional<std::filesystem::path> templatesRoot{};
    // The program's version stored with each archive entry.
    std::optional<std::string> appVersion{};
    // What a leading "~" of the base folder stands for; none: $HOME.
    std::optional<std::filesystem::path> homeFolder{};
    Calendar calendar = Calendar::current();
};

class InvoiceOutput {
public:
    explicit InvoiceOutput(InvoiceOutputOptions options);
    ~InvoiceOutput();
    InvoiceOutput(const InvoiceOutput&) = delete;
    InvoiceOutput& operator=(const InvoiceOutput&) = delete;

    // Renders, writes the XML, embeds it, archives and (with automatic export)
    // exports the numbered invoice. Does nothing for an invoice without number or with
    // an archive entry. Returns the German failure text, nothing on success; when the
    // XML writer refused the document, the plain PDF is archived and the text says that
    // no e-invoice was made and why (before any failure of the export); what was
    // done before a failure stays done, and an export that did not finish stays owed
    // (pendingExports). `organizations`, when given, names the buyer and the export
    // folder instead of the options' organisations.
    QCoro::Task<std::optional<std::string>>
    renderAndArchive(InvoiceRecord invoice, std::optional<std::vector<OrgOption>> organizations = std::nullopt);

    // Year and month of the issue date (user calendar), customer name, engagement
    // title and the given number. Never fails.
    ExportPathParts exportURL(const InvoiceRecord& invoice, const std::string& number) const;

    // The export file of the invoice for these settings and extension ("pdf", "xml");
    // nothing when the base folder is empty or not absolute.
    std::optional<std::filesystem::path> exportFile(const InvoiceRecord& invoice, const std::string& number,
                                                    const OutputSettings& settings, const std::string& ext) const;

    // Writes the archived PDF (and XML when asked) of every numbered invoice of the
    // list into the export tree, overwriting; a missing entry or failed PDF write
    // counts as failed. Writes nothing into the database.
    ExportCounts exportAllArchived(const std::vector<InvoiceRecord>& finishedInvoices) const;

    // Renders and archives every numbered invoice of the database that has no archive
    // entry, in number order, then exports the archived invoices whose export is owed
    // (with automatic export off, an owed export is dropped), all under the given
    // organisations. Returns the failure texts, one per failed invoice.
    QCoro::Task<std::vector<std::string>> archiveMissing(std::vector<OrgOption> organizations);

    // The renderer of this output, made on first use and kept warm. Destroying the
    // output ends the renders under way: their calls return the failure text, and a
    // pass stops. Throws PDFRenderError::rendererEnded() while the output is destroyed.
    PDFRenderer& renderer();

private:
    std::filesystem::path expandedBaseFolder(const std::string& path) const;
    // exportURL and exportFile, the client named from `organizations` when given.
    ExportPathParts exportParts(const InvoiceRecord& invoice, const std::string& number,
                                const std::vector<OrgOption>* organizations) const;
    std::optional<std::filesystem::path> exportPath(const InvoiceRecord& invoice, const std::string& number,
                                                    const OutputSettings& settings, const std::string& ext,
                                                    const std::vector<OrgOption>* organizations) const;
    // Writes the archived files of one owed export and records the PDF's path; the
    // German failure text, nothing on success.
    QCoro::Task<std::optional<std::string>> exportOwed(std::string invoiceID, std::vector<OrgOption> organizations);
    void markExportPending(const std::string& invoiceID, bool pending) const;
    // Records the exported PDF's path on the writes pool; the error text on failure.
    QCoro::Task<std::optional<std::string>> recordPdfPath(std::string invoiceID, std::string path);

    InvoiceOutputOptions options_;
    std::unique_ptr<PDFRenderer> renderer_;
    // The pdf_path writes (never Qt's global pool, which the application waits for at exit).
    std::unique_ptr<QThreadPool> writes_;
    // Invoices whose render and archive is under way (start-up pass and finalisation
    // may ask for the same invoice at once).
    std::set<std::string> inFlight_;
    // Set while the output is destroyed: a pass stops after the render that ends. Shared
    // with the coroutines, which may resume after the output is gone (a path record
    // finishing on the writes pool resumes them from the event loop) and then stop.
    std::shared_ptr<bool> ending_ = std::make_shared<bool>(false);
};

} // namespace ledra::app
