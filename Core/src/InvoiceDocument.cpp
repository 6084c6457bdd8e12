/*
 * Implements the invoice document and its companion types: raw values of the enumerations,
 * field-by-field equality, hashing, JSON encoding and strict decoding. Encoding builds
 * ordered_json objects in declared key order and hands nested records to the toJson overloads of
 * the other Core headers, with time points going through core_detail::formatTime. Decoding is
 * written once per type as a template over the JSON type J, so nlohmann::json and ordered_json
 * share one reader. Nested values are read inside withPath, requireNested or requireList, so an
 * error names the path to the failing value.
 */
#include "Core/InvoiceDocument.h"

#include "CoreDetail.h"

#include <utility>

namespace ledra {

using core_detail::textEqual;

// The enumerators carry their UNTDID numbers, so the cast is the raw value.
int64_t rawValue(InvoiceTypeCode code) { return static_cast<int64_t>(code); }

// Linear search over the three codes; any other number, such as 382, gives nullopt.
std::optional<InvoiceTypeCode> invoiceTypeCodeFromRawValue(int64_t number) {
    for (InvoiceTypeCode code : allInvoiceTypeCodes) {
        if (number == rawValue(code)) {
            return code;
        }
    }
    return std::nullopt;
}

std::string rawValue(AttachmentKind kind) {
    switch (kind) {
    case AttachmentKind::brenaRecap: return "brenaRecap";
    case AttachmentKind::document: return "document";
    }
    // Reached only for a value outside the enumerators, which then encodes as "document".
    return "document";
}

// Exact, case-sensitive match against each raw value, so "Document" gives nullopt.
std::optional<AttachmentKind> attachmentKindFromRawValue(std::string_view text) {
    for (AttachmentKind kind : allAttachmentKinds) {
        if (text == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// Numbers compare under canonical equivalence through textEqual; issue dates must be the identical
// time point.
bool operator==(const PrecedingInvoiceReference& a, const PrecedingInvoiceReference& b) {
    return textEqual(a.number, b.number) && a.issueDate == b.issueDate;
}

bool operator==(const AttachmentRef& a, const AttachmentRef& b) {
    return a.kind == b.kind && textEqual(a.displayName, b.displayName) && textEqual(a.fileURL, b.fileURL);
}

// Nested records use their own operator==; vectors compare size first and then element by element,
// so the same lines in another order make the documents unequal.
bool operator==(const InvoiceDocument& a, const InvoiceDocument& b) {
    return a.typeCode == b.typeCode && textEqual(a.number, b.number) && textEqual(a.currencyCode, b.currencyCode)
           && a.issueDate == b.issueDate && a.deliveryPeriod == b.deliveryPeriod && a.dueDate == b.dueDate
           && textEqual(a.paymentTermsText, b.paymentTermsText) && a.seller == b.seller && a.buyer == b.buyer
           && a.items == b.items && a.vatBreakdown == b.vatBreakdown && a.totals == b.totals
           && textEqual(a.notes, b.notes) && a.precedingInvoice == b.precedingInvoice && a.attachments == b.attachments;
}

// Hashes the tick counts since the epoch, so equal time points give equal hashes; start is mixed
// in before end.
std::size_t hashValue(const DeliveryPeriod& period) {
    using core_detail::hashInto;
    std::size_t seed = 0;
    hashInto(seed, period.start.time_since_epoch().count());
    hashInto(seed, period.end.time_since_epoch().count());
    return seed;
}

// The number goes through hashText, so canonically equivalent numbers, which compare equal, also
// hash equal.
std::size_t hashValue(const PrecedingInvoiceReference& reference) {
    using core_detail::hashInto;
    std::size_t seed = 0;
    hashInto(seed, reference.number);
    hashInto(seed, reference.issueDate.time_since_epoch().count());
    return seed;
}

// The optional overload mixes in a presence flag before the text, so an absent fileURL and an
// empty one feed different values into the hash.
std::size_t hashValue(const AttachmentRef& attachment) {
    using core_detail::hashInto;
    std::size_t seed = 0;
    hashInto(seed, attachment.kind);
    hashInto(seed, attachment.displayName);
    hashInto(seed, attachment.fileURL);
    return seed;
}

// The type code becomes a JSON integer such as 380; the kind becomes its text.
nlohmann::ordered_json toJson(InvoiceTypeCode code) { return rawValue(code); }
nlohmann::ordered_json toJson(AttachmentKind kind) { return rawValue(kind); }

// A whole-second time carries no fraction, such as "2025-01-31T23:30:00Z".
nlohmann::ordered_json toJson(const DeliveryPeriod& period) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["start"] = core_detail::formatTime(period.start);
    json["end"] = core_detail::formatTime(period.end);
    return json;
}

nlohmann::ordered_json toJson(const PrecedingInvoiceReference& reference) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["number"] = reference.number;
    json["issueDate"] = core_detail::formatTime(reference.issueDate);
    return json;
}

nlohmann::ordered_json toJson(const AttachmentRef& attachment) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["kind"] = rawValue(attachment.kind);
    json["displayName"] = attachment.displayName;
    // An absent fileURL is left out rather than written as null.
    if (attachment.fileURL) {
        json["fileURL"] = *attachment.fileURL;
    }
    return json;
}

namespace {

// An empty vector gives [] rather than null; the decoder requires an array for these keys, so
// encoding [] keeps the round trip working.
template <class T>
nlohmann::ordered_json arrayOf(const std::vector<T>& values) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& value : values) {
        array.push_back(toJson(value));
    }
    return array;
}

} // namespace

