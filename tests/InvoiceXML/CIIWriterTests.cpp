/*
 * Tests CIIWriter by turning named fixtures into CII XML and checking the text. Each fixture can
 * be edited as JSON before it is decoded into an InvoiceDocument, so a test changes only the
 * fields it is about. One test compares the output byte for byte with reviewed golden files. The
 * others look for exact fragments, including their indentation, using the count and between
 * helpers. The last test checks how InvoiceProfile converts to and from raw values and JSON.
 */
#include "InvoiceXML/CIIWriter.h"

#include "FixtureSupport.h"
#include "Platform/Files.h"
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace ledra {
namespace {

using testing::fixture;
using Json = nlohmann::json;

// Shortcut for the ZUGFeRD EN16931 profile. Most tests use it because what they check is meant to
// be the same in both profiles.
std::string writeZ(const InvoiceDocument& document) {
    return CIIWriter::write(document, InvoiceProfile::zugferdEN16931);
}
std::string writeX(const InvoiceDocument& document) { return CIIWriter::write(document, InvoiceProfile::xrechnung30); }

// Counts overlapping matches, because the search restarts one character after each hit rather than
// after the whole needle: "aaa" holds "aa" twice. An empty needle matches at every position,
// giving size()+1.
size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1))
        ++n;
    return n;
}

// The text between the first occurrence of `from` and the next `to`.
std::string between(const std::string& xml, const std::string& from, const std::string& to) {
    // A missing `from` yields an empty string, so a test looking inside the result fails instead
    // of searching the whole document.
    const size_t start = xml.find(from);
    if (start == std::string::npos) return {};
    // The search for `to` starts after `from` itself, so when both markers share text the closing
    // marker cannot match inside the opening one.
    const size_t end = xml.find(to, start + from.size());
    // The result includes both markers. If `to` is missing, everything from `from` to the end is
    // returned.
    return xml.substr(start, end == std::string::npos ? std::string::npos : end + to.size() - start);
}

// Byte-for-byte check of writeData against files under LEDRA_TEST_SOURCE_DIR/golden. Any change in
// whitespace, element order or number format breaks it until the golden file is updated.
TEST(CIIWriterGolden, WritesExactlyTheReviewedBytesForEachProfile) {
    struct Case {
        const char* fixture;
        InvoiceProfile profile;
        const char* golden;
    };
    const Case cases[] = {
        {"standard19", InvoiceProfile::zugferdEN16931, "standard19.zugferdEN16931.xml"},
        {"cancellation", InvoiceProfile::xrechnung30, "cancellation.xrechnung30.xml"},
    };
    for (const auto& c : cases) {
        // Names the golden file in any failure message, so a mismatch shows which case failed.
        SCOPED_TRACE(c.golden);
        const std::string expected = readFile(std::string(LEDRA_TEST_SOURCE_DIR) + "/golden/" + c.golden);
        EXPECT_EQ(CIIWriter::writeData(fixture(c.fixture), c.profile), expected);
    }
}

