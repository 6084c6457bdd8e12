#pragma once

// The template context of an invoice: the document's German display texts under
// the keys invoice, seller, buyer, items, totals, payment and flags, as every
// invoice template reads them. Optional fields of the document are absent keys,
// never empty texts, so templates can test them with {{#if}}. An address's lines end
// with its country's German name when it lies abroad: the seller's outside Germany,
// the buyer's outside the seller's country.

#include "Core/InvoiceDocument.h"
#include "Templating/TemplateValue.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ledra {

class InvoiceContextBuilder {
public:
    InvoiceContextBuilder() = delete;

    // The context object; dates as dd.MM.yyyy in the user's time zone, amounts as
    // German money texts ("4.680,00 €"), quantities as German numbers. Never fails.
    static TemplateValue build(const InvoiceDocument& document);

    // A fixed invoice of "Halmbrook GmbH" to "Acme Corp GmbH" with three hourly lines
    // at 19 %, dated 11.06.2026 in the user's time zone; the same on every call.
    static InvoiceDocument sampleDocument();

    // "36", "1,5", "-1,67" (hours) or the whole pieces, truncated.
    static std::string quantityText(int64_t quantityMinutes, QuantityUnit unit);
    // Spaces removed, then a space after every fourth character: "DE89 3704 0044 0532 0130 00".
    static std::string groupedIBAN(std::string_view iban);
};

} // namespace ledra
