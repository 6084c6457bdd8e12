/*
 * Keeps the finished PDF and optional XML of an invoice as blobs in final_documents, one row per
 * invoice id, with SHA-256 hex digests of both computed when stored. store runs its existence
 * check and its insert in one write transaction and refuses a second archive for the same id with
 * ArchiveError::alreadyArchived; fetch and hasArchive only read. archiveShape gives the table, its
 * key column and the column order that insertRow and fromRow both rely on.
 */
#include "Storage/ArchiveStore.h"

#include "Platform/SqlRecord.h"

#include "Platform/Crypto.h"

namespace ledra {

using namespace sql::record;

namespace {

const TableShape& archiveShape() {
    // The column order here is the order of the values store passes to insertRow; a column added
    // here needs its value at the same position there.
    static const TableShape shape{"final_documents",
                                  "invoice_id",
                                  {"invoice_id", "pdf", "xml", "pdf_sha256", "xml_sha256", "template_id", "profile",
                                   "app_version", "created_at"}};
    return shape;
}

FinalDocumentRecord fromRow(const sql::Row& row) {
    FinalDocumentRecord r;
    r.invoiceID = requiredText(row, "invoice_id");
    r.pdf = requiredBytes(row, "pdf");
    r.xml = optionalBytes(row, "xml");
    r.pdfSHA256 = requiredText(row, "pdf_sha256");
    r.xmlSHA256 = optionalText(row, "xml_sha256");
    r.templateID = optionalText(row, "template_id");
    r.profile = optionalText(row, "profile");
    r.appVersion = optionalText(row, "app_version");
    r.createdAt = requiredTime(row, "created_at");
    return r;
}

} // namespace

ArchiveError::ArchiveError(Kind kind, std::string invoiceID)
    : std::runtime_error("documents already archived for invoice " + invoiceID), kind_(kind),
      invoiceID_(std::move(invoiceID)) {}

ArchiveError ArchiveError::alreadyArchived(std::string invoiceID) {
    return ArchiveError(Kind::alreadyArchived, std::move(invoiceID));
}

ArchiveStore::ArchiveStore(AppDatabase db) : db_(std::move(db)) {}

void ArchiveStore::store(std::string_view invoiceID, std::string_view pdf, const std::optional<std::string>& xml,
                         const std::optional<std::string>& templateID, const std::optional<std::string>& profile,
                         const std::optional<std::string>& appVersion, TimePoint now) const {
    db_.writer()->write([&](sql::Connection& conn) {
        // Checked inside the same write transaction as the insert, so an invoice that already has
        // a row throws before any hashing; the schema's insert trigger on final_documents would
        // refuse the row as well.
        if (conn.fetchOne("SELECT 1 FROM final_documents WHERE invoice_id = ?1", {invoiceID}))
            throw ArchiveError::alreadyArchived(std::string(invoiceID));
        const std::string pdfDigest = sha256Hex(pdf);
        // Without XML both xml and xml_sha256 are stored as NULL, so the two are absent together.
        const std::optional<std::string> xmlDigest = xml ? std::optional(sha256Hex(*xml)) : std::nullopt;
        insertRow(conn, archiveShape(),
                  {invoiceID, sql::Value::blob(pdf), xml ? sql::Value::blob(*xml) : sql::Value(), pdfDigest, xmlDigest,
                   templateID, profile, appVersion, timeValue(now)});
    });
}

std::optional<FinalDocumentRecord> ArchiveStore::fetch(std::string_view invoiceID) const {
    return db_.reader()->read([&](sql::Connection& conn) -> std::optional<FinalDocumentRecord> {
        auto row = fetchRow(conn, archiveShape(), invoiceID);
        if (!row) return std::nullopt;
        return fromRow(*row);
    });
}

bool ArchiveStore::hasArchive(std::string_view invoiceID) const {
    return db_.reader()->read([&](sql::Connection& conn) {
        return conn.fetchOne("SELECT 1 FROM final_documents WHERE invoice_id = ?1", {invoiceID}).has_value();
    });
}

std::string ArchiveStore::sha256Hex(std::string_view bytes) { return ledra::sha256Hex(bytes); }

} // namespace ledra