// The same fixture is written in both profiles. The two documents may differ only in the
// exchanged-document context and the header delivery element.
TEST(CIIWriterProfiles, DifferInContextAndDeliveryOnly) {
    const auto document = fixture("standard19");
    const std::string z = writeZ(document);
    const std::string x = writeX(document);

    // ZUGFeRD writes the guideline parameter alone. XRechnung puts a business-process parameter
    // before its own guideline ID.
    EXPECT_EQ(between(z, "<rsm:ExchangedDocumentContext>", "</rsm:ExchangedDocumentContext>"),
              "<rsm:ExchangedDocumentContext>\n"
              "    <ram:GuidelineSpecifiedDocumentContextParameter>\n"
              "      <ram:ID>urn:cen.eu:en16931:2017</ram:ID>\n"
              "    </ram:GuidelineSpecifiedDocumentContextParameter>\n"
              "  </rsm:ExchangedDocumentContext>");
    EXPECT_EQ(between(x, "<rsm:ExchangedDocumentContext>", "</rsm:ExchangedDocumentContext>"),
              "<rsm:ExchangedDocumentContext>\n"
              "    <ram:BusinessProcessSpecifiedDocumentContextParameter>\n"
              "      <ram:ID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</ram:ID>\n"
              "    </ram:BusinessProcessSpecifiedDocumentContextParameter>\n"
              "    <ram:GuidelineSpecifiedDocumentContextParameter>\n"
              "      <ram:ID>urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0</ram:ID>\n"
              "    </ram:GuidelineSpecifiedDocumentContextParameter>\n"
              "  </rsm:ExchangedDocumentContext>");

    // XRechnung writes an empty, self-closing delivery element. ZUGFeRD writes a ship-to party
    // whose address holds only the country DE.
    EXPECT_NE(x.find("\n    <ram:ApplicableHeaderTradeDelivery/>\n"), std::string::npos);
    EXPECT_NE(z.find("    <ram:ApplicableHeaderTradeDelivery>\n"
                     "      <ram:ShipToTradeParty>\n"
                     "        <ram:PostalTradeAddress>\n"
                     "          <ram:CountryID>DE</ram:CountryID>\n"
                     "        </ram:PostalTradeAddress>\n"
                     "      </ram:ShipToTradeParty>\n"
                     "    </ram:ApplicableHeaderTradeDelivery>\n"),
              std::string::npos);

    // Outside those two places the documents are the same.
    const auto tail = [](const std::string& xml) { return xml.substr(xml.find("<rsm:ExchangedDocument>")); };
    // Erases from the indented delivery start tag up to the settlement start tag, so both the
    // empty and the full delivery forms are removed. This relies on delivery coming directly
    // before settlement.
    const auto withoutDelivery = [](std::string xml) {
        const size_t start = xml.find("    <ram:ApplicableHeaderTradeDelivery");
        const size_t end = xml.find("    <ram:ApplicableHeaderTradeSettlement>");
        return xml.erase(start, end - start);
    };
    // tail starts at <rsm:ExchangedDocument>, which drops the declaration, the root and the
    // context. What remains must then match exactly once delivery is taken out.
    EXPECT_EQ(withoutDelivery(tail(z)), withoutDelivery(tail(x)));
}

TEST(CIIWriterDocument, StartsWithTheDeclarationAndEndsAfterTheRoot) {
    const std::string xml = writeZ(fixture("standard19"));
    // rfind starting at position 0 can only match at 0, so this checks that the declaration and
    // the root start tag, with its four namespaces, are the very first bytes.
    EXPECT_EQ(
        xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsm:CrossIndustryInvoice "
                  "xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\" "
                  "xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\" "
                  "xmlns:udt=\"urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100\" "
                  "xmlns:qdt=\"urn:un:unece:uncefact:data:standard:QualifiedDataType:100\">\n",
                  0),
        0u);
    EXPECT_TRUE(xml.ends_with("\n</rsm:CrossIndustryInvoice>\n"));
    // Line breaks are LF only, indentation uses no tabs, and the output has no UTF-8 byte order
    // mark.
    EXPECT_EQ(xml.find('\r'), std::string::npos);
    EXPECT_EQ(xml.find('\t'), std::string::npos);
    EXPECT_NE(xml.substr(0, 3), "\xEF\xBB\xBF");
}

