#pragma once

#include "Platform/Text.h"

#include "Platform/Time.h"
#include "Storage/AppDatabase.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

namespace ledra {

// The final PDF and XML of an invoice exactly as issued; one row of "final_documents".
// Byte buffers are held as std::string of raw bytes.
struct FinalDocumentRecord {
    static constexpr std::string_view databaseTableName = "final_documents";

    std::string invoiceID;
    std::string pdf;
    std::optional<std::string> xml;
    std::string pdfSHA256;                // 64 lowercase hex digits of pdf
    std::optional<std::string> xmlSHA256; // absent exactly when xml is absent
    std::optional<std::string> templateID;
    std::optional<std::string> profile;
    std::optional<std::string> appVersion;
    TimePoint createdAt;

    // Every field; the documents byte for byte, texts under canonical equivalence.
    bool operator==(const FinalDocumentRecord& other) const {
        return pdf == other.pdf && xml == other.xml
               && fieldsEqual(std::tie(invoiceID, pdfSHA256, xmlSHA256, templateID, profile, appVersion, createdAt),
                              std::tie(other.invoiceID, other.pdfSHA256, other.xmlSHA256, other.templateID,
                                       other.profile, other.appVersion, other.createdAt));
    }
};

// A second archive for the same invoice.
class ArchiveError : public std::runtime_error {
public:
    enum class Kind { alreadyArchived };

    static ArchiveError alreadyArchived(std::string invoiceID);

    Kind kind() const { return kind_; }
    const std::string& invoiceID() const { return invoiceID_; }

    bool operator==(const ArchiveError& other) const { return kind_ == other.kind_ && invoiceID_ == other.invoiceID_; }

private:
    ArchiveError(Kind kind, std::string invoiceID);

    Kind kind_;
    std::string invoiceID_;
};

// Write-once archive of final documents. The schema refuses every later change or
// deletion of an archived row.
class ArchiveStore {
public:
    explicit ArchiveStore(AppDatabase db);

    // One write transaction: ArchiveError::alreadyArchived when the invoice has a row
    // (nothing written), else inserts the documents with their SHA-256 digests.
    void store(std::string_view invoiceID, std::string_view pdf, const std::optional<std::string>& xml,
               const std::optional<std::string>& templateID, const std::optional<std::string>& profile,
               const std::optional<std::string>& appVersion, TimePoint now) const;
    std::optional<FinalDocumentRecord> fetch(std::string_view invoiceID) const;
    bool hasArchive(std::string_view invoiceID) const;

    // SHA-256 as 64 lowercase hexadecimal digits.
    static std::string sha256Hex(std::string_view bytes);

private:
    AppDatabase db_;
};

} // namespace ledra
