// AppModel's document operations: assembly, rendering and archive, export.
#include "LedraModel/AppModel.h"

#include "LedraModel/InvoiceAssembly.h"
#include "LedraModel/InvoiceOutput.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QStringList>

namespace ledra::app {

namespace {

// Takes the exception's what() as UTF-8 text, so non-ASCII message text survives the conversion.
QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The invoices whose export after archiving is still owed, kept in the per-user
// settings until the export has been written and recorded.
const QString pendingExportsKey = QStringLiteral("storage.pendingExports");

// Converts each entry in order; reserving the list's size up front means one allocation for the
// whole copy.
std::vector<std::string> toStdList(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const auto& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

} // namespace

// Built lazily on the first call and then reused, so this const method fills invoiceOutput_ once.
// The option lambdas capture this and read the storage, template and pending-export settings each
// time InvoiceOutput calls them, so changes made later are seen. In turn, the InvoiceOutput must
// not be used after this model is gone.
InvoiceOutput& AppModel::invoiceOutput() const {
    if (!invoiceOutput_) {
        std::optional<std::string> version;
        // An empty application version leaves appVersion unset rather than passing an empty
        // string.
        if (const QString text = QCoreApplication::applicationVersion(); !text.isEmpty()) {
            version = text.toStdString();
        }
        invoiceOutput_ = std::make_unique<InvoiceOutput>(InvoiceOutputOptions{
            .db = db_,
            .settings =
                [this]() {
                    return OutputSettings{
                        .autosaveEnabled = storageSettings_->autosaveEnabled(),
                        .exportXML = storageSettings_->exportXML(),
                        .baseFolderPath = storageSettings_->baseFolderPath().toStdString(),
                        .pathTokens = toStdList(storageSettings_->pathTokens()),
                        .defaultTemplateID = templateSettings_->defaultTemplateID() ? std::optional<std::string>(
                                                 templateSettings_->defaultTemplateID()->toStdString())
                                                                                    : std::nullopt,
                    };
                },
            .pendingExports =
                [this]() {
                    // A missing settings key gives an empty list, so no export is owed.
                    std::vector<std::string> ids;
                    for (const QString& id : settings_->value(pendingExportsKey).toStringList()) {
                        ids.push_back(id.toStdString());
                    }
                    return ids;
                },
            .setExportPending =
                [this](const std::string& invoiceID, bool pending) {
                    // Removing before appending keeps each id at most once and moves a re-added id
                    // to the end. For example, [a, b] with (a, true) gives [b, a]; then (b, false)
                    // gives [a]; then (a, false) removes the key instead of storing an empty list.
                    // sync() writes each change through at once.
                    QStringList ids = settings_->value(pendingExportsKey).toStringList();
                    const QString id = QString::fromStdString(invoiceID);
                    ids.removeAll(id);
                    if (pending) {
                        ids.append(id);
                    }
                    if (ids.isEmpty()) {
                        settings_->remove(pendingExportsKey);
                    } else {
                        settings_->setValue(pendingExportsKey, ids);
                    }
                    settings_->sync();
                },
            .organizations = [this]() { return organizations_; },
            .orgName = [this](const std::string& urn) { return orgName(QString::fromStdString(urn)).toStdString(); },
            .engagementTitles = [suite = suite_]() { return suite->engagementTitles(); },
            .clock = clock_,
            .templatesRoot = std::nullopt,
            .appVersion = version,
            .homeFolder = std::nullopt,
        });
    }
    return *invoiceOutput_;
}

InvoiceDocument AppModel::makeDocument(const InvoiceRecord& invoice,
                                       const std::vector<InvoiceLineRecord>& lines) const {
    // The assembly date is taken from the clock at each call, so two calls can differ.
    return InvoiceAssembly::makeDocument(
        invoice, lines, AssemblyInputs{.db = db_, .organizations = organizations_, .now = clock_->now()});
}

InvoiceDocument AppModel::previewDocument() const {
    return InvoiceAssembly::previewDocument(
        drafts_, finishedInvoices_, linesByInvoice_,
        AssemblyInputs{.db = db_, .organizations = organizations_, .now = clock_->now()});
}

// The invoice is moved into the output step. A failure is reported only if the model still exists
// and is not ending.
QCoro::Task<> AppModel::renderAndArchive(InvoiceRecord invoice) {
    QPointer<AppModel> self(this);
    const auto error = co_await invoiceOutput().renderAndArchive(std::move(invoice));
    if (self && !self->ending_ && error) {
        failOutputWith(QString::fromStdString(*error));
    }
}

ExportPathParts AppModel::exportURL(const InvoiceRecord& invoice, const QString& number) const {
    return invoiceOutput().exportURL(invoice, number.toStdString());
}

// A persistence refusal is reported and returns zeroed counts. Otherwise the export runs over
// finishedInvoices_ before this coroutine returns, without suspending.
QCoro::Task<ExportCounts> AppModel::exportAllArchived() {
    if (const auto refusal = persistenceRefusal()) {
        failWith(*refusal);
        co_return ExportCounts{};
    }
    co_return invoiceOutput().exportAllArchived(finishedInvoices_);
}

QCoro::Task<> AppModel::archiveMissingDocuments() {
    // A temporary database gets no archive pass at all.
    if (isDatabaseTemporary()) {
        co_return;
    }
    QPointer<AppModel> self(this);
    // The customer names of a finalisation, read here: the first refresh may not have
    // loaded them yet (or may fail), and a folder named after an organisation's raw id
    // would be recorded for good.
    std::vector<OrgOption> organizations;
    try {
        organizations = suite_->organizations();
    } catch (const std::exception& error) {
        // Nothing is archived or exported under wrong names; the next start tries again.
        failOutputWith(QString::fromUtf8(OutputTexts::renderArchiveFailedPrefix) + errorText(error));
        co_return;
    }
    // The pass is kept in a named local before co_await, as BackgroundRun.h requires.
    auto pass = invoiceOutput().archiveMissing(std::move(organizations));
    const auto failures = co_await pass;
    if (self && !self->ending_ && !failures.empty()) {
        // Stays in lastError until the user dismisses it; refreshes put it back.
        failOutputWith(QString::fromStdString(failures.back()));
    }
}

} // namespace ledra::app