// ordered_json keeps insertion order, so the key order of the text follows the order of these
// assignments. notes and precedingInvoice appear only when present, while attachments is always
// written, even when empty.
nlohmann::ordered_json toJson(const InvoiceDocument& document) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["typeCode"] = rawValue(document.typeCode);
    json["number"] = document.number;
    json["currencyCode"] = document.currencyCode;
    json["issueDate"] = core_detail::formatTime(document.issueDate);
    json["deliveryPeriod"] = toJson(document.deliveryPeriod);
    json["dueDate"] = core_detail::formatTime(document.dueDate);
    json["paymentTermsText"] = document.paymentTermsText;
    json["seller"] = toJson(document.seller);
    json["buyer"] = toJson(document.buyer);
    json["items"] = arrayOf(document.items);
    json["vatBreakdown"] = arrayOf(document.vatBreakdown);
    json["totals"] = toJson(document.totals);
    if (document.notes) {
        json["notes"] = *document.notes;
    }
    if (document.precedingInvoice) {
        json["precedingInvoice"] = toJson(*document.precedingInvoice);
    }
    json["attachments"] = arrayOf(document.attachments);
    return json;
}

namespace {

template <class J>
InvoiceTypeCode readTypeCodeValue(const J& json) {
    // A float such as 380.0 fails here, even though its value matches a code.
    if (!json.is_number_integer()) {
        throw JsonDecodeError(std::string("invoice type code: expected an integer, found ") + json.type_name());
    }
    // Unsigned values beyond int64 are no type code either.
    auto code = json.is_number_unsigned() && json.template get<uint64_t>() > uint64_t(INT64_MAX)
                    ? std::nullopt
                    : invoiceTypeCodeFromRawValue(json.template get<int64_t>());
    // Both lookup paths end here: 999 and 18446744073709551615 both raise "unknown invoice type
    // code" with the JSON text.
    if (!code) {
        throw JsonDecodeError("unknown invoice type code " + json.dump());
    }
    return *code;
}

template <class J>
AttachmentKind readKindValue(const J& json) {
    // Wrong types and unknown texts both raise errors named "attachment kind".
    return core_detail::enumFromJsonString<AttachmentKind>(json, attachmentKindFromRawValue, "attachment kind");
}

// Both ends are required; their order is not checked.
template <class J>
DeliveryPeriod readPeriod(const J& json) {
    requireObject(json, "DeliveryPeriod");
    TimePoint start = core_detail::requireTime(json, "start");
    TimePoint end = core_detail::requireTime(json, "end");
    return DeliveryPeriod{.start = start, .end = end};
}

template <class J>
PrecedingInvoiceReference readReference(const J& json) {
    requireObject(json, "PrecedingInvoiceReference");
    std::string number = requireString(json, "number");
    TimePoint issueDate = core_detail::requireTime(json, "issueDate");
    return PrecedingInvoiceReference{.number = std::move(number), .issueDate = issueDate};
}

// kind is required when decoding even though the struct defaults it to document; a missing or null
// fileURL reads as absent.
template <class J>
AttachmentRef readAttachment(const J& json) {
    requireObject(json, "AttachmentRef");
    auto kind =
        core_detail::requireEnumText<AttachmentKind>(json, "kind", attachmentKindFromRawValue, "attachment kind");
    std::string displayName = requireString(json, "displayName");
    auto fileURL = optionalString(json, "fileURL");
    return AttachmentRef{.kind = kind, .displayName = std::move(displayName), .fileURL = std::move(fileURL)};
}

// Fields are read one at a time in declared order before the document is built, so among several
// bad keys the first in that order is the one reported.
template <class J>
InvoiceDocument readDocument(const J& json) {
    using core_detail::requireList;
    using core_detail::requireNested;
    requireObject(json, "InvoiceDocument");
    // json.at on a missing key would throw nlohmann's out_of_range, which withPath does not
    // translate, so a missing key is reported through requireInt64 first.
    if (!hasValue(json, "typeCode")) {
        requireInt64(json, "typeCode"); // raises the missing-key error
    }
    // Errors from readTypeCodeValue gain the prefix "typeCode: ".
    InvoiceTypeCode typeCode =
        core_detail::withPath("typeCode", [&] { return readTypeCodeValue(json.at("typeCode")); });
    std::string number = requireString(json, "number");
    std::string currencyCode = requireString(json, "currencyCode");
    TimePoint issueDate = core_detail::requireTime(json, "issueDate");
    // Nested readers run under requireNested, so a bad end time reads as "deliveryPeriod: key
    // "end": ...".
    DeliveryPeriod deliveryPeriod =
        requireNested(json, "deliveryPeriod", [](const J& value) { return readPeriod(value); });
    TimePoint dueDate = core_detail::requireTime(json, "dueDate");
    std::string paymentTermsText = requireString(json, "paymentTermsText");
    Seller seller = requireNested(json, "seller", [](const J& value) { return sellerFromJson(value); });
    Buyer buyer = requireNested(json, "buyer", [](const J& value) { return buyerFromJson(value); });
    // Lines and buckets keep their JSON order; a failure in the third line is reported as
    // "items[2]: ...", with a zero-based index.
    auto items = requireList<LineItem>(json, "items", [](const J& value) { return lineItemFromJson(value); });
    auto vatBreakdown =
        requireList<VATBucket>(json, "vatBreakdown", [](const J& value) { return vatBucketFromJson(value); });
    InvoiceTotals totals = requireNested(json, "totals", [](const J& value) { return invoiceTotalsFromJson(value); });
    auto notes = optionalString(json, "notes");
    std::optional<PrecedingInvoiceReference> precedingInvoice;
    // A missing or null precedingInvoice leaves it absent; any other value must be a valid
    // reference object.
    if (hasValue(json, "precedingInvoice")) {
        precedingInvoice = requireNested(json, "precedingInvoice", [](const J& value) { return readReference(value); });
    }
    // attachments is required even when empty, matching the encoder, which always writes it.
    auto attachments =
        requireList<AttachmentRef>(json, "attachments", [](const J& value) { return readAttachment(value); });
    return InvoiceDocument{
        .typeCode = typeCode,
        .number = std::move(number),
        .currencyCode = std::move(currencyCode),
        .issueDate = issueDate,
        .deliveryPeriod = deliveryPeriod,
        .dueDate = dueDate,
        .paymentTermsText = std::move(paymentTermsText),
        .seller = std::move(seller),
        .buyer = std::move(buyer),
        .items = std::move(items),
        .vatBreakdown = std::move(vatBreakdown),
        .totals = totals,
        .notes = std::move(notes),
        .precedingInvoice = std::move(precedingInvoice),
        .attachments = std::move(attachments),
    };
}

} // namespace

