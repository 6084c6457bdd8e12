// AppModel's document operations: assembly, rendering and archive, export.
#include "LedraModel/AppModel.h"

#include "LedraModel/InvoiceAssembly.h"
#include "LedraModel/InvoiceOutput.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QPointer>

namespace ledra::app {

namespace {

std::vector<std::string> toStdList(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const auto& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

} // namespace

InvoiceOutput& AppModel::invoiceOutput() const {
    if (!invoiceOutput_) {
        std::optional<std::string> version;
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
    return InvoiceAssembly::makeDocument(
        invoice, lines, AssemblyInputs{.db = db_, .organizations = organizations_, .now = clock_->now()});
}

InvoiceDocument AppModel::previewDocument() const {
    return InvoiceAssembly::previewDocument(
        drafts_, finishedInvoices_, linesByInvoice_,
        AssemblyInputs{.db = db_, .organizations = organizations_, .now = clock_->now()});
}

QCoro::Task<> AppModel::renderAndArchive(InvoiceRecord invoice) {
    QPointer<AppModel> self(this);
    const auto error = co_await invoiceOutput().renderAndArchive(std::move(invoice));
    if (self && error) {
        failWith(QString::fromStdString(*error));
    }
}

ExportPathParts AppModel::exportURL(const InvoiceRecord& invoice, const QString& number) const {
    return invoiceOutput().exportURL(invoice, number.toStdString());
}

QCoro::Task<ExportCounts> AppModel::exportAllArchived() {
    if (const auto refusal = persistenceRefusal()) {
        failWith(*refusal);
        co_return ExportCounts{};
    }
    co_return invoiceOutput().exportAllArchived(finishedInvoices_);
}

QCoro::Task<> AppModel::archiveMissingDocuments() {
    if (isDatabaseTemporary()) {
        co_return;
    }
    QPointer<AppModel> self(this);
    const auto failures = co_await invoiceOutput().archiveMissing();
    if (self && !failures.empty()) {
        failWith(QString::fromStdString(failures.back()));
    }
}

} // namespace ledra::app
