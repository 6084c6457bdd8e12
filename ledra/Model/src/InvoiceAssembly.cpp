/*
 * Turns a stored invoice and its line rows into an InvoiceDocument for rendering and e-invoice
 * output. Seller and buyer come from the snapshots stored on the invoice when they decode.
 * Otherwise they come from the current seller profile, or from the organisation list plus the
 * billing rule. Line rows become LineInput values with defaults filled in, and TotalsCalculator
 * derives items, VAT breakdown and totals from them. A cancellation also gets a reference to the
 * invoice it cancels, and missing dates and payment terms get defaults. previewDocument picks what
 * to preview from drafts, finished invoices or a built-in sample.
 */
#include "LedraModel/InvoiceAssembly.h"

#include "Invoicing/TotalsCalculator.h"
#include "LedraSarvo/InvoiceFinalizer.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "SarvoGraph/URN.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SettingsStore.h"

#include <exception>
#include <optional>

namespace ledra::app {

namespace {

// Placeholder address: no lines, an empty postal code and city, and country DE.
PostalAddress emptyGermanAddress() {
    return PostalAddress{.lines = {}, .postalCode = "", .city = "", .countryCode = "DE"};
}

// Every field starts from a placeholder (en dash name, empty email and IBAN, no tax ids), so a
// missing profile or missing fields still give a complete seller.
Seller sellerFromProfile(const std::optional<SellerProfileRecord>& profile) {
    Seller seller{.name = "\u2013",
                  .address = emptyGermanAddress(),
                  .taxNumber = std::nullopt,
                  .vatId = std::nullopt,
                  .contactEmail = "",
                  .contactPhone = std::nullopt,
                  .iban = "",
                  .bic = std::nullopt,
                  .bankName = std::nullopt,
                  .isKleinunternehmer = false};
    if (!profile) {
        return seller;
    }
    seller.name = profile->name.value_or("\u2013");
    // An address that fails to decode falls back to the placeholder rather than failing the whole
    // seller.
    if (profile->addressJSON) {
        try {
            seller.address = decodePostalAddress(*profile->addressJSON);
        } catch (const std::exception&) {
            seller.address = emptyGermanAddress();
        }
    }
    seller.taxNumber = profile->taxNumber;
    seller.vatId = profile->vatId;
    seller.contactEmail = profile->contactEmail.value_or("");
    seller.contactPhone = profile->contactPhone;
    seller.iban = profile->iban.value_or("");
    seller.bic = profile->bic;
    seller.bankName = profile->bankName;
    seller.isKleinunternehmer = profile->isKleinunternehmer;
    return seller;
}

// Failures while reading the current profile are not caught here and reach the caller of
// makeDocument.
Seller resolveSeller(const InvoiceRecord& invoice, const AssemblyInputs& inputs) {
    if (invoice.sellerSnapshotJSON) {
        try {
            return decodeSeller(*invoice.sellerSnapshotJSON);
        } catch (const std::exception&) {
            // An unreadable snapshot falls back to the current profile.
        }
    }
    return sellerFromProfile(SettingsStore(inputs.db).sellerProfile());
}

// Returns the text after the last slash, or all of it when there is none: "org/42" gives "42".
std::string lastSegment(const std::string& text) {
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

Buyer resolveBuyer(const InvoiceRecord& invoice, const AssemblyInputs& inputs) {
    if (invoice.buyerSnapshotJSON) {
        try {
            return decodeBuyer(*invoice.buyerSnapshotJSON);
        } catch (const std::exception&) {
            // Resolved live below.
        }
    }
    // Live resolution uses the organisation whose id matches the URN's last segment by sameURNId,
    // if any, and the billing rule for the URN, where a failed read counts as no rule.
    // buyerSnapshot receives both, and either may be empty.
    const std::string orgId = lastSegment(invoice.orgURN);
    std::optional<OrgOption> org;
    for (const auto& option : inputs.organizations) {
        if (graph::sameURNId(option.id, orgId)) {
            org = option;
            break;
        }
    }
    std::optional<BillingRuleRecord> rule;
    try {
        rule = BillingRuleStore(inputs.db).rule(invoice.orgURN);
    } catch (const std::exception&) {
        rule.reset();
    }
    return buyerSnapshot(org, invoice.orgURN, rule);
}

// Position defaults to the 1-based row index. Only the unit "piece" maps to pieces; any other or
// missing unit means hours. A missing or unknown tax treatment becomes standard19, and a missing
// quantity or price becomes 0.
LineInput lineInput(const InvoiceLineRecord& line, size_t index) {
    return LineInput{
        .position = line.position.value_or(static_cast<int64_t>(index) + 1),
        .title = line.title,
        .description = line.description.value_or(""),
        .quantityMinutes = line.quantityMinutes.value_or(0),
        .unit = line.unit == std::optional<std::string>("piece") ? QuantityUnit::piece : QuantityUnit::hours,
        .unitPriceCents = line.unitPriceCents.value_or(0),
        .taxTreatment = line.taxTreatment
                            ? taxTreatmentFromRawValue(*line.taxTreatment).value_or(TaxTreatment::standard19)
                            : TaxTreatment::standard19,
    };
}

// The invoice that a cancellation invoice cancels, named by its number and issue
// date, from the row its stored reference points to. Absent for every other invoice
// and when that row has no number or issue date. A failed read throws: a cancellation
// is archived once, so it is never archived without the invoice it cancels.
std::optional<PrecedingInvoiceReference> precedingInvoice(const InvoiceRecord& invoice, const AssemblyInputs& inputs) {
    if (!invoice.stornoOfInvoiceID) {
        return std::nullopt;
    }
    const auto cancelled = InvoiceStore(inputs.db).fetch(*invoice.stornoOfInvoiceID);
    if (!cancelled || !cancelled->number || !cancelled->issueDate) {
        return std::nullopt;
    }
    return PrecedingInvoiceReference{.number = *cancelled->number, .issueDate = *cancelled->issueDate};
}

// Stored codes 381 and 384 select credit note and corrected invoice; any other value gives a plain
// invoice.
InvoiceTypeCode documentTypeCode(int64_t stored) {
    if (stored == 381) {
        return InvoiceTypeCode::creditNote;
    }
    if (stored == 384) {
        return InvoiceTypeCode::correctedInvoice;
    }
    return InvoiceTypeCode::invoice;
}

} // namespace

namespace InvoiceAssembly {

// The seller, buyer and preceding-invoice lookups run first and may throw; a failed read of the
// cancelled invoice or of the seller profile ends the whole call with that exception.
InvoiceDocument makeDocument(const InvoiceRecord& invoice, const std::vector<InvoiceLineRecord>& lines,
                             const AssemblyInputs& inputs) {
    Seller seller = resolveSeller(invoice, inputs);
    Buyer buyer = resolveBuyer(invoice, inputs);
    std::optional<PrecedingInvoiceReference> preceding = precedingInvoice(invoice, inputs);

    std::vector<LineInput> inputsOfLines;
    inputsOfLines.reserve(lines.size());
    for (size_t index = 0; index < lines.size(); ++index) {
        inputsOfLines.push_back(lineInput(lines[index], index));
    }
    CalculatedTotals calculated = TotalsCalculator::calculate(inputsOfLines);

    const TimePoint now = inputs.now;
    // Without an issue date the document is dated at inputs.now, and the delivery period below
    // defaults to that date at both ends.
    const TimePoint issueDate = invoice.issueDate.value_or(now);
    // Payment days default to 14 and are printed in the terms text even when an explicit due date
    // overrides them.
    const int64_t paymentDays = invoice.paymentTermsDays.value_or(14);
    TimePoint dueDate = issueDate;
    if (invoice.dueDate) {
        dueDate = *invoice.dueDate;
    } else {
        try {
            // The range check guards the narrowing to int. Days outside the int range, or a
            // calendar that throws, leave the due date on the issue date.
            if (paymentDays >= INT32_MIN && paymentDays <= INT32_MAX) {
                dueDate = inputs.calendar.addingDays(static_cast<int>(paymentDays), issueDate);
            }
        } catch (const std::exception&) {
            dueDate = issueDate;
        }
    }

    // An unnumbered invoice is shown as "Entwurf"; the calculated items and VAT breakdown are
    // moved out of the totals result.
    return InvoiceDocument{
        .typeCode = documentTypeCode(invoice.typeCode),
        .number = invoice.number.value_or("Entwurf"),
        .currencyCode = invoice.currencyCode,
        .issueDate = issueDate,
        .deliveryPeriod = DeliveryPeriod{.start = invoice.deliveryStart.value_or(issueDate),
                                         .end = invoice.deliveryEnd.value_or(issueDate)},
        .dueDate = dueDate,
        .paymentTermsText = "Zahlbar innerhalb von " + std::to_string(paymentDays) + " Tagen.",
        .seller = std::move(seller),
        .buyer = std::move(buyer),
        .items = std::move(calculated.items),
        .vatBreakdown = std::move(calculated.vatBreakdown),
        .totals = calculated.totals,
        .notes = invoice.notes,
        .precedingInvoice = std::move(preceding),
        .attachments = {},
    };
}

// Preview source, in order: the first draft whose cached lines are present and nonempty, then the
// first finished invoice with lines read from the store, then the sample document.
InvoiceDocument previewDocument(const std::vector<InvoiceRecord>& drafts,
                                const std::vector<InvoiceRecord>& finishedInvoices,
                                const std::map<std::string, std::vector<InvoiceLineRecord>>& linesByInvoice,
                                const AssemblyInputs& inputs) {
    for (const auto& draft : drafts) {
        const auto cached = linesByInvoice.find(draft.id);
        if (cached == linesByInvoice.end() || cached->second.empty()) {
            continue;
        }
        try {
            return makeDocument(draft, cached->second, inputs);
        } catch (const std::exception&) {
        }
        // Reached only when makeDocument threw: later drafts are not tried, and the finished
        // invoices are next.
        break;
    }
    if (!finishedInvoices.empty()) {
        const InvoiceRecord& first = finishedInvoices.front();
        try {
            const auto lines = InvoiceStore(inputs.db).fetchLines(first.id);
            if (!lines.empty()) {
                return makeDocument(first, lines, inputs);
            }
        } catch (const std::exception&) {
        }
    }
    // Also the result when no draft or first finished invoice has lines, or when every attempt
    // threw.
    return InvoiceContextBuilder::sampleDocument();
}

} // namespace InvoiceAssembly

} // namespace ledra::app