// Each public reader forwards to the shared template, instantiated once for json and once for
// ordered_json.
InvoiceTypeCode invoiceTypeCodeFromJson(const nlohmann::json& json) { return readTypeCodeValue(json); }
InvoiceTypeCode invoiceTypeCodeFromJson(const nlohmann::ordered_json& json) { return readTypeCodeValue(json); }
AttachmentKind attachmentKindFromJson(const nlohmann::json& json) { return readKindValue(json); }
AttachmentKind attachmentKindFromJson(const nlohmann::ordered_json& json) { return readKindValue(json); }
DeliveryPeriod deliveryPeriodFromJson(const nlohmann::json& json) { return readPeriod(json); }
DeliveryPeriod deliveryPeriodFromJson(const nlohmann::ordered_json& json) { return readPeriod(json); }
PrecedingInvoiceReference precedingInvoiceReferenceFromJson(const nlohmann::json& json) { return readReference(json); }
PrecedingInvoiceReference precedingInvoiceReferenceFromJson(const nlohmann::ordered_json& json) {
    return readReference(json);
}
AttachmentRef attachmentRefFromJson(const nlohmann::json& json) { return readAttachment(json); }
AttachmentRef attachmentRefFromJson(const nlohmann::ordered_json& json) { return readAttachment(json); }
InvoiceDocument invoiceDocumentFromJson(const nlohmann::json& json) { return readDocument(json); }
InvoiceDocument invoiceDocumentFromJson(const nlohmann::ordered_json& json) { return readDocument(json); }

// Compact text of the ordered object, so keys appear in declared order.
std::string encodeJson(const DeliveryPeriod& period) { return core_detail::dumpCompact(toJson(period)); }
std::string encodeJson(const PrecedingInvoiceReference& reference) {
    return core_detail::dumpCompact(toJson(reference));
}
std::string encodeJson(const AttachmentRef& attachment) { return core_detail::dumpCompact(toJson(attachment)); }
std::string encodeJson(const InvoiceDocument& document) { return core_detail::dumpCompact(toJson(document)); }

// parseText yields nlohmann::json, so text decoding uses the json instantiation, and the key order
// of the text does not matter.
DeliveryPeriod decodeDeliveryPeriod(std::string_view text) { return readPeriod(core_detail::parseText(text)); }
PrecedingInvoiceReference decodePrecedingInvoiceReference(std::string_view text) {
    return readReference(core_detail::parseText(text));
}
AttachmentRef decodeAttachmentRef(std::string_view text) { return readAttachment(core_detail::parseText(text)); }
InvoiceDocument decodeInvoiceDocument(std::string_view text) { return readDocument(core_detail::parseText(text)); }

} // namespace ledra
