#pragma once

// The complete printed and declared content of one invoice, with its small
// companion types. A document is a value; nothing here checks that its totals add
// up or its dates are in order. See TaxTreatment.h for the conventions shared by
// all Core headers.
//
// Points in time are coded in JSON as ISO 8601 text in UTC with the letter Z,
// "2025-01-31T23:30:00Z", with a fraction of a second only when the time has one
// ("2025-01-31T23:30:00.25Z"), so that decoding gives back the exact time point.
// Decoding also accepts "+hh:mm"/"-hh:mm" offsets. Attachment addresses are their
// URL text, unchanged.

#include "Core/LineItem.h"
#include "Core/Parties.h"
#include "Platform/Time.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {


// UNTDID 1001 document type codes; the enumerator values are the numbers.
enum class InvoiceTypeCode : int64_t {
    invoice = 380,
    correctedInvoice = 384,
    creditNote = 381,
};

// Declared order (not numeric): invoice, correctedInvoice, creditNote.
inline constexpr std::array<InvoiceTypeCode, 3> allInvoiceTypeCodes = {
    InvoiceTypeCode::invoice, InvoiceTypeCode::correctedInvoice, InvoiceTypeCode::creditNote};

int64_t rawValue(InvoiceTypeCode code);   // 380, 384, 381
std::optional<InvoiceTypeCode> invoiceTypeCodeFromRawValue(int64_t number);

enum class AttachmentKind {
    brenaRecap,
    document,
};

inline constexpr std::array<AttachmentKind, 2> allAttachmentKinds = {AttachmentKind::brenaRecap,
                                                                     AttachmentKind::document};

std::string rawValue(AttachmentKind kind);   // "brenaRecap", "document"
std::optional<AttachmentKind> attachmentKindFromRawValue(std::string_view text);

class DeliveryPeriod {
public:
    DeliveryPeriod(TimePoint start, TimePoint end);

    TimePoint start() const { return start_; }
    TimePoint end() const { return end_; }

    friend bool operator==(const DeliveryPeriod& a, const DeliveryPeriod& b) = default;

private:
    TimePoint start_;
    TimePoint end_;
};

class PrecedingInvoiceReference {
public:
    PrecedingInvoiceReference(std::string number, TimePoint issueDate);

    const std::string& number() const { return number_; }
    TimePoint issueDate() const { return issueDate_; }

    friend bool operator==(const PrecedingInvoiceReference& a, const PrecedingInvoiceReference& b);

private:
    std::string number_;
    TimePoint issueDate_;
};

class AttachmentRef {
public:
    AttachmentRef(AttachmentKind kind, std::string displayName, std::optional<std::string> fileURL);

    AttachmentKind kind() const { return kind_; }
    const std::string& displayName() const { return displayName_; }
    // File or web address (URL text), may be absent.
    const std::optional<std::string>& fileURL() const { return fileURL_; }

    friend bool operator==(const AttachmentRef& a, const AttachmentRef& b);

private:
    AttachmentKind kind_;
    std::string displayName_;
    std::optional<std::string> fileURL_;
};

class InvoiceDocument {
public:
    InvoiceDocument(InvoiceTypeCode typeCode, std::string number, std::string currencyCode,
                    TimePoint issueDate, DeliveryPeriod deliveryPeriod, TimePoint dueDate,
                    std::string paymentTermsText, Seller seller, Buyer buyer,
                    std::vector<LineItem> items, std::vector<VATBucket> vatBreakdown,
                    InvoiceTotals totals, std::optional<std::string> notes,
                    std::optional<PrecedingInvoiceReference> precedingInvoice,
                    std::vector<AttachmentRef> attachments);

    InvoiceTypeCode typeCode() const { return typeCode_; }
    // As printed, such as "RE-2025-001" (a placeholder while the invoice has none).
    const std::string& number() const { return number_; }
    // ISO 4217 code of every amount of the document.
    const std::string& currencyCode() const { return currencyCode_; }
    TimePoint issueDate() const { return issueDate_; }
    const DeliveryPeriod& deliveryPeriod() const { return deliveryPeriod_; }
    TimePoint dueDate() const { return dueDate_; }
    const std::string& paymentTermsText() const { return paymentTermsText_; }
    const Seller& seller() const { return seller_; }
    const Buyer& buyer() const { return buyer_; }
    // Lines in print order.
    const std::vector<LineItem>& items() const { return items_; }
    // One bucket per tax treatment in use.
    const std::vector<VATBucket>& vatBreakdown() const { return vatBreakdown_; }
    const InvoiceTotals& totals() const { return totals_; }
    const std::optional<std::string>& notes() const { return notes_; }
    // Present on cancellation invoices.
    const std::optional<PrecedingInvoiceReference>& precedingInvoice() const { return precedingInvoice_; }
    const std::vector<AttachmentRef>& attachments() const { return attachments_; }

