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
inline TimePoint sampleTime(std::chrono::nanoseconds extra = std::chrono::nanoseconds(0))
{
    using namespace std::chrono;
    return TimePoint(duration_cast<TimePoint::duration>(sys_days(year(2025) / January / 31).time_since_epoch()
                                                        + hours(23) + minutes(30) + extra));
}

inline PostalAddress sampleAddress()
{
    return PostalAddress({"Hauptstra\u00DFe 1", "Hinterhaus"}, "10115", "Berlin", "DE");
}

inline Seller fullSeller()
{
    return Seller("Erika M\u00FCller IT", sampleAddress(), "12/345/67890", "DE123456789", "erika@example.de",
                  "+49 30 123456", "DE89370400440532013000", "COBADEFFXXX", "Commerzbank", false);
}

inline Seller minimalSeller()
{
    return Seller("Erika", PostalAddress({}, "", "", "DE"), std::nullopt, std::nullopt, "e@x.de", std::nullopt,
                  "DE89", std::nullopt, std::nullopt, true);
}

inline Buyer fullBuyer()
{
    return Buyer("Kunde GmbH", PostalAddress({"Ring 5"}, "80331", "M\u00FCnchen", "DE"), "DE987654321",
                 "04011000-12345-67", "rechnung@kunde.de");
}

inline Buyer minimalBuyer()
{
    return Buyer("Kunde", PostalAddress({}, "1010", "Wien", "AT"), std::nullopt, std::nullopt, std::nullopt);
}

inline InvoiceDocument fullDocument()
{
    using namespace std::chrono;
    std::vector<LineItem> items = {
        LineItem(1, "Beratung", "Architektur-Review", 90, QuantityUnit::hours, 9500, TaxTreatment::standard19,
                 14250),
        LineItem(2, std::nullopt, "Lizenz", 180, QuantityUnit::piece, 2500, TaxTreatment::reduced7, 7500),
        LineItem(3, std::nullopt, "Gutschrift", 60, QuantityUnit::piece, -1000, TaxTreatment::zero, -1000),
    };
    std::vector<VATBucket> buckets = {
        VATBucket(TaxTreatment::standard19, 14250, 2708),
        VATBucket(TaxTreatment::reduced7, 7500, 525),
        VATBucket(TaxTreatment::zero, -1000, 0),
    };
    return InvoiceDocument(
        InvoiceTypeCode::correctedInvoice, "RE-2025-002", "EUR", sampleTime(milliseconds(250)),
        DeliveryPeriod(sampleTime(-hours(24 * 30)), sampleTime()), sampleTime(hours(24 * 14)),
        "Zahlbar innerhalb von 14 Tagen ohne Abzug.", fullSeller(), fullBuyer(), items, buckets,
        InvoiceTotals(20750, 3233, 23983), "Vielen Dank f\u00FCr Ihren Auftrag.",
        PrecedingInvoiceReference("RE-2025-001", sampleTime(-hours(24 * 10))),
        {AttachmentRef(AttachmentKind::brenaRecap, "Kick-off", "brena://meeting?uuid=abc"),
         AttachmentRef(AttachmentKind::document, "Angebot.pdf", std::nullopt)});
}

inline InvoiceDocument minimalDocument()
{
    return InvoiceDocument(InvoiceTypeCode::invoice, "Entwurf", "EUR", sampleTime(),
                           DeliveryPeriod(sampleTime(), sampleTime()), sampleTime(), "", minimalSeller(),
                           minimalBuyer(), {}, {}, InvoiceTotals(0, 0, 0), std::nullopt, std::nullopt, {});
}

} // namespace ledra::testing
