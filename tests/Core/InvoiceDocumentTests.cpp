/*
 * Checks the JSON form of invoice documents and their parts: that the two enums map only to their
 * exact codes and texts, that documents round-trip through text and through JSON values in a fixed
 * key order, and that optional fields may be null or missing while unknown keys are ignored. It
 * also checks that any broken required part fails the whole decode with an error naming where it
 * broke, and how times are written and read. The last test pins down equality and hashing. Every
 * test starts from the fixtures in CoreFixtures.h.
 */
#include "CoreFixtures.h"

#include "Core/InvoiceDocument.h"
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <unordered_set>

namespace ledra {
namespace {

using namespace std::chrono;
using testing::fullDocument;
using testing::minimalDocument;
using testing::sampleTime;

// ordered_json keeps keys in insertion order, so this returns them in the order toJson wrote them;
// a plain nlohmann::json would sort them.
std::vector<std::string> keysOf(const nlohmann::ordered_json& json) {
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

TEST(InvoiceTypeCode, NumbersOrderAndParsing) {
    EXPECT_EQ(allInvoiceTypeCodes.size(), 3u);
    // The list order is invoice, correctedInvoice, creditNote, so the codes are not ascending.
    const int64_t numbers[] = {380, 384, 381};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rawValue(allInvoiceTypeCodes[i]), numbers[i]);
        EXPECT_EQ(invoiceTypeCodeFromRawValue(numbers[i]), allInvoiceTypeCodes[i]);
        EXPECT_EQ(invoiceTypeCodeFromJson(nlohmann::json(numbers[i])), allInvoiceTypeCodes[i]);
        EXPECT_EQ(toJson(allInvoiceTypeCodes[i]), nlohmann::ordered_json(numbers[i]));
    }
    EXPECT_EQ(invoiceTypeCodeFromRawValue(380), InvoiceTypeCode::invoice);
    EXPECT_EQ(invoiceTypeCodeFromRawValue(381), InvoiceTypeCode::creditNote);
    EXPECT_EQ(invoiceTypeCodeFromRawValue(384), InvoiceTypeCode::correctedInvoice);
    // Neighbouring, zero and negative codes give nullopt from the raw-value parser and throw from
    // the JSON one.
    for (int64_t other : {0, 382, 383, 385, -380}) {
        EXPECT_EQ(invoiceTypeCodeFromRawValue(other), std::nullopt) << other;
        EXPECT_THROW(invoiceTypeCodeFromJson(nlohmann::json(other)), JsonDecodeError) << other;
    }
    // A float, an exponent form, a quoted string, null and the largest unsigned 64-bit value are
    // all refused, even where the number equals a valid code.
    for (const char* text : {"380.0", "3.8e2", "\"380\"", "null", "18446744073709551615"}) {
        EXPECT_THROW(invoiceTypeCodeFromJson(nlohmann::json::parse(text)), JsonDecodeError) << text;
    }
}

TEST(AttachmentKind, TextsAndExactParsing) {
    EXPECT_EQ(allAttachmentKinds[0], AttachmentKind::brenaRecap);
    EXPECT_EQ(allAttachmentKinds[1], AttachmentKind::document);
    EXPECT_EQ(rawValue(AttachmentKind::brenaRecap), "brenaRecap");
    EXPECT_EQ(attachmentKindFromRawValue("document"), AttachmentKind::document);
    // Matching is exact: case changes, leading spaces, empty text and shortened names all fail.
    for (const char* text : {"", "Document", "brenarecap", " document", "recap"}) {
        EXPECT_EQ(attachmentKindFromRawValue(text), std::nullopt) << text;
        EXPECT_THROW(attachmentKindFromJson(nlohmann::json(text)), JsonDecodeError) << text;
    }
}

TEST(InvoiceDocument, FullDocumentRoundTripsInDeclaredKeyOrder) {
    const InvoiceDocument document = fullDocument();
    const std::string text = encodeJson(document);
    // Three decode paths are compared with the original: text, a JSON value from toJson, and a
    // JSON value parsed from the text.
    EXPECT_EQ(decodeInvoiceDocument(text), document);
    EXPECT_EQ(invoiceDocumentFromJson(toJson(document)), document);
    EXPECT_EQ(invoiceDocumentFromJson(nlohmann::json::parse(text)), document);
    EXPECT_EQ(keysOf(toJson(document)),
              (std::vector<std::string>{"typeCode", "number", "currencyCode", "issueDate", "deliveryPeriod", "dueDate",
                                        "paymentTermsText", "seller", "buyer", "items", "vatBreakdown", "totals",
                                        "notes", "precedingInvoice", "attachments"}));
    auto json = toJson(document);
    EXPECT_EQ(json["typeCode"], 384);
    // Trailing zeros of the fraction are dropped, so 250 ms is written as .25, while the
    // whole-second reference date below has no fraction.
    EXPECT_EQ(json["issueDate"], "2025-01-31T23:30:00.25Z");
    EXPECT_EQ(json["items"][2]["unitPriceCents"], -1000);
    // The attachment whose fileURL is nullopt has no fileURL key at all.
    EXPECT_EQ(json["attachments"][1].dump(), R"({"kind":"document","displayName":"Angebot.pdf"})");
    EXPECT_EQ(json["precedingInvoice"].dump(), R"({"number":"RE-2025-001","issueDate":"2025-01-21T23:30:00Z"})");
}

TEST(InvoiceDocument, MinimalDocumentHasThirteenKeysAndAnEmptyAttachmentList) {
    const InvoiceDocument document = minimalDocument();
    auto json = toJson(document);
    // Fifteen keys minus the absent notes and precedingInvoice gives 13; empty lists are still
    // written as [].
    EXPECT_EQ(json.size(), 13u);
    EXPECT_FALSE(json.contains("notes"));
    EXPECT_FALSE(json.contains("precedingInvoice"));
    EXPECT_EQ(json["attachments"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["items"], nlohmann::ordered_json::array());
    EXPECT_EQ(decodeInvoiceDocument(encodeJson(document)), document);
}

// A null value and a missing key both decode to nullopt, and extra keys, at the top or inside a
// line item, are ignored.
TEST(InvoiceDocument, NullOrMissingOptionalsAndUnknownKeysDecode) {
    auto json = nlohmann::json::parse(encodeJson(fullDocument()));
    json["notes"] = nullptr;
    json.erase("precedingInvoice");
    json["futureField"] = {{"a", 1}};
    json["items"][0]["extra"] = false;
    InvoiceDocument decoded = invoiceDocumentFromJson(json);
    EXPECT_EQ(decoded.notes, std::nullopt);
    EXPECT_EQ(decoded.precedingInvoice, std::nullopt);
    EXPECT_EQ(decoded.items, fullDocument().items);

    json["precedingInvoice"] = nullptr;
    EXPECT_EQ(invoiceDocumentFromJson(json).precedingInvoice, std::nullopt);
}

// name labels the case in the failure output through SCOPED_TRACE; apply breaks one part of a copy
// of the document.
struct Mutation {
    const char* name;
    std::function<void(nlohmann::json&)> apply;
};

TEST(InvoiceDocument, AnyBrokenPartFailsTheWholeDocument) {
    const nlohmann::json base = nlohmann::json::parse(encodeJson(fullDocument()));
    std::vector<Mutation> mutations;
    // Each required key is tried both removed and set to null, giving 26 cases; notes and
    // precedingInvoice are optional, so only wrong types for them appear below.
    for (const char* key : {"typeCode", "number", "currencyCode", "issueDate", "deliveryPeriod", "dueDate",
                            "paymentTermsText", "seller", "buyer", "items", "vatBreakdown", "totals", "attachments"}) {
        mutations.push_back({key, [key](nlohmann::json& j) { j.erase(key); }});
        mutations.push_back({key, [key](nlohmann::json& j) { j[key] = nullptr; }});
    }
    // The 19 further cases break a value inside the document: an unknown code, a wrong type, a
    // missing nested field or a fractional cent amount.
    const Mutation more[] = {
        {"typeCode 383", [](auto& j) { j["typeCode"] = 383; }},
        {"typeCode text", [](auto& j) { j["typeCode"] = "380"; }},
        {"number not text", [](auto& j) { j["number"] = 1; }},
        {"issueDate not a date", [](auto& j) { j["issueDate"] = "31.01.2025"; }},
        {"issueDate as number", [](auto& j) { j["issueDate"] = 759973800; }},
        {"period without end", [](auto& j) { j["deliveryPeriod"].erase("end"); }},
        {"seller without flag", [](auto& j) { j["seller"].erase("isKleinunternehmer"); }},
        {"buyer address null", [](auto& j) { j["buyer"]["address"] = nullptr; }},
        {"line without netCents", [](auto& j) { j["items"][1].erase("netCents"); }},
        {"line with unknown unit", [](auto& j) { j["items"][0]["unit"] = "Hours"; }},
        {"items not an array", [](auto& j) { j["items"] = nlohmann::json::object(); }},
        {"bucket with unknown treatment", [](auto& j) { j["vatBreakdown"][0]["taxTreatment"] = "standard"; }},
        {"totals with fraction", [](auto& j) { j["totals"]["grossCents"] = 239.83; }},
        {"notes not text", [](auto& j) { j["notes"] = 5; }},
        {"reference without date", [](auto& j) { j["precedingInvoice"].erase("issueDate"); }},
        {"reference not an object", [](auto& j) { j["precedingInvoice"] = "RE-2025-001"; }},
        {"attachment with unknown kind", [](auto& j) { j["attachments"][0]["kind"] = "recap"; }},
        {"attachment without name", [](auto& j) { j["attachments"][0].erase("displayName"); }},
        {"attachment URL not text", [](auto& j) { j["attachments"][0]["fileURL"] = 1; }},
    };
    mutations.insert(mutations.end(), std::begin(more), std::end(more));
    for (const auto& m : mutations) {
        // Each case starts from a fresh copy of base, so one mutation never hides or adds to
        // another.
        nlohmann::json j = base;
        m.apply(j);
        SCOPED_TRACE(m.name);
        EXPECT_THROW(invoiceDocumentFromJson(j), JsonDecodeError);
    }
    // The text path also fails for a top-level array, empty input and a document missing its
    // opening brace.
    EXPECT_THROW(decodeInvoiceDocument("[]"), JsonDecodeError);
    EXPECT_THROW(decodeInvoiceDocument(""), JsonDecodeError);
    EXPECT_THROW(decodeInvoiceDocument(encodeJson(fullDocument()).substr(1)), JsonDecodeError);
}

TEST(InvoiceDocument, DecodeErrorNamesTheBrokenValue) {
    auto json = nlohmann::json::parse(encodeJson(fullDocument()));
    json["items"][1].erase("netCents");
    try {
        invoiceDocumentFromJson(json);
        FAIL() << "decoding should fail";
    } catch (const JsonDecodeError& error) {
        std::string what = error.what();
        // The message must give the path to the broken value, with the array index and the key.
        EXPECT_NE(what.find("items[1]"), std::string::npos) << what;
        EXPECT_NE(what.find("netCents"), std::string::npos) << what;
    }
}

TEST(DocumentTimes, EncodeExactlyAndDecodeOffsets) {
    struct Case {
        TimePoint time;
        const char* text;
    };
    const TimePoint epoch{};
    // Times are written in UTC with only as many fraction digits as needed, down to nanoseconds;
    // half a second before the epoch is written as 59.5 seconds of the previous minute, so seconds
    // are split off rounding down, not toward zero.
    const Case cases[] = {
        {sampleTime(), "2025-01-31T23:30:00Z"},
        {sampleTime(milliseconds(250)), "2025-01-31T23:30:00.25Z"},
        {sampleTime(nanoseconds(1)), "2025-01-31T23:30:00.000000001Z"},
        {epoch - milliseconds(500), "1969-12-31T23:59:59.5Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PrecedingInvoiceReference reference{.number = "RE-1", .issueDate = c.time};
        EXPECT_EQ(toJson(reference)["issueDate"], c.text);
        EXPECT_EQ(decodePrecedingInvoiceReference(encodeJson(reference)), reference);
    }
    // An offset is applied when reading: midnight thirty at +01:00 is the same instant as the
    // sample time, with or without a fraction.
    EXPECT_EQ(decodePrecedingInvoiceReference(R"({"number":"RE-1","issueDate":"2025-02-01T00:30:00+01:00"})").issueDate,
              sampleTime());
    EXPECT_EQ(
        decodePrecedingInvoiceReference(R"({"number":"RE-1","issueDate":"2025-02-01T00:30:00.25+01:00"})").issueDate,
        sampleTime(milliseconds(250)));
    // Refused forms: an empty fraction, a date alone, a missing zone, and a fraction in the year,
    // after the zone or in the minutes.
    for (const char* bad : {"2025-01-31T23:30:00.Z", "2025-01-31", "", "2025-01-31T23:30:00.5",
                            "2025.5-01-31T23:30:00Z", "2025-01-31T23:30:00Z.5", "2025-01-31T23:30.5:00Z"}) {
        std::string text = std::string(R"({"number":"RE-1","issueDate":")") + bad + "\"}";
        EXPECT_THROW(decodePrecedingInvoiceReference(text), JsonDecodeError) << bad;
    }
}

TEST(InvoiceDocument, EqualityIsOrderSensitiveAndContentIsNotChecked) {
    const InvoiceDocument a = fullDocument();
    EXPECT_EQ(a, fullDocument());
    // Items in reverse order make a different document, so equality compares lists element by
    // element.
    std::vector<LineItem> reversed(a.items.rbegin(), a.items.rend());
    InvoiceDocument b{
        .typeCode = a.typeCode,
        .number = a.number,
        .currencyCode = a.currencyCode,
        .issueDate = a.issueDate,
        .deliveryPeriod = a.deliveryPeriod,
        .dueDate = a.dueDate,
        .paymentTermsText = a.paymentTermsText,
        .seller = a.seller,
        .buyer = a.buyer,
        .items = reversed,
        .vatBreakdown = a.vatBreakdown,
        .totals = a.totals,
        .notes = a.notes,
        .precedingInvoice = a.precedingInvoice,
        .attachments = a.attachments,
    };
    EXPECT_NE(a, b);
    InvoiceDocument noNotes{
        .typeCode = a.typeCode,
        .number = a.number,
        .currencyCode = a.currencyCode,
        .issueDate = a.issueDate,
        .deliveryPeriod = a.deliveryPeriod,
        .dueDate = a.dueDate,
        .paymentTermsText = a.paymentTermsText,
        .seller = a.seller,
        .buyer = a.buyer,
        .items = a.items,
        .vatBreakdown = a.vatBreakdown,
        .totals = a.totals,
        .notes = std::nullopt,
        .precedingInvoice = a.precedingInvoice,
        .attachments = a.attachments,
    };
    EXPECT_NE(a, noNotes);

    // A period that ends before it starts is kept as given.
    DeliveryPeriod backwards{.start = sampleTime(), .end = sampleTime(-hours(48))};
    EXPECT_EQ(decodeDeliveryPeriod(encodeJson(backwards)), backwards);
    EXPECT_LT(backwards.end, backwards.start);

    // The hash and equality tell nullopt from an empty fileURL and one kind from another; only the
    // exact duplicate is dropped, leaving 3.
    std::unordered_set<AttachmentRef> attachments = {
        AttachmentRef{.kind = AttachmentKind::document, .displayName = "A", .fileURL = std::nullopt},
        AttachmentRef{.kind = AttachmentKind::document, .displayName = "A", .fileURL = ""},
        AttachmentRef{.kind = AttachmentKind::brenaRecap, .displayName = "A", .fileURL = std::nullopt},
        AttachmentRef{.kind = AttachmentKind::document, .displayName = "A", .fileURL = std::nullopt}};
    EXPECT_EQ(attachments.size(), 3u);
    // The repeated backwards period collapses into one entry, leaving 2.
    std::unordered_set<DeliveryPeriod> periods = {backwards, DeliveryPeriod{.start = sampleTime(), .end = sampleTime()},
                                                  backwards};
    EXPECT_EQ(periods.size(), 2u);
}

} // namespace
} // namespace ledra