    // All fifteen fields; lists element by element in order. No hashing.
    friend bool operator==(const InvoiceDocument& a, const InvoiceDocument& b);

private:
    InvoiceTypeCode typeCode_;
    std::string number_;
    std::string currencyCode_;
    TimePoint issueDate_;
    DeliveryPeriod deliveryPeriod_;
    TimePoint dueDate_;
    std::string paymentTermsText_;
    Seller seller_;
    Buyer buyer_;
    std::vector<LineItem> items_;
    std::vector<VATBucket> vatBreakdown_;
    InvoiceTotals totals_;
    std::optional<std::string> notes_;
    std::optional<PrecedingInvoiceReference> precedingInvoice_;
    std::vector<AttachmentRef> attachments_;
};

std::size_t hashValue(const DeliveryPeriod& period);
std::size_t hashValue(const PrecedingInvoiceReference& reference);
std::size_t hashValue(const AttachmentRef& attachment);

// JSON (keys in declared order):
//   InvoiceTypeCode: an integer, 380, 384 or 381
//   AttachmentKind: a string, "brenaRecap" or "document"
//   DeliveryPeriod: "start", "end"
//   PrecedingInvoiceReference: "number", "issueDate"
//   AttachmentRef: "kind", "displayName", "fileURL"?
//   InvoiceDocument: "typeCode", "number", "currencyCode", "issueDate", "deliveryPeriod",
//     "dueDate", "paymentTermsText", "seller", "buyer", "items", "vatBreakdown", "totals",
//     "notes"?, "precedingInvoice"?, "attachments" (always written, required when decoding)
nlohmann::ordered_json toJson(InvoiceTypeCode code);
nlohmann::ordered_json toJson(AttachmentKind kind);
nlohmann::ordered_json toJson(const DeliveryPeriod& period);
nlohmann::ordered_json toJson(const PrecedingInvoiceReference& reference);
nlohmann::ordered_json toJson(const AttachmentRef& attachment);
nlohmann::ordered_json toJson(const InvoiceDocument& document);

InvoiceTypeCode invoiceTypeCodeFromJson(const nlohmann::json& json);
InvoiceTypeCode invoiceTypeCodeFromJson(const nlohmann::ordered_json& json);
AttachmentKind attachmentKindFromJson(const nlohmann::json& json);
AttachmentKind attachmentKindFromJson(const nlohmann::ordered_json& json);
DeliveryPeriod deliveryPeriodFromJson(const nlohmann::json& json);
DeliveryPeriod deliveryPeriodFromJson(const nlohmann::ordered_json& json);
PrecedingInvoiceReference precedingInvoiceReferenceFromJson(const nlohmann::json& json);
PrecedingInvoiceReference precedingInvoiceReferenceFromJson(const nlohmann::ordered_json& json);
AttachmentRef attachmentRefFromJson(const nlohmann::json& json);
AttachmentRef attachmentRefFromJson(const nlohmann::ordered_json& json);
InvoiceDocument invoiceDocumentFromJson(const nlohmann::json& json);
InvoiceDocument invoiceDocumentFromJson(const nlohmann::ordered_json& json);

std::string encodeJson(const DeliveryPeriod& period);
std::string encodeJson(const PrecedingInvoiceReference& reference);
std::string encodeJson(const AttachmentRef& attachment);
std::string encodeJson(const InvoiceDocument& document);
DeliveryPeriod decodeDeliveryPeriod(std::string_view text);
PrecedingInvoiceReference decodePrecedingInvoiceReference(std::string_view text);
AttachmentRef decodeAttachmentRef(std::string_view text);
InvoiceDocument decodeInvoiceDocument(std::string_view text);

} // namespace ledra

template <> struct std::hash<ledra::DeliveryPeriod> {
    std::size_t operator()(const ledra::DeliveryPeriod& value) const { return ledra::hashValue(value); }
};
template <> struct std::hash<ledra::PrecedingInvoiceReference> {
    std::size_t operator()(const ledra::PrecedingInvoiceReference& value) const {
        return ledra::hashValue(value);
    }
};
template <> struct std::hash<ledra::AttachmentRef> {
    std::size_t operator()(const ledra::AttachmentRef& value) const { return ledra::hashValue(value); }
};