// The product name comes from the trimmed title when it has visible text, and otherwise from the
// description. A description is written untrimmed, but only when it is not blank.
TEST(CIIWriterLines, NameDescriptionAndQuantityFollowTitleAndUnit) {
    struct Case {
        Json title;
        std::string description;
        std::string expectedProduct;
    };
    // A null title, a blank title and a title made only of a control character all fall back to
    // "Beratung". The description " Text " keeps its spaces, and a blank description adds no
    // Description element.
    const Case cases[] = {
        {nullptr, "Beratung", "<ram:Name>Beratung</ram:Name>\n      </ram:SpecifiedTradeProduct>"},
        {"   ", "Beratung", "<ram:Name>Beratung</ram:Name>\n      </ram:SpecifiedTradeProduct>"},
        {"  Titel \n", "", "<ram:Name>Titel</ram:Name>\n      </ram:SpecifiedTradeProduct>"},
        {"Titel", "  ", "<ram:Name>Titel</ram:Name>\n      </ram:SpecifiedTradeProduct>"},
        {"\u0001", "Beratung", "<ram:Name>Beratung</ram:Name>\n      </ram:SpecifiedTradeProduct>"},
        {"Titel", " Text ",
         "<ram:Name>Titel</ram:Name>\n        <ram:Description> Text </ram:Description>\n"
         "      </ram:SpecifiedTradeProduct>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.dump() + " / " + c.description);
        // The callback edits the first item in the fixture JSON before it becomes a document.
        const std::string xml = writeZ(fixture("standard19", [&](Json& j) {
            j["items"][0]["title"] = c.title;
            j["items"][0]["description"] = c.description;
        }));
        // Anchoring on the start tag plus the eight-space indent proves that Name is the first
        // child. On failure, the whole product element is printed.
        EXPECT_NE(xml.find("<ram:SpecifiedTradeProduct>\n        " + c.expectedProduct), std::string::npos)
            << between(xml, "<ram:SpecifiedTradeProduct>", "</ram:SpecifiedTradeProduct>");
    }

    // In the reduced7 fixture, the C62 quantity is written as 3 with no decimals and the HUR
    // quantity as 1.50 with two.
    const std::string pieces = writeZ(fixture("reduced7"));
    EXPECT_NE(pieces.find("<ram:BilledQuantity unitCode=\"C62\">3</ram:BilledQuantity>"), std::string::npos);
    EXPECT_NE(pieces.find("<ram:BilledQuantity unitCode=\"HUR\">1.50</ram:BilledQuantity>"), std::string::npos);
}

// In a reverse-charge invoice, each line tax holds only the type, category AE and rate 0.00. The
// header tax holds the amounts and the exemption data in the element order shown.
TEST(CIIWriterLines, LineTaxCarriesCategoryAndRateOnly) {
    const std::string xml = writeZ(fixture("reverse-charge"));
    EXPECT_NE(xml.find("<ram:SpecifiedLineTradeSettlement>\n"
                       "        <ram:ApplicableTradeTax>\n"
                       "          <ram:TypeCode>VAT</ram:TypeCode>\n"
                       "          <ram:CategoryCode>AE</ram:CategoryCode>\n"
                       "          <ram:RateApplicablePercent>0.00</ram:RateApplicablePercent>\n"
                       "        </ram:ApplicableTradeTax>\n"),
              std::string::npos);
    // Exemption reason and code belong to the header only.
    EXPECT_EQ(count(xml, "<ram:ExemptionReason>"), 1u);
    // Exactly one exemption code and one exemption reason appear, which proves the lines leave
    // them out.
    EXPECT_EQ(count(xml, "<ram:ExemptionReasonCode>VATEX-EU-AE</ram:ExemptionReasonCode>"), 1u);
    EXPECT_NE(xml.find("<ram:ApplicableTradeTax>\n"
                       "        <ram:CalculatedAmount>0.00</ram:CalculatedAmount>\n"
                       "        <ram:TypeCode>VAT</ram:TypeCode>\n"
                       "        <ram:ExemptionReason>Steuerschuldnerschaft des Leistungsempf\u00e4ngers, "
                       "\u00a7 13b UStG</ram:ExemptionReason>\n"
                       "        <ram:BasisAmount>2000.00</ram:BasisAmount>\n"
                       "        <ram:CategoryCode>AE</ram:CategoryCode>\n"
                       "        <ram:ExemptionReasonCode>VATEX-EU-AE</ram:ExemptionReasonCode>\n"
                       "        <ram:RateApplicablePercent>0.00</ram:RateApplicablePercent>\n"
                       "      </ram:ApplicableTradeTax>\n"),
              std::string::npos);
}

// Buyer address lines are written as LineOne and LineTwo, and any third line is dropped. An empty
// entry is skipped but keeps its slot, so ["", "B"] yields only LineTwo. Text is not trimmed, and
// an empty array puts nothing between postcode and city.
TEST(CIIWriterAddresses, WriteAtMostTwoNonEmptyLinesUntrimmed) {
    struct Case {
        Json lines;
        std::string expected;
    };
    const Case cases[] = {
        {Json::array({"A", "B", "C"}),
         "          <ram:LineOne>A</ram:LineOne>\n          <ram:LineTwo>B</ram:LineTwo>\n"},
        {Json::array({"", "B"}), "          <ram:LineTwo>B</ram:LineTwo>\n"},
        {Json::array({" A ", ""}), "          <ram:LineOne> A </ram:LineOne>\n"},
        {Json::array(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.dump());
        const std::string xml =
            writeZ(fixture("standard19", [&](Json& j) { j["buyer"]["address"]["lines"] = c.lines; }));
        // Ends at the first closing postal address after the buyer start tag, so only the buyer's
        // own address is inspected.
        const std::string buyer = between(xml, "<ram:BuyerTradeParty>", "</ram:PostalTradeAddress>");
        EXPECT_NE(buyer.find("<ram:PostcodeCode>80331</ram:PostcodeCode>\n" + c.expected
                             + "          <ram:CityName>M\u00fcnchen</ram:CityName>\n"
                               "          <ram:CountryID>DE</ram:CountryID>\n"),
                  std::string::npos)
            << buyer;
    }
}

// Two items with different tax treatments each bring a legal note. The document note is written
// first, trimmed, and is not merged with an identical legal note, so kleinNote appears twice.
TEST(CIIWriterNotes, DocumentNoteFirstThenEachLegalNoteOnce) {
    const std::string kleinNote = "Gem\u00e4\u00df \u00a7 19 UStG wird keine Umsatzsteuer berechnet";
    const std::string reverseNote = "Steuerschuldnerschaft des Leistungsempf\u00e4ngers, \u00a7 13b UStG";
    const std::string xml = writeZ(fixture("standard19", [&](Json& j) {
        j["notes"] = "  " + kleinNote + "\n";
        j["buyer"]["vatId"] = "ATU12345678";
        // Keeps only the first two items of the fixture.
        j["items"] = Json::array({j["items"][0], j["items"][1]});
        j["items"][0]["taxTreatment"] = "kleinunternehmer";
        j["items"][1]["taxTreatment"] = "reverseCharge13b";
        const auto a = j["items"][0]["netCents"].get<int64_t>();
        const auto b = j["items"][1]["netCents"].get<int64_t>();
        // The VAT breakdown and the totals are rebuilt from the two kept items' net cents, so the
        // edited document stays consistent: tax 0, gross equal to net.
        j["vatBreakdown"] = Json::array({{{"taxTreatment", "kleinunternehmer"}, {"baseCents", a}, {"taxCents", 0}},
                                         {{"taxTreatment", "reverseCharge13b"}, {"baseCents", b}, {"taxCents", 0}}});
        j["totals"] = {{"netCents", a + b}, {"taxCents", 0}, {"grossCents", a + b}};
    }));
    const std::string notes = between(xml, "<ram:IncludedNote>", "</rsm:ExchangedDocument>");
    EXPECT_EQ(notes, "<ram:IncludedNote>\n      <ram:Content>" + kleinNote
                         + "</ram:Content>\n    </ram:IncludedNote>\n"
                           "    <ram:IncludedNote>\n      <ram:Content>"
                         + kleinNote
                         + "</ram:Content>\n    </ram:IncludedNote>\n"
                           "    <ram:IncludedNote>\n      <ram:Content>"
                         + reverseNote
                         + "</ram:Content>\n    </ram:IncludedNote>\n"
                           "  </rsm:ExchangedDocument>");

    // Notes made only of whitespace produce no IncludedNote at all.
    const std::string plain = writeZ(fixture("standard19", [](Json& j) { j["notes"] = " \n "; }));
    EXPECT_EQ(plain.find("<ram:IncludedNote>"), std::string::npos);
}

TEST(CIIWriterParties, TaxRegistrationsAndOptionalContactsFollowTheSeller) {
    const std::string xml = writeZ(fixture("standard19"));
    // The seller's VA and FC registrations are written in that order as the last children of
    // SellerTradeParty.
    EXPECT_NE(xml.find("<ram:SpecifiedTaxRegistration>\n"
                       "          <ram:ID schemeID=\"VA\">DE123456789</ram:ID>\n"
                       "        </ram:SpecifiedTaxRegistration>\n"
                       "        <ram:SpecifiedTaxRegistration>\n"
                       "          <ram:ID schemeID=\"FC\">30/123/45678</ram:ID>\n"
                       "        </ram:SpecifiedTaxRegistration>\n"
                       "      </ram:SellerTradeParty>\n"),
              std::string::npos);

    // Without telephone, BIC and buyer e-mail the elements are left out; an
    // empty seller e-mail is still written twice (ZUGFeRD demands none).
    const std::string sparse = writeZ(fixture("standard19", [](Json& j) {
        j["seller"].erase("contactPhone");
        j["seller"]["bic"] = " ";
        j["seller"]["contactEmail"] = "";
        j["buyer"].erase("email");
        j["buyer"].erase("buyerReference");
    }));
    // A BIC of a single space counts as absent, just like erased fields.
    EXPECT_EQ(sparse.find("TelephoneUniversalCommunication"), std::string::npos);
    EXPECT_EQ(sparse.find("BICID"), std::string::npos);
    EXPECT_EQ(sparse.find("BuyerReference"), std::string::npos);
    // With the buyer e-mail erased, only the seller's empty e-mail remains. It appears once as an
    // empty URIID and once as an empty URIID with scheme EM.
    EXPECT_EQ(count(sparse, "<ram:URIUniversalCommunication>"), 1u);
    EXPECT_EQ(count(sparse, "<ram:URIID></ram:URIID>"), 1u);
    EXPECT_EQ(count(sparse, "<ram:URIID schemeID=\"EM\"></ram:URIID>"), 1u);
}

TEST(CIIWriterSettlement, TotalsCurrencyAndPrecedingInvoice) {
    const std::string xml = writeZ(fixture("standard19"));
    // EUR appears only as the invoice currency code and on TaxTotalAmount, so no other amount
    // carries a currencyID attribute.
    EXPECT_EQ(count(xml, "EUR"), 2u);
    EXPECT_NE(xml.find("<ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>"), std::string::npos);
    EXPECT_NE(xml.find("<ram:TaxTotalAmount currencyID=\"EUR\">"), std::string::npos);
    // standard19 has no preceding invoice, so no reference element is written.
    EXPECT_EQ(xml.find("InvoiceReferencedDocument"), std::string::npos);

    // A cancellation writes its negative amounts with a minus sign, its unit
    // prices as magnitudes with negative quantities, and the preceding invoice
    // (date of the qualified data type) as the last child of the settlement.
    const std::string cancellation = writeZ(fixture("cancellation"));
    // A cancellation carries type code 384 and keeps the unit price positive at 95.00.
    EXPECT_NE(cancellation.find("<ram:TypeCode>384</ram:TypeCode>"), std::string::npos);
    EXPECT_NE(cancellation.find("<ram:ChargeAmount>95.00</ram:ChargeAmount>"), std::string::npos);
    EXPECT_EQ(cancellation.find("<ram:ChargeAmount>-"), std::string::npos);
    // The sign sits on the quantity and the line total: -8.00 hours at 95.00 gives -760.00.
    EXPECT_NE(cancellation.find("<ram:BilledQuantity unitCode=\"HUR\">-8.00</ram:BilledQuantity>"), std::string::npos);
    EXPECT_NE(cancellation.find("<ram:LineTotalAmount>-760.00</ram:LineTotalAmount>"), std::string::npos);
    // The preceding invoice reference follows the monetary summation and closes the settlement.
    // Its date uses the qdt prefix, while the other dates use udt.
    EXPECT_NE(cancellation.find("        <ram:DuePayableAmount>-2317.53</ram:DuePayableAmount>\n"
                                "      </ram:SpecifiedTradeSettlementHeaderMonetarySummation>\n"
                                "      <ram:InvoiceReferencedDocument>\n"
                                "        <ram:IssuerAssignedID>RE-2025-001</ram:IssuerAssignedID>\n"
                                "        <ram:FormattedIssueDateTime>\n"
                                "          <qdt:DateTimeString format=\"102\">20250301</qdt:DateTimeString>\n"
                                "        </ram:FormattedIssueDateTime>\n"
                                "      </ram:InvoiceReferencedDocument>\n"
                                "    </ram:ApplicableHeaderTradeSettlement>\n"),
              std::string::npos);
}

// Each date of the XML is the day the PDF prints, the day in Berlin: a cancellation
// issued at 00:30 on 1 March (23:30 UTC), its invoice issued at 00:15 on New Year's
// Day, the Berlin midnights of a delivery period and a due date in summer time.
TEST(CIIWriterDates, EveryDateIsTheBerlinDayInBothProfiles) {
    // Traced: 23:30 UTC on 28 Feb plus one hour of winter time gives 00:30 on 1 March, so
    // 20260301. 22:30 UTC on 30 June plus two hours of summer time gives 20260701. 23:15 UTC on
    // New Year's Eve gives 20260101.
    const auto document = fixture("cancellation", [](Json& j) {
        j["issueDate"] = "2026-02-28T23:30:00Z";
        // 23:00 UTC is Berlin midnight in December, so the period is written as 2 to 16 December.
        j["deliveryPeriod"] = {{"start", "2025-12-01T23:00:00Z"}, {"end", "2025-12-15T23:00:00Z"}};
        j["dueDate"] = "2026-06-30T22:30:00Z";
        j["precedingInvoice"]["issueDate"] = "2025-12-31T23:15:00Z";
    });
    const std::pair<const char*, const char*> dates[] = {
        {"ram:IssueDateTime", "udt:DateTimeString format=\"102\">20260301<"},
        {"ram:StartDateTime", "udt:DateTimeString format=\"102\">20251202<"},
        {"ram:EndDateTime", "udt:DateTimeString format=\"102\">20251216<"},
        {"ram:DueDateDateTime", "udt:DateTimeString format=\"102\">20260701<"},
        {"ram:FormattedIssueDateTime", "qdt:DateTimeString format=\"102\">20260101<"},
    };
    for (const auto profile : allInvoiceProfiles) {
        const std::string xml = CIIWriter::write(document, profile);
        // Exactly five date strings appear in each profile, so no date escapes this check.
        EXPECT_EQ(count(xml, "DateTimeString format="), std::size(dates)) << rawValue(profile);
        for (const auto& [element, expected] : dates) {
            // Each element is cut out on its own, so every expected day is matched against its own
            // element.
            const std::string written =
                between(xml, std::string("<") + element + ">", std::string("</") + element + ">");
            EXPECT_NE(written.find(expected), std::string::npos) << rawValue(profile) << "\n" << written;
        }
    }
}

// The PDF prints the IBAN in groups of four; the XML carries it without blanks.
TEST(CIIWriterSettlement, IBANIsWrittenWithoutItsBlanks) {
    // Ordinary spaces, a tab, a no-break space and blanks at either end are all removed. An IBAN
    // without blanks is written unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"DE89 3704 0044 0532 0130 00", "DE89370400440532013000"},
        {" DE89\t3704 0044\u00a00532013000 ", "DE89370400440532013000"},
        {"DE89370400440532013000", "DE89370400440532013000"},
    };
    for (const auto& [typed, written] : cases) {
        SCOPED_TRACE(typed);
        const auto document = fixture("standard19", [&](Json& j) { j["seller"]["iban"] = typed; });
        // Checked in every profile, since the IBAN must not depend on the profile.
        for (const auto profile : allInvoiceProfiles) {
            EXPECT_NE(CIIWriter::write(document, profile).find(std::string("<ram:IBANID>") + written + "</ram:IBANID>"),
                      std::string::npos)
                << rawValue(profile);
        }
    }
}

// A blank payment-terms text adds no Description, leaving the due date as the first child. Other
// text is trimmed at both ends.
TEST(CIIWriterSettlement, PaymentTermsDescriptionOnlyWhenNotBlank) {
    const std::string blank = writeZ(fixture("standard19", [](Json& j) { j["paymentTermsText"] = " \n"; }));
    EXPECT_NE(blank.find("<ram:SpecifiedTradePaymentTerms>\n        <ram:DueDateDateTime>"), std::string::npos);
    const std::string set = writeZ(fixture("standard19", [](Json& j) { j["paymentTermsText"] = " Sofort. "; }));
    EXPECT_NE(set.find("<ram:Description>Sofort.</ram:Description>\n        <ram:DueDateDateTime>"), std::string::npos);
    // A discount entry on the last line keeps a line break after it (receivers
    // read the entry only when one ends it); entries further up change nothing.
    const std::string last = writeZ(fixture("standard19", [](Json& j) {
        // The trailing spaces and empty lines after the last-line discount entry are removed, yet
        // exactly one line break remains before the closing tag. The entry line's leading
        // indentation is kept.
        j["paymentTermsText"] = "Zahlbar in 30 Tagen.\n  #SKONTO#TAGE=7#PROZENT=2.00#  \n\n";
    }));
    EXPECT_NE(last.find("<ram:Description>Zahlbar in 30 Tagen.\n  #SKONTO#TAGE=7#PROZENT=2.00#\n</ram:Description>"),
              std::string::npos);
    // With the discount entry on the first line, only the trailing space is trimmed and no line
    // break is added.
    const std::string first = writeZ(fixture(
        "standard19", [](Json& j) { j["paymentTermsText"] = "#SKONTO#TAGE=7#PROZENT=2.00#\nZahlbar in 30 Tagen. "; }));
    EXPECT_NE(first.find("<ram:Description>#SKONTO#TAGE=7#PROZENT=2.00#\nZahlbar in 30 Tagen.</ram:Description>"),
              std::string::npos);
}

TEST(CIIWriterText, EscapesMarkupAndDropsControlCharacters) {
    const std::string xml = writeZ(fixture("control-characters"));
    // Vertical tab and escape characters are removed everywhere. The buyer name still reads "Kunde
    // GmbH" once they are gone.
    EXPECT_EQ(xml.find('\v'), std::string::npos);
    EXPECT_EQ(xml.find('\x1b'), std::string::npos);
    EXPECT_NE(xml.find("<ram:Name>Kunde GmbH</ram:Name>"), std::string::npos);

    const std::string umlauts = writeZ(fixture("umlauts-ampersands"));
    // Ampersands and angle brackets are escaped, umlauts and ß stay as UTF-8, and double quotes in
    // text content are left as they are.
    EXPECT_NE(umlauts.find("<ram:Name>J\u00f6rg M\u00fcller &amp; S\u00f6hne &lt;IT-Service&gt;</ram:Name>"),
              std::string::npos);
    EXPECT_NE(umlauts.find("<ram:Name>B\u00e4ckerei Gro\u00df &amp; Klein \"S\u00fc\u00dfes\" e.K.</ram:Name>"),
              std::string::npos);
}

// A document whose line total fails the check makes both write and writeData throw
// CIIValidationError in every profile.
TEST(CIIWriterFailure, ThrowsTheCheckErrorAndWritesNothing) {
    const auto document = fixture("refused-line-total");
    for (const auto profile : allInvoiceProfiles) {
        EXPECT_THROW(CIIWriter::write(document, profile), CIIValidationError);
        EXPECT_THROW(CIIWriter::writeData(document, profile), CIIValidationError);
    }
}

// Raw values, guideline IDs and the JSON form of each profile must round-trip.
TEST(InvoiceProfileValues, RawValuesGuidelinesAndJson) {
    EXPECT_EQ(rawValue(InvoiceProfile::zugferdEN16931), "zugferdEN16931");
    EXPECT_EQ(rawValue(InvoiceProfile::xrechnung30), "xrechnung30");
    EXPECT_EQ(guidelineID(InvoiceProfile::zugferdEN16931), "urn:cen.eu:en16931:2017");
    EXPECT_EQ(guidelineID(InvoiceProfile::xrechnung30),
              "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0");
    for (const auto profile : allInvoiceProfiles) {
        EXPECT_EQ(invoiceProfileFromRawValue(rawValue(profile)), profile);
        EXPECT_EQ(invoiceProfileFromJson(nlohmann::json(toJson(profile))), profile);
    }
    // Matching is exact: case, trailing spaces and partial names are refused. The raw-value lookup
    // returns nullopt, and JSON decoding throws JsonDecodeError.
    for (const char* text : {"", "XRechnung30", "xrechnung30 ", "zugferd", "ZUGFERDEN16931"}) {
        EXPECT_EQ(invoiceProfileFromRawValue(text), std::nullopt) << text;
        EXPECT_THROW(invoiceProfileFromJson(nlohmann::json(text)), JsonDecodeError) << text;
    }
    // A JSON number is rejected just like an unknown string.
    EXPECT_THROW(invoiceProfileFromJson(nlohmann::json(1)), JsonDecodeError);
}

} // namespace
} // namespace ledra
