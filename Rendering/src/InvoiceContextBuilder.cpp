/*
 * Turns an InvoiceDocument into the nested TemplateValue tree that the page reads: invoice,
 * seller, buyer, items, totals, payment and flags. Every date, amount, quantity and IBAN is
 * already formatted as German text. Optional values are left out of an object rather than set
 * empty, so the template can test whether a key is present. sampleDocument supplies a fixed
 * document in the same shape whose sums add up.
 */
#include "Rendering/InvoiceContextBuilder.h"

#include "Core/Money.h"
#include "Core/TaxTreatment.h"
#include "Platform/Calendar.h"
#include "Platform/Format.h"
#include "Platform/Text.h"
#include "Rendering/RenderingTexts.h"

#include <cstdlib>

namespace ledra {

namespace texts = renderingtexts;

namespace {

using Object = TemplateValue::Object;
using Array = TemplateValue::Array;

// The page prints its dates as days in Berlin, the zone that numbers the invoice and
// dates its e-invoice, whatever zone the machine runs in.
std::string dateText(TimePoint time) { return formatDateDE(time, Calendar::berlin()); }

// Formats through Money in German style; the currency code goes into Money with the cents.
std::string moneyText(int64_t cents, const std::string& currencyCode) {
    return Money{.cents = cents, .currencyCode = currencyCode}.formattedDE();
}

// An absent value adds no key. emplace leaves any key already present unchanged.
void setOptional(Object& object, const std::string& key, const std::optional<std::string>& value) {
    if (value) {
        object.emplace(key, *value);
    }
}

// The seller's country needs no naming on a German invoice.
constexpr std::string_view homeCountryCode = "DE";

// The address as printed; its country in German as the last line when it lies in
// another country than `printedFrom` (the country the letter goes out from).
TemplateValue addressLines(const PostalAddress& address, std::string_view printedFrom) {
    // Example: for a seller in DE, a buyer address in AT ends with the German name of Austria. An
    // empty country code never adds a line.
    Array lines;
    for (const auto& line : address.lines) {
        lines.emplace_back(line);
    }
    lines.emplace_back(address.postalCode + " " + address.city);
    if (!address.countryCode.empty() && address.countryCode != printedFrom) {
        lines.emplace_back(countryNameDE(address.countryCode));
    }
    return TemplateValue(std::move(lines));
}

// A code value outside the switch falls back to the plain invoice label.
std::string typeLabel(InvoiceTypeCode code) {
    switch (code) {
    case InvoiceTypeCode::invoice: return std::string(texts::typeLabelInvoice);
    case InvoiceTypeCode::correctedInvoice: return std::string(texts::typeLabelCorrected);
    case InvoiceTypeCode::creditNote: return std::string(texts::typeLabelCreditNote);
    }
    return std::string(texts::typeLabelInvoice);
}

// True when any bucket has any of the listed treatments; an empty breakdown gives false.
bool hasTreatment(const InvoiceDocument& document, std::initializer_list<TaxTreatment> treatments) {
    for (const auto& bucket : document.vatBreakdown) {
        for (TaxTreatment treatment : treatments) {
            if (bucket.taxTreatment == treatment) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::string InvoiceContextBuilder::quantityText(int64_t minutes, QuantityUnit unit) {
    // Pieces are stored as minutes, sixty per piece, so 120 prints as "2"; whole hours print
    // without a comma.
    if (unit == QuantityUnit::piece || minutes % 60 == 0) {
        return std::to_string(minutes / 60);
    }
    // Hundredths of an hour, half away from zero (minutes / 60 never ends in exactly 5
    // thousandths, so there are no ties to settle).
    const uint64_t magnitude = minutes < 0 ? 0 - static_cast<uint64_t>(minutes) : static_cast<uint64_t>(minutes);
    // Adding 30 before dividing by 60 rounds the leftover minutes to the nearest hundredth.
    // Example: 90 minutes gives 100 + (3000 + 30) / 60 = 150, printed "1,5"; 20 minutes gives 2030
    // / 60 = 33, printed "0,33".
    const uint64_t hundredths = magnitude / 60 * 100 + (magnitude % 60 * 100 + 30) / 60;
    std::string text = minutes < 0 ? "-" : "";
    text += std::to_string(hundredths / 100);
    const uint64_t fraction = hundredths % 100;
    // A zero second digit is dropped, so 150 hundredths prints as "1,5" and not "1,50".
    if (fraction != 0) {
        text += ',';
        text += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0) {
            text += static_cast<char>('0' + fraction % 10);
        }
    }
    return text;
}

// Removes only U+0020 spaces and regroups in fours by code point, with no trailing space. Example:
// "DE89370400440532013000" becomes "DE89 3704 0044 0532 0130 00".
std::string InvoiceContextBuilder::groupedIBAN(std::string_view iban) {
    std::u32string compact;
    for (char32_t scalar : decodeUTF8(iban)) {
        if (scalar != U' ') {
            compact += scalar;
        }
    }
    std::string grouped;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        appendUTF8(grouped, compact[i]);
        if (i % 4 == 3 && i + 1 < compact.size()) {
            grouped += ' ';
        }
    }
    return grouped;
}

TemplateValue InvoiceContextBuilder::build(const InvoiceDocument& document) {
    const std::string& currency = document.currencyCode;
    const Seller& seller = document.seller;
    const Buyer& buyer = document.buyer;

    // isStorno is true for any type other than a plain invoice, so both corrected invoices and
    // credit notes set it.
    Object invoice{
        {"number", document.number},
        {"typeLabel", typeLabel(document.typeCode)},
        {"issueDate", dateText(document.issueDate)},
        {"deliveryPeriod", dateText(document.deliveryPeriod.start) + std::string(texts::periodSeparator)
                               + dateText(document.deliveryPeriod.end)},
        {"dueDate", dateText(document.dueDate)},
        {"isStorno", document.typeCode != InvoiceTypeCode::invoice},
    };
    if (document.precedingInvoice) {
        invoice.emplace("precedingNumber", document.precedingInvoice->number);
    }

    // Grouped once and used for both the seller block and the payment block.
    const std::string iban = groupedIBAN(seller.iban);
    Object sellerObject{
        {"name", seller.name}, {"addressLines", addressLines(seller.address, homeCountryCode)},    {"contactEmail", seller.contactEmail},
        {"iban", iban},        {"isKleinunternehmer", seller.isKleinunternehmer},
    };
    setOptional(sellerObject, "taxNumber", seller.taxNumber);
    setOptional(sellerObject, "vatId", seller.vatId);
    setOptional(sellerObject, "contactPhone", seller.contactPhone);
    setOptional(sellerObject, "bic", seller.bic);
    setOptional(sellerObject, "bankName", seller.bankName);

    // The buyer's country is named when it differs from the seller's country; if the seller has no
    // country, DE is used.
    Object buyerObject{
        {"name", buyer.name},
        {"addressLines", addressLines(buyer.address, seller.address.countryCode.empty() ? homeCountryCode
                                                                                       : seller.address.countryCode)},
    };
    setOptional(buyerObject, "vatId", buyer.vatId);

    Array items;
    for (const auto& item : document.items) {
        items.emplace_back(Object{
            {"position", std::to_string(item.position)},
            {"title", item.title.value_or("")},
            {"description", item.description},
            {"quantity", quantityText(item.quantityMinutes, item.unit)},
            {"unitLabel",
             std::string(item.unit == QuantityUnit::piece ? texts::unitLabelPiece : texts::unitLabelHours)},
            {"unitPrice", moneyText(item.unitPriceCents, currency)},
            {"net", moneyText(item.netCents, currency)},
        });
    }

    Array breakdown;
    Array taxNotes;
    for (const auto& bucket : document.vatBreakdown) {
        const TaxTreatment treatment = bucket.taxTreatment;
        // Only 19 % and 7 % buckets with a non-zero base get a row. The label comes from basis
        // points, for example 1900 / 100 gives "19 %". Every bucket, shown or not, can add a legal
        // note.
        if ((treatment == TaxTreatment::standard19 || treatment == TaxTreatment::reduced7) && bucket.baseCents != 0) {
            breakdown.emplace_back(Object{
                {"rateLabel", std::to_string(rateBasisPoints(treatment) / 100) + " %"},
                {"base", moneyText(bucket.baseCents, currency)},
                {"tax", moneyText(bucket.taxCents, currency)},
            });
        }
        if (auto note = legalNote(treatment)) {
            taxNotes.emplace_back(*note);
        }
    }
    Object totals{
        {"net", moneyText(document.totals.netCents, currency)},
        {"vatBreakdown", TemplateValue(std::move(breakdown))},
        {"taxNoteLines", TemplateValue(std::move(taxNotes))},
        {"gross", moneyText(document.totals.grossCents, currency)},
    };

    Object payment{
        {"termsText", document.paymentTermsText},
        {"dueDate", dateText(document.dueDate)},
        {"iban", iban},
        {"reference", document.number},
    };
    setOptional(payment, "bic", seller.bic);
    setOptional(payment, "bankName", seller.bankName);

    // These flags are computed from the tax buckets and not from the line items.
    Object flags{
        {"hasVat", hasTreatment(document, {TaxTreatment::standard19, TaxTreatment::reduced7})},
        {"isKleinunternehmer", seller.isKleinunternehmer},
        {"hasReverseCharge", hasTreatment(document, {TaxTreatment::reverseCharge13b})},
    };

    return TemplateValue(Object{
        {"invoice", TemplateValue(std::move(invoice))},
        {"seller", TemplateValue(std::move(sellerObject))},
        {"buyer", TemplateValue(std::move(buyerObject))},
        {"items", TemplateValue(std::move(items))},
        {"totals", TemplateValue(std::move(totals))},
        {"payment", TemplateValue(std::move(payment))},
        {"flags", TemplateValue(std::move(flags))},
    });
}

} // namespace ledra

namespace ledra {

InvoiceDocument InvoiceContextBuilder::sampleDocument() {
    const Calendar calendar = Calendar::berlin();
    // Every sample line has the unit hours, the treatment standard19 and no title.
    auto hours = [](int64_t position, std::string description, int64_t minutes, int64_t unitPriceCents,
                    int64_t netCents) {
        return LineItem{.position = position,
                        .title = std::nullopt,
                        .description = std::move(description),
                        .quantityMinutes = minutes,
                        .unit = QuantityUnit::hours,
                        .unitPriceCents = unitPriceCents,
                        .taxTreatment = TaxTreatment::standard19,
                        .netCents = netCents};
    };
    return InvoiceDocument{
        .typeCode = InvoiceTypeCode::invoice,
        .number = "2026-001",
        .currencyCode = "EUR",
        .issueDate = calendar.date(2026, 6, 11),
        .deliveryPeriod = {.start = calendar.date(2026, 5, 1), .end = calendar.date(2026, 5, 31)},
        .dueDate = calendar.date(2026, 7, 11),
        .paymentTermsText = "Zahlbar innerhalb von 30 Tagen ohne Abzug.",
        .seller =
            {.name = "Halmbrook GmbH",
             .address = {.lines = {"Invalidenstraße 42"}, .postalCode = "10115", .city = "Berlin", .countryCode = "DE"},
             .taxNumber = "30/123/45678",
             .vatId = "DE123456789",
             .contactEmail = "rechnungen@halmbrook.de",
             .contactPhone = "+49 30 12345678",
             .iban = "DE89370400440532013000",
             .bic = "COBADEFFXXX",
             .bankName = "Commerzbank",
             .isKleinunternehmer = false},
        .buyer =
            {.name = "Acme Corp GmbH",
             .address = {.lines = {"Leopoldstraße 7"}, .postalCode = "80331", .city = "München", .countryCode = "DE"},
             .vatId = "DE987654321",
             .buyerReference = std::nullopt,
             .email = std::nullopt},
        .items = {hours(1, "Softwareentwicklung iOS/macOS", 2160, 10000, 360000),
                  hours(2, "Technische Beratung", 720, 9000, 108000),
                  hours(3, "Meeting: Sprint-Review (brena-Recap)", 60, 0, 0)},
        .vatBreakdown = {{.taxTreatment = TaxTreatment::standard19, .baseCents = 468000, .taxCents = 88920}},
        .totals = {.netCents = 468000, .taxCents = 88920, .grossCents = 556920},
        .notes = std::nullopt,
        .precedingInvoice = std::nullopt,
        .attachments = {},
    };
}

} // namespace ledra
