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

#include <nlohmann/json_fwd.hpp>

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

int64_t rawValue(InvoiceTypeCode code); // 380, 384, 381
std::optional<InvoiceTypeCode> invoiceTypeCodeFromRawValue(int64_t number);

enum class AttachmentKind {
    brenaRecap,
    document,
};

inline constexpr std::array<AttachmentKind, 2> allAttachmentKinds = {AttachmentKind::brenaRecap,
                                                                     AttachmentKind::document};

std::string rawValue(AttachmentKind kind); // "brenaRecap", "document"
std::optional<AttachmentKind> attachmentKindFromRawValue(std::string_view text);

struct DeliveryPeriod {
    TimePoint start;
    TimePoint end;

    friend bool operator==(const DeliveryPeriod& a, const DeliveryPeriod& b) = default;
};

struct PrecedingInvoiceReference {
    std::string number;
    TimePoint issueDate;

    friend bool operator==(const PrecedingInvoiceReference& a, const PrecedingInvoiceReference& b);
};

struct AttachmentRef {
    AttachmentKind kind = AttachmentKind::document;
    std::string displayName;
    // File or web address (URL text), may be absent.
    std::optional<std::string> fileURL;

    friend bool operator==(const AttachmentRef& a, const AttachmentRef& b);
};

struct InvoiceDocument {
    InvoiceTypeCode typeCode = InvoiceTypeCode::invoice;
    // As printed, such as "RE-2025-001" (a placeholder while the invoice has none).
    std::string number;
    // ISO 4217 code of every amount of the document.
    std::string currencyCode;
    TimePoint issueDate;
    DeliveryPeriod deliveryPeriod;
    TimePoint dueDate;
    std::string paymentTermsText;
    Seller seller;
    Buyer buyer;
    // Lines in print order.
    std::vector<LineItem> items;
    // One bucket per tax treatment in use.
    std::vector<VATBucket> vatBreakdown;
    InvoiceTotals totals;
    std::optional<std::string> notes;
    // Present on cancellation invoices.
    std::optional<PrecedingInvoiceReference> precedingInvoice;
    std::vector<AttachmentRef> attachments;

    // All fifteen fields; lists element by element in order. No hashing.
    friend bool operator==(const InvoiceDocument& a, const InvoiceDocument& b);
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

template <>
struct std::hash<ledra::DeliveryPeriod> {
    std::size_t operator()(const ledra::DeliveryPeriod& value) const { return ledra::hashValue(value); }
};
template <>
struct std::hash<ledra::PrecedingInvoiceReference> {
    std::size_t operator()(const ledra::PrecedingInvoiceReference& value) const { return ledra::hashValue(value); }
};
template <>
struct std::hash<ledra::AttachmentRef> {
    std::size_t operator()(const ledra::AttachmentRef& value) const { return ledra::hashValue(value); }
};
