/*
 * Turns a validated invoice document into Cross Industry Invoice XML for the EN 16931 or the
 * XRechnung 3.0 profile, and maps the profile to and from its raw name and JSON. write runs
 * validate first, so any rule violation throws before output starts; buildTree then assembles an
 * XMLNode tree from the helpers for line items, header agreement, delivery and settlement, and
 * serialize writes it after the XML declaration. Child order in the output is exactly the order of
 * the push_back calls, so moving a call moves the element. In the tree the profile changes only
 * the business-process parameter, the guideline ID and the ship-to party.
 */
#include "InvoiceXML/CIIWriter.h"

#include "InvoiceXML/CIIFormat.h"
#include "InvoiceXML/XMLNode.h"
#include "Platform/Json.h"
#include "TextScan.h"

#include <utility>

namespace ledra {

namespace {

// Bound to the prefixes rsm, ram, udt and qdt on the root element; every element name below uses
// these prefixes, so a renamed prefix must change in both places.
constexpr const char* kNamespaceRSM = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100";
constexpr const char* kNamespaceQDT = "urn:un:unece:uncefact:data:standard:QualifiedDataType:100";
constexpr const char* kNamespaceRAM =
    "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100";
constexpr const char* kNamespaceUDT = "urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100";

// Written as the guideline ID by guidelineID; the XRechnung value embeds the EN 16931 one.
constexpr const char* kGuidelineEN16931 = "urn:cen.eu:en16931:2017";
constexpr const char* kGuidelineXRechnung30 = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0";
constexpr const char* kBusinessProcessXRechnung = "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0";

// No text, so the serialiser wraps the children or, with none, writes a self-closing element.
XMLNode element(std::string name, std::vector<XMLNode> children = {}) {
    XMLNode node;
    node.name = std::move(name);
    node.children = std::move(children);
    return node;
}

// Text is always set, even when empty, so the element is written as <a></a> on one line rather
// than omitted or self-closed.
XMLNode textElement(std::string name, std::string text,
                    std::vector<std::pair<std::string, std::string>> attributes = {}) {
    XMLNode node;
    node.name = std::move(name);
    node.attributes = std::move(attributes);
    node.text = std::move(text);
    return node;
}

// An element holding one date string of format 102. The preceding invoice's
// date is of the qualified data type, every other date of the unqualified one.
XMLNode dateElement(std::string name, TimePoint time, const char* prefix = "udt") {
    // formatDate gives eight digits, year, month and day, in the Berlin calendar; prefix is "qdt"
    // only for the preceding invoice.
    return element(std::move(name),
                   {textElement(std::string(prefix) + ":DateTimeString", formatDate(time), {{"format", "102"}})});
}

// Postcode, city and country are written even when empty; only the first two address lines are
// used, each skipped when empty.
XMLNode postalAddress(const PostalAddress& address) {
    XMLNode node = element("ram:PostalTradeAddress");
    node.children.push_back(textElement("ram:PostcodeCode", address.postalCode));
    const auto& lines = address.lines;
    if (lines.size() >= 1 && !lines[0].empty()) node.children.push_back(textElement("ram:LineOne", lines[0]));
    if (lines.size() >= 2 && !lines[1].empty()) node.children.push_back(textElement("ram:LineTwo", lines[1]));
    node.children.push_back(textElement("ram:CityName", address.city));
    node.children.push_back(textElement("ram:CountryID", address.countryCode));
    return node;
}

// scheme is "VA" for a VAT identifier and "FC" for a tax number, as the callers below pass it.
XMLNode taxRegistration(const std::string& id, const char* scheme) {
    return element("ram:SpecifiedTaxRegistration", {textElement("ram:ID", id, {{"schemeID", scheme}})});
}

// Basis points printed as a percentage: 700 gives "7.00".
std::string rate(TaxTreatment treatment) { return formatAmount(rateBasisPoints(treatment)); }

XMLNode lineItem(const LineItem& item) {
    XMLNode product = element("ram:SpecifiedTradeProduct");
    // With a written title, the title is the Name and a non-blank description becomes Description;
    // without one, the description itself is the Name. validate has already failed any item where
    // both are missing.
    if (auto title = xmltext::writtenText(item.title)) {
        product.children.push_back(textElement("ram:Name", std::move(*title)));
        if (!xmltext::isBlankAsWritten(item.description)) {
            product.children.push_back(textElement("ram:Description", item.description));
        }
    } else {
        product.children.push_back(textElement("ram:Name", item.description));
    }

    // The net price of an item may not be negative. A line with a negative unit
    // price (a cancellation) is written with the price's magnitude and the
    // quantity negated: price times quantity, and so the line total, stay the same.
    int64_t price = item.unitPriceCents;
    int64_t minutes = item.quantityMinutes;
    // Example: price -500 for 120 minutes in a unit other than piece becomes 500 for -120 minutes,
    // written as "-2.00". validate has rejected the values whose negation would overflow: a price
    // of INT64_MIN and minutes whose hundredfold leaves int64.
    if (price < 0) {
        price = -price;
        minutes = -minutes;
    }

    XMLNode node = element("ram:IncludedSupplyChainTradeLineItem");
    node.children.push_back(
        element("ram:AssociatedDocumentLineDocument", {textElement("ram:LineID", std::to_string(item.position))}));
    node.children.push_back(std::move(product));
    node.children.push_back(
        element("ram:SpecifiedLineTradeAgreement",
                {element("ram:NetPriceProductTradePrice", {textElement("ram:ChargeAmount", formatAmount(price))})}));
    node.children.push_back(element(
        "ram:SpecifiedLineTradeDelivery",
        {textElement("ram:BilledQuantity", formatQuantity(minutes, item.unit), {{"unitCode", unitCode(item.unit)}})}));
    node.children.push_back(
        element("ram:SpecifiedLineTradeSettlement",
                {element("ram:ApplicableTradeTax", {textElement("ram:TypeCode", "VAT"),
                                                    textElement("ram:CategoryCode", categoryCode(item.taxTreatment)),
                                                    textElement("ram:RateApplicablePercent", rate(item.taxTreatment))}),
                 element("ram:SpecifiedTradeSettlementLineMonetarySummation",
                         {textElement("ram:LineTotalAmount", formatAmount(item.netCents))})}));
    return node;
}

// Free notes come first, then the legal note of each VAT bucket's treatment in bucket order, each
// distinct text once even when several buckets share it.
std::vector<std::string> noteList(const InvoiceDocument& document) {
    std::vector<std::string> notes;
    if (auto text = xmltext::writtenText(document.notes)) notes.push_back(std::move(*text));
    std::vector<std::string> legalNotes;
    for (const auto& bucket : document.vatBreakdown) {
        const auto note = legalNote(bucket.taxTreatment);
        if (!note) continue;
        bool seen = false;
        for (const auto& earlier : legalNotes)
            seen = seen || earlier == *note;
        if (seen) continue;
        legalNotes.push_back(*note);
        notes.push_back(*note);
    }
    return notes;
}

XMLNode headerAgreement(const InvoiceDocument& document) {
    const auto& seller = document.seller;
    const auto& buyer = document.buyer;

    // The seller's name doubles as the contact's PersonName; the phone is optional here, the
    // e-mail is always written.
    XMLNode contact = element("ram:DefinedTradeContact", {textElement("ram:PersonName", seller.name)});
    if (auto phone = xmltext::writtenText(seller.contactPhone)) {
        contact.children.push_back(
            element("ram:TelephoneUniversalCommunication", {textElement("ram:CompleteNumber", std::move(*phone))}));
    }
    contact.children.push_back(
        element("ram:EmailURIUniversalCommunication", {textElement("ram:URIID", seller.contactEmail)}));

    XMLNode sellerParty = element("ram:SellerTradeParty");
    sellerParty.children.push_back(textElement("ram:Name", seller.name));
    sellerParty.children.push_back(std::move(contact));
    sellerParty.children.push_back(postalAddress(seller.address));
    // contactEmail appears a second time as the seller's electronic address with scheme EM, and is
    // written even when empty, since validation requires it only for XRechnung.
    sellerParty.children.push_back(element("ram:URIUniversalCommunication",
                                           {textElement("ram:URIID", seller.contactEmail, {{"schemeID", "EM"}})}));
    if (auto vatId = xmltext::writtenText(seller.vatId)) {
        sellerParty.children.push_back(taxRegistration(*vatId, "VA"));
    }
    if (auto taxNumber = xmltext::writtenText(seller.taxNumber)) {
        sellerParty.children.push_back(taxRegistration(*taxNumber, "FC"));
    }

    XMLNode buyerParty = element("ram:BuyerTradeParty");
    buyerParty.children.push_back(textElement("ram:Name", buyer.name));
    buyerParty.children.push_back(postalAddress(buyer.address));
    if (auto email = xmltext::writtenText(buyer.email)) {
        buyerParty.children.push_back(element("ram:URIUniversalCommunication",
                                              {textElement("ram:URIID", std::move(*email), {{"schemeID", "EM"}})}));
    }
    // The buyer's VAT id is optional here; validate requires it only under reverse charge.
    if (auto vatId = xmltext::writtenText(buyer.vatId)) {
        buyerParty.children.push_back(taxRegistration(*vatId, "VA"));
    }

    XMLNode agreement = element("ram:ApplicableHeaderTradeAgreement");
    // BuyerReference comes first, before the parties, and only when it has written text.
    if (auto reference = xmltext::writtenText(buyer.buyerReference)) {
        agreement.children.push_back(textElement("ram:BuyerReference", std::move(*reference)));
    }
    agreement.children.push_back(std::move(sellerParty));
    agreement.children.push_back(std::move(buyerParty));
    return agreement;
}

XMLNode headerSettlement(const InvoiceDocument& document) {
    const auto& seller = document.seller;
    const auto& totals = document.totals;

    XMLNode settlement = element("ram:ApplicableHeaderTradeSettlement");
    settlement.children.push_back(textElement("ram:InvoiceCurrencyCode", document.currencyCode));

    XMLNode means = element("ram:SpecifiedTradeSettlementPaymentMeans", {textElement("ram:TypeCode", "58")});
    // The IBAN without the blanks of its printed grouping.
    means.children.push_back(element("ram:PayeePartyCreditorFinancialAccount",
                                     {textElement("ram:IBANID", xmltext::withoutWhitespace(seller.iban))}));
    if (auto bic = xmltext::writtenText(seller.bic)) {
        means.children.push_back(
            element("ram:PayeeSpecifiedCreditorFinancialInstitution", {textElement("ram:BICID", std::move(*bic))}));
    }
    settlement.children.push_back(std::move(means));

    // One ApplicableTradeTax per VAT bucket, in breakdown order; validate ensures each treatment
    // has at most one bucket and that its base matches its lines.
    for (const auto& bucket : document.vatBreakdown) {
        const TaxTreatment treatment = bucket.taxTreatment;
        const std::string category = categoryCode(treatment);
        XMLNode tax = element("ram:ApplicableTradeTax");
        tax.children.push_back(textElement("ram:CalculatedAmount", formatAmount(bucket.taxCents)));
        tax.children.push_back(textElement("ram:TypeCode", "VAT"));
        // Categories AE and E carry an ExemptionReason from legalNote, written as an empty element
        // when the treatment has none; only AE also gets an exemption reason code.
        if (category == "AE" || category == "E") {
            tax.children.push_back(textElement("ram:ExemptionReason", legalNote(treatment).value_or("")));
        }
        tax.children.push_back(textElement("ram:BasisAmount", formatAmount(bucket.baseCents)));
        tax.children.push_back(textElement("ram:CategoryCode", category));
        if (category == "AE") tax.children.push_back(textElement("ram:ExemptionReasonCode", "VATEX-EU-AE"));
        tax.children.push_back(textElement("ram:RateApplicablePercent", rate(treatment)));
        settlement.children.push_back(std::move(tax));
    }

    settlement.children.push_back(
        element("ram:BillingSpecifiedPeriod", {dateElement("ram:StartDateTime", document.deliveryPeriod.start),
                                               dateElement("ram:EndDateTime", document.deliveryPeriod.end)}));

    XMLNode terms = element("ram:SpecifiedTradePaymentTerms");
    // Description is left out when the derived terms text is empty; the due date is always
    // written.
    const std::string termsText = xmltext::paymentTermsDescription(document.paymentTermsText);
    if (!termsText.empty()) terms.children.push_back(textElement("ram:Description", termsText));
    terms.children.push_back(dateElement("ram:DueDateDateTime", document.dueDate));
    settlement.children.push_back(std::move(terms));

    // LineTotalAmount and TaxBasisTotalAmount both take netCents, which validate has checked
    // against the sum of lines and the sum of bucket bases; DuePayableAmount equals the grand
    // total, and only TaxTotalAmount carries currencyID.
    settlement.children.push_back(element(
        "ram:SpecifiedTradeSettlementHeaderMonetarySummation",
        {textElement("ram:LineTotalAmount", formatAmount(totals.netCents)),
         textElement("ram:TaxBasisTotalAmount", formatAmount(totals.netCents)),
         textElement("ram:TaxTotalAmount", formatAmount(totals.taxCents), {{"currencyID", document.currencyCode}}),
         textElement("ram:GrandTotalAmount", formatAmount(totals.grossCents)),
         textElement("ram:DuePayableAmount", formatAmount(totals.grossCents))}));

    // The preceding invoice number is written as given; validate has already failed one that is
    // present but blank.
    if (const auto& preceding = document.precedingInvoice) {
        settlement.children.push_back(element(
            "ram:InvoiceReferencedDocument", {textElement("ram:IssuerAssignedID", preceding->number),
                                              dateElement("ram:FormattedIssueDateTime", preceding->issueDate, "qdt")}));
    }
    return settlement;
}

XMLNode buildTree(const InvoiceDocument& document, InvoiceProfile profile) {
    const bool xrechnung = profile == InvoiceProfile::xrechnung30;

    XMLNode root = element("rsm:CrossIndustryInvoice");
    // Namespace declarations are ordinary attributes, written in this order.
    root.attributes = {{"xmlns:rsm", kNamespaceRSM},
                       {"xmlns:ram", kNamespaceRAM},
                       {"xmlns:udt", kNamespaceUDT},
                       {"xmlns:qdt", kNamespaceQDT}};

    XMLNode context = element("rsm:ExchangedDocumentContext");
    if (xrechnung) {
        context.children.push_back(element("ram:BusinessProcessSpecifiedDocumentContextParameter",
                                           {textElement("ram:ID", kBusinessProcessXRechnung)}));
    }
    context.children.push_back(
        element("ram:GuidelineSpecifiedDocumentContextParameter", {textElement("ram:ID", guidelineID(profile))}));
    root.children.push_back(std::move(context));

    XMLNode exchanged = element("rsm:ExchangedDocument");
    exchanged.children.push_back(textElement("ram:ID", document.number));
    // The document type code is written as its decimal number.
    exchanged.children.push_back(textElement("ram:TypeCode", std::to_string(rawValue(document.typeCode))));
    exchanged.children.push_back(dateElement("ram:IssueDateTime", document.issueDate));
    for (auto& note : noteList(document)) {
        exchanged.children.push_back(element("ram:IncludedNote", {textElement("ram:Content", std::move(note))}));
    }
    root.children.push_back(std::move(exchanged));

    XMLNode transaction = element("rsm:SupplyChainTradeTransaction");
    for (const auto& item : document.items)
        transaction.children.push_back(lineItem(item));
    transaction.children.push_back(headerAgreement(document));
    XMLNode delivery = element("ram:ApplicableHeaderTradeDelivery");
    // Only the EN 16931 profile gets a ship-to party, holding just the buyer's country; under
    // XRechnung the delivery element stays empty and is written self-closing.
    if (!xrechnung) {
        delivery.children.push_back(element(
            "ram:ShipToTradeParty",
            {element("ram:PostalTradeAddress", {textElement("ram:CountryID", document.buyer.address.countryCode)})}));
    }
    transaction.children.push_back(std::move(delivery));
    transaction.children.push_back(headerSettlement(document));
    root.children.push_back(std::move(transaction));
    return root;
}

// Shared by both JSON types; a non-string value or an unknown name throws JsonDecodeError naming
// the type found or the text.
template <class J>
InvoiceProfile profileFromJson(const J& json) {
    if (!json.is_string()) {
        throw JsonDecodeError(std::string("invoice profile: expected string, found ") + json.type_name());
    }
    const auto text = json.template get<std::string>();
    if (const auto profile = invoiceProfileFromRawValue(text)) return *profile;
    throw JsonDecodeError("invoice profile: unknown value \"" + text + "\"");
}

} // namespace

// The return after the switch covers values outside the enumerators by falling back to the EN
// 16931 name.
std::string rawValue(InvoiceProfile profile) {
    switch (profile) {
    case InvoiceProfile::zugferdEN16931: return "zugferdEN16931";
    case InvoiceProfile::xrechnung30: return "xrechnung30";
    }
    return "zugferdEN16931";
}

// Exact, case-sensitive match against the raw name of each profile in allInvoiceProfiles; anything
// else gives nullopt.
std::optional<InvoiceProfile> invoiceProfileFromRawValue(std::string_view text) {
    for (const auto profile : allInvoiceProfiles) {
        if (rawValue(profile) == text) return profile;
    }
    return std::nullopt;
}

std::string guidelineID(InvoiceProfile profile) {
    return profile == InvoiceProfile::xrechnung30 ? kGuidelineXRechnung30 : kGuidelineEN16931;
}

// The JSON form is the raw name string, so toJson and invoiceProfileFromJson round-trip.
nlohmann::ordered_json toJson(InvoiceProfile profile) { return rawValue(profile); }
InvoiceProfile invoiceProfileFromJson(const nlohmann::json& json) { return profileFromJson(json); }
InvoiceProfile invoiceProfileFromJson(const nlohmann::ordered_json& json) { return profileFromJson(json); }

namespace CIIWriter {

// validate throws CIIValidationError on the first rule broken, so no partial XML is ever returned.
std::string write(const InvoiceDocument& document, InvoiceProfile profile) {
    validate(document, profile);
    const XMLNode root = buildTree(document, profile);
    std::string output = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    root.serialize(output, 0);
    return output;
}

// Same result as write, under a second name.
std::string writeData(const InvoiceDocument& document, InvoiceProfile profile) { return write(document, profile); }

} // namespace CIIWriter

} // namespace ledra
