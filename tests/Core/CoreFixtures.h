/*
 * Supplies fixed sample values for the Core tests: a base time, addresses, sellers, buyers and two
 * invoice documents, one with every optional field filled and one with as little as possible. It
 * also adds gtest printers so that failed comparisons show records as JSON. Each factory builds a
 * fresh value from sampleTime and the smaller factories, so a test may change its copy and still
 * compare it with another call's result.
 */
#pragma once

// Sample values shared by the Core tests.

#include "Core/Core.h"
#include "Platform/Time.h"

#include <chrono>
#include <ostream>
#include <string>

namespace ledra {

// Readable failure output: records print as their JSON text.
inline void PrintTo(const Money& v, std::ostream* os) { *os << encodeJson(v); }
// gtest finds PrintTo by argument-dependent lookup, so these overloads, like the Money one above,
// must stay in the records' own namespace ledra and not in ledra::testing.
inline void PrintTo(const PostalAddress& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const Seller& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const Buyer& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const LineItem& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const VATBucket& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const InvoiceTotals& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const DeliveryPeriod& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const PrecedingInvoiceReference& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const AttachmentRef& v, std::ostream* os) { *os << encodeJson(v); }
inline void PrintTo(const InvoiceDocument& v, std::ostream* os) { *os << encodeJson(v); }

} // namespace ledra

namespace ledra::testing {

// 2025-01-31 23:30:00 UTC plus the given extra.
inline TimePoint sampleTime(std::chrono::nanoseconds extra = std::chrono::nanoseconds(0)) {
    using namespace std::chrono;
    // The day, the 23 h 30 min and extra are summed first and then converted with duration_cast,
    // which cuts off toward zero any part finer than TimePoint's tick; a negative extra moves the
    // time backwards, as the fixtures do for earlier dates.
    return TimePoint(duration_cast<TimePoint::duration>(sys_days(year(2025) / January / 31).time_since_epoch()
                                                        + hours(23) + minutes(30) + extra));
}

// Two address lines let tests see that the list keeps its order, and the escaped letter puts a
// non-ASCII character through encoding and decoding.
inline PostalAddress sampleAddress() {
    return PostalAddress{
        .lines = {"Hauptstra\u00DFe 1", "Hinterhaus"},
        .postalCode = "10115",
        .city = "Berlin",
        .countryCode = "DE",
    };
}

// Every optional field is set, so the whole seller record appears in the encoded JSON.
inline Seller fullSeller() {
    return Seller{
        .name = "Erika M\u00FCller IT",
        .address = sampleAddress(),
        .taxNumber = "12/345/67890",
        .vatId = "DE123456789",
        .contactEmail = "erika@example.de",
        .contactPhone = "+49 30 123456",
        .iban = "DE89370400440532013000",
        .bic = "COBADEFFXXX",
        .bankName = "Commerzbank",
        .isKleinunternehmer = false,
    };
}

// Empty lines, postal code and city and nullopt in every optional field give the smallest seller;
// isKleinunternehmer is true here and false in fullSeller, so both values of the flag are
// exercised.
inline Seller minimalSeller() {
    return Seller{
        .name = "Erika",
        .address = PostalAddress{.lines = {}, .postalCode = "", .city = "", .countryCode = "DE"},
        .taxNumber = std::nullopt,
        .vatId = std::nullopt,
        .contactEmail = "e@x.de",
        .contactPhone = std::nullopt,
        .iban = "DE89",
        .bic = std::nullopt,
        .bankName = std::nullopt,
        .isKleinunternehmer = true,
    };
}

inline Buyer fullBuyer() {
    return Buyer{
        .name = "Kunde GmbH",
        .address =
            PostalAddress{.lines = {"Ring 5"}, .postalCode = "80331", .city = "M\u00FCnchen", .countryCode = "DE"},
        .vatId = "DE987654321",
        .buyerReference = "04011000-12345-67",
        .email = "rechnung@kunde.de",
    };
}

// A foreign country code and a four-digit postal code, with every optional field left empty.
inline Buyer minimalBuyer() {
    return Buyer{
        .name = "Kunde",
        .address = PostalAddress{.lines = {}, .postalCode = "1010", .city = "Wien", .countryCode = "AT"},
        .vatId = std::nullopt,
        .buyerReference = std::nullopt,
        .email = std::nullopt,
    };
}

inline InvoiceDocument fullDocument() {
    using namespace std::chrono;
    // Net amounts follow quantityMinutes / 60 × unitPriceCents for hours and pieces alike: 90 / 60
    // × 9500 = 14250, 180 / 60 × 2500 = 7500 and 60 / 60 × −1000 = −1000; the negative line
    // carries a credit through encoding.
    std::vector<LineItem> items = {
        LineItem{
            .position = 1,
            .title = "Beratung",
            .description = "Architektur-Review",
            .quantityMinutes = 90,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 9500,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 14250,
        },
        LineItem{
            .position = 2,
            .title = std::nullopt,
            .description = "Lizenz",
            .quantityMinutes = 180,
            .unit = QuantityUnit::piece,
            .unitPriceCents = 2500,
            .taxTreatment = TaxTreatment::reduced7,
            .netCents = 7500,
        },
        LineItem{
            .position = 3,
            .title = std::nullopt,
            .description = "Gutschrift",
            .quantityMinutes = 60,
            .unit = QuantityUnit::piece,
            .unitPriceCents = -1000,
            .taxTreatment = TaxTreatment::zero,
            .netCents = -1000,
        },
    };
    // Tax per bucket: 14250 × 19 % = 2707.5, held as 2708, and 7500 × 7 % = 525; the zero bucket
    // keeps its negative base.
    std::vector<VATBucket> buckets = {
        VATBucket{.taxTreatment = TaxTreatment::standard19, .baseCents = 14250, .taxCents = 2708},
        VATBucket{.taxTreatment = TaxTreatment::reduced7, .baseCents = 7500, .taxCents = 525},
        VATBucket{.taxTreatment = TaxTreatment::zero, .baseCents = -1000, .taxCents = 0},
    };
    // Totals are sums of the lines and buckets: net 20750, tax 2708 + 525 = 3233, gross 20750 +
    // 3233 = 23983. The 250 ms on the issue time exercises fractional seconds, and the second
    // attachment has no fileURL, so that key is left out when encoded.
    return InvoiceDocument{
        .typeCode = InvoiceTypeCode::correctedInvoice,
        .number = "RE-2025-002",
        .currencyCode = "EUR",
        .issueDate = sampleTime(milliseconds(250)),
        .deliveryPeriod = DeliveryPeriod{.start = sampleTime(-hours(24 * 30)), .end = sampleTime()},
        .dueDate = sampleTime(hours(24 * 14)),
        .paymentTermsText = "Zahlbar innerhalb von 14 Tagen ohne Abzug.",
        .seller = fullSeller(),
        .buyer = fullBuyer(),
        .items = items,
        .vatBreakdown = buckets,
        .totals = InvoiceTotals{.netCents = 20750, .taxCents = 3233, .grossCents = 23983},
        .notes = "Vielen Dank f\u00FCr Ihren Auftrag.",
        .precedingInvoice =
            PrecedingInvoiceReference{.number = "RE-2025-001", .issueDate = sampleTime(-hours(24 * 10))},
        .attachments = {AttachmentRef{
                            .kind = AttachmentKind::brenaRecap,
                            .displayName = "Kick-off",
                            .fileURL = "brena://meeting?uuid=abc",
                        },
                        AttachmentRef{
                            .kind = AttachmentKind::document, .displayName = "Angebot.pdf", .fileURL = std::nullopt}},
    };
}

// Only required fields carry values, with empty lists and strings; notes and precedingInvoice are
// nullopt, so the encoded object has two keys fewer than the full document.
inline InvoiceDocument minimalDocument() {
    return InvoiceDocument{
        .typeCode = InvoiceTypeCode::invoice,
        .number = "Entwurf",
        .currencyCode = "EUR",
        .issueDate = sampleTime(),
        .deliveryPeriod = DeliveryPeriod{.start = sampleTime(), .end = sampleTime()},
        .dueDate = sampleTime(),
        .paymentTermsText = "",
        .seller = minimalSeller(),
        .buyer = minimalBuyer(),
        .items = {},
        .vatBreakdown = {},
        .totals = InvoiceTotals{.netCents = 0, .taxCents = 0, .grossCents = 0},
        .notes = std::nullopt,
        .precedingInvoice = std::nullopt,
        .attachments = {},
    };
}

} // namespace ledra::testing
