/*
 * Tests InvoiceContextBuilder, which turns an InvoiceDocument into the TemplateValue tree a page
 * template reads. The tree holds German display texts for dates, money, quantities and IBANs, plus
 * party address lines, the tax breakdown and notes, and flags. Most tests start from the builder's
 * sample document and change a few fields through sampleWith. They build the context and read
 * single values with at, which converts them to JSON for comparison. Instants in the document are
 * shown as calendar days in Berlin. quantityText and groupedIBAN are also checked directly.
 */
#include "Platform/Calendar.h"
#include "Platform/Time.h"
#include "Rendering/InvoiceContextBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <tuple>
#include <vector>

using namespace ledra;

namespace {

// The sample invoice with a JSON merge patch applied to its JSON form.
InvoiceDocument sampleWith(const nlohmann::json& patch) {
    // The patch works on the document's JSON field names, and the patched JSON must still decode
    // into an InvoiceDocument.
    nlohmann::json json = nlohmann::json::parse(encodeJson(InvoiceContextBuilder::sampleDocument()));
    // Merge patch rules: a null deletes the member, objects merge recursively, and an array
    // replaces the whole array. A patch to items or vatBreakdown therefore replaces the entire
    // list.
    json.merge_patch(patch);
    return invoiceDocumentFromJson(json);
}

// The value at a dotted path of the context, as JSON (null when absent).
nlohmann::json at(const TemplateValue& context, const std::string& path) {
    const TemplateValue* value = &context;
    std::size_t start = 0;
    // Each pass looks up one dot-separated segment in the current value; a missing segment leaves
    // value null and ends the walk. For invoice.typeLabel it finds invoice and then typeLabel.
    while (value) {
        const std::size_t dot = path.find('.', start);
        // For the last segment dot is npos, and substr then takes the rest of the path.
        value = value->find(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return value ? toJson(*value) : nlohmann::json();
}

// Gives the ISO 8601 text of Calendar::berlin's instant for that day, the form dates take in the
// document's JSON.
std::string localISO(int year, int month, int day) { return formatISO8601(Calendar::berlin().date(year, month, day)); }

TEST(InvoiceContext, SampleInvoiceGivesTheGermanDisplayTexts) {
    // Money is shown with dot thousands, comma decimals and a trailing euro sign: 36 hours at
    // 100,00 € gives 3.600,00 €. The net of 4.680,00 € plus 19 % tax of 889,20 € gives a gross of
    // 5.569,20 €. Items without a title get an empty string, the payment reference is the invoice
    // number, and the standard rate adds no tax notes.
    const TemplateValue context = InvoiceContextBuilder::build(InvoiceContextBuilder::sampleDocument());
    const nlohmann::json expected = nlohmann::json::parse(R"json({
      "invoice": {"number": "2026-001", "typeLabel": "Rechnung", "issueDate": "11.06.2026",
                  "deliveryPeriod": "01.05.2026 – 31.05.2026", "dueDate": "11.07.2026", "isStorno": false},
      "seller": {"name": "Halmbrook GmbH", "addressLines": ["Invalidenstraße 42", "10115 Berlin"],
                 "contactEmail": "rechnungen@halmbrook.de", "iban": "DE89 3704 0044 0532 0130 00",
                 "isKleinunternehmer": false, "taxNumber": "30/123/45678", "vatId": "DE123456789",
                 "contactPhone": "+49 30 12345678", "bic": "COBADEFFXXX", "bankName": "Commerzbank"},
      "buyer": {"name": "Acme Corp GmbH", "addressLines": ["Leopoldstraße 7", "80331 München"], "vatId": "DE987654321"},
      "items": [
        {"position": "1", "title": "", "description": "Softwareentwicklung iOS/macOS", "quantity": "36",
         "unitLabel": "Std.", "unitPrice": "100,00 €", "net": "3.600,00 €"},
        {"position": "2", "title": "", "description": "Technische Beratung", "quantity": "12",
         "unitLabel": "Std.", "unitPrice": "90,00 €", "net": "1.080,00 €"},
        {"position": "3", "title": "", "description": "Meeting: Sprint-Review (brena-Recap)", "quantity": "1",
         "unitLabel": "Std.", "unitPrice": "0,00 €", "net": "0,00 €"}
      ],
      "totals": {"net": "4.680,00 €", "gross": "5.569,20 €", "taxNoteLines": [],
                 "vatBreakdown": [{"rateLabel": "19 %", "base": "4.680,00 €", "tax": "889,20 €"}]},
      "payment": {"termsText": "Zahlbar innerhalb von 30 Tagen ohne Abzug.", "dueDate": "11.07.2026",
                  "iban": "DE89 3704 0044 0532 0130 00", "reference": "2026-001",
                  "bic": "COBADEFFXXX", "bankName": "Commerzbank"},
      "flags": {"hasVat": true, "isKleinunternehmer": false, "hasReverseCharge": false}
    })json");
    EXPECT_EQ(toJson(context), expected) << toJson(context).dump(2);
    // The sample document compares equal on each call, so every patched test starts from the same
    // base.
    EXPECT_EQ(InvoiceContextBuilder::sampleDocument(), InvoiceContextBuilder::sampleDocument());
}

TEST(InvoiceContext, TypeLabelsAndThePrecedingInvoice) {
    struct Row {
        int typeCode;
        const char* label;
        bool isStorno;
    };
    for (const Row& row :
         {Row{380, "Rechnung", false}, Row{381, "Gutschrift", true}, Row{384, "Stornorechnung", true}}) {
        const TemplateValue context = InvoiceContextBuilder::build(sampleWith({{"typeCode", row.typeCode}}));
        EXPECT_EQ(at(context, "invoice.typeLabel"), row.label);
        EXPECT_EQ(at(context, "invoice.isStorno"), row.isStorno);
    }
    // The sample has no preceding invoice, so the key is absent and at returns null.
    EXPECT_TRUE(
        at(InvoiceContextBuilder::build(InvoiceContextBuilder::sampleDocument()), "invoice.precedingNumber").is_null());
    const TemplateValue storno = InvoiceContextBuilder::build(
        sampleWith({{"precedingInvoice", {{"number", "RE-2026-007"}, {"issueDate", localISO(2026, 3, 1)}}}}));
    EXPECT_EQ(at(storno, "invoice.precedingNumber"), "RE-2026-007");
}

TEST(InvoiceContext, OptionalPartyFieldsAreAbsentKeys) {
    // Nulls in the patch remove the optional fields. The context leaves those keys out rather than
    // giving empty strings.
    const TemplateValue context = InvoiceContextBuilder::build(sampleWith({
        {"seller",
         {{"taxNumber", nullptr},
          {"vatId", nullptr},
          {"contactPhone", nullptr},
          {"bic", nullptr},
          {"bankName", nullptr},
          {"iban", "DE12 3456 7890 1234 5678 90"},
          {"address", {{"lines", nlohmann::json::array()}, {"postalCode", ""}}}}},
        {"buyer", {{"vatId", nullptr}}},
    }));
    for (const char* key : {"seller.taxNumber", "seller.vatId", "seller.contactPhone", "seller.bic", "seller.bankName",
                            "payment.bic", "payment.bankName", "buyer.vatId"}) {
        EXPECT_TRUE(at(context, key).is_null()) << key;
    }
    EXPECT_EQ(at(context, "seller.iban"), "DE12 3456 7890 1234 5678 90");
    EXPECT_EQ(at(context, "payment.iban"), "DE12 3456 7890 1234 5678 90");
    // With no street lines and an empty postal code, only the city part of the postal line is
    // left, including its separating space.
    EXPECT_EQ(at(context, "seller.addressLines"), nlohmann::json::array({" Berlin"}));
}

// An address in another country than the one the invoice goes out from ends with that
// country's German name; the seller's own address names its country when it is not
// Germany.
TEST(InvoiceContext, AForeignAddressEndsWithItsCountryInGerman) {
    struct Case {
        const char* name;
        const char* sellerCountry;
        const char* buyerCountry;
        std::vector<std::string> sellerLines;
        std::vector<std::string> buyerLines;
    };
    // The seller's lines gain a country name only when its country is not DE. The buyer's lines
    // gain one when its country differs from the seller's: an AT seller with a DE buyer adds
    // Deutschland. An empty code adds nothing.
    const std::vector<Case> cases = {
        {"German buyer of a German seller", "DE", "DE", {"Invalidenstraße 42", "10115 Berlin"},
         {"Leopoldstraße 7", "80331 München"}},
        {"buyer in France", "DE", "FR", {"Invalidenstraße 42", "10115 Berlin"},
         {"Leopoldstraße 7", "80331 München", "Frankreich"}},
        {"buyer in the USA", "DE", "US", {"Invalidenstraße 42", "10115 Berlin"},
         {"Leopoldstraße 7", "80331 München", "Vereinigte Staaten"}},
        {"seller in Austria, buyer there too", "AT", "AT", {"Invalidenstraße 42", "10115 Berlin", "Österreich"},
         {"Leopoldstraße 7", "80331 München"}},
        {"seller in Austria, buyer in Germany", "AT", "DE", {"Invalidenstraße 42", "10115 Berlin", "Österreich"},
         {"Leopoldstraße 7", "80331 München", "Deutschland"}},
        {"no country code", "DE", "", {"Invalidenstraße 42", "10115 Berlin"}, {"Leopoldstraße 7", "80331 München"}},
    };
    for (const Case& c : cases) {
        // Puts the case name into every failure message inside this pass.
        SCOPED_TRACE(c.name);
        // Only countryCode is patched; the merge keeps the sample's street and city lines.
        const TemplateValue context = InvoiceContextBuilder::build(sampleWith({
            {"seller", {{"address", {{"countryCode", c.sellerCountry}}}}},
            {"buyer", {{"address", {{"countryCode", c.buyerCountry}}}}},
        }));
        EXPECT_EQ(at(context, "seller.addressLines"), nlohmann::json(c.sellerLines));
        EXPECT_EQ(at(context, "buyer.addressLines"), nlohmann::json(c.buyerLines));
    }
}

TEST(InvoiceContext, TaxBucketsGiveBreakdownNotesAndFlags) {
    // Builds one vatBreakdown entry with amounts in cents.
    auto bucket = [](const char* treatment, int64_t base, int64_t tax) {
        return nlohmann::json{{"taxTreatment", treatment}, {"baseCents", base}, {"taxCents", tax}};
    };
    struct Row {
        const char* name;
        nlohmann::json buckets;
        bool kleinunternehmer;
        const char* breakdown;
        const char* notes;
        bool hasVat;
        bool hasReverseCharge;
    };
    // A small-business bucket gives the § 19 note, no breakdown row and hasVat false. Reverse
    // charge gives the § 13b note and hasReverseCharge. Buckets with a zero base or a zero rate
    // give no rows, yet hasVat stays true. Rows keep document order, with 10000 cents shown as
    // 100,00 €. Notes are repeated per bucket, not merged.
    const std::vector<Row> rows = {
        {"small business",
         {bucket("kleinunternehmer", 10000, 0)},
         true,
         "[]",
         R"(["Gemäß § 19 UStG wird keine Umsatzsteuer berechnet"])",
         false,
         false},
        {"reverse charge",
         {bucket("reverseCharge13b", 10000, 0)},
         false,
         "[]",
         R"(["Steuerschuldnerschaft des Leistungsempfängers, § 13b UStG"])",
         false,
         true},
        {"zero base and zero rate",
         {bucket("standard19", 0, 0), bucket("zero", 5000, 0)},
         false,
         "[]",
         "[]",
         true,
         false},
        {"19 and 7 in document order",
         {bucket("reduced7", 10000, 700), bucket("standard19", 20000, 3800)},
         false,
         R"([{"rateLabel": "7 %", "base": "100,00 €", "tax": "7,00 €"},
             {"rateLabel": "19 %", "base": "200,00 €", "tax": "38,00 €"}])",
         "[]",
         true,
         false},
        {"repeated notes",
         {bucket("kleinunternehmer", 1, 0), bucket("kleinunternehmer", 2, 0)},
         false,
         "[]",
         R"(["Gemäß § 19 UStG wird keine Umsatzsteuer berechnet", "Gemäß § 19 UStG wird keine Umsatzsteuer berechnet"])",
         false,
         false},
    };
    for (const Row& row : rows) {
        const TemplateValue context = InvoiceContextBuilder::build(
            sampleWith({{"vatBreakdown", row.buckets}, {"seller", {{"isKleinunternehmer", row.kleinunternehmer}}}}));
        EXPECT_EQ(at(context, "totals.vatBreakdown"), nlohmann::json::parse(row.breakdown)) << row.name;
        EXPECT_EQ(at(context, "totals.taxNoteLines"), nlohmann::json::parse(row.notes)) << row.name;
        EXPECT_EQ(at(context, "flags.hasVat"), row.hasVat) << row.name;
        EXPECT_EQ(at(context, "flags.hasReverseCharge"), row.hasReverseCharge) << row.name;
        // The small-business flag follows the seller's flag, not the buckets: the repeated-notes
        // row gets § 19 notes with the flag false.
        EXPECT_EQ(at(context, "flags.isKleinunternehmer"), row.kleinunternehmer) << row.name;
        EXPECT_EQ(at(context, "seller.isKleinunternehmer"), row.kleinunternehmer) << row.name;
    }
}

TEST(InvoiceContext, CancellationWithNegativeAmountsAndOneDayPeriod) {
    const std::string day = localISO(2026, 2, 28);
    // A one-day period shows the same day twice. -90 minutes shows as -1,5 hours, and negative
    // cents get a leading minus, so -17850 is -178,50 €. The unit price stays positive.
    const TemplateValue context = InvoiceContextBuilder::build(sampleWith({
        {"typeCode", 384},
        {"deliveryPeriod", {{"start", day}, {"end", day}}},
        {"items",
         {{{"position", 1},
           {"title", "Storno"},
           {"description", "Beratung"},
           {"quantityMinutes", -90},
           {"unit", "hours"},
           {"unitPriceCents", 10000},
           {"taxTreatment", "standard19"},
           {"netCents", -15000}}}},
        {"vatBreakdown", {{{"taxTreatment", "standard19"}, {"baseCents", -15000}, {"taxCents", -2850}}}},
        {"totals", {{"netCents", -15000}, {"taxCents", -2850}, {"grossCents", -17850}}},
    }));
    EXPECT_EQ(at(context, "invoice.deliveryPeriod"), "28.02.2026 – 28.02.2026");
    EXPECT_EQ(at(context, "items"), nlohmann::json::parse(R"([{"position": "1", "title": "Storno",
        "description": "Beratung", "quantity": "-1,5", "unitLabel": "Std.", "unitPrice": "100,00 €",
        "net": "-150,00 €"}])"));
    EXPECT_EQ(at(context, "totals.vatBreakdown"),
              nlohmann::json::parse(R"([{"rateLabel": "19 %", "base": "-150,00 €", "tax": "-28,50 €"}])"));
    EXPECT_EQ(at(context, "totals.gross"), "-178,50 €");
}

// The page's dates are days in Berlin in every process zone, as the e-invoice's are:
// an invoice issued at 00:30 in Berlin is dated that day, not the one before.
TEST(InvoiceContext, DatesAreTheDayInBerlinWhateverTheProcessZone) {
    // Setting TZ changes the process's local zone, and the zones span both sides of UTC. The texts
    // must not change: 23:30 UTC in winter is 00:30 the next day in Berlin (UTC+1), and 22:30 UTC
    // in summer is 00:30 the next day (UTC+2). 22:59:59 UTC in winter is still 23:59:59 on the
    // same day.
    for (const char* zone : {"Pacific/Kiritimati", "America/Los_Angeles", "UTC", "Europe/Berlin"}) {
        ::setenv("TZ", zone, 1);
        const TemplateValue context = InvoiceContextBuilder::build(sampleWith({
            {"issueDate", "2026-02-28T23:30:00Z"},
            {"dueDate", "2026-06-30T22:30:00Z"},
            {"deliveryPeriod", {{"start", "2025-12-31T23:15:00Z"}, {"end", "2026-01-31T22:59:59Z"}}},
        }));
        EXPECT_EQ(at(context, "invoice.issueDate"), "01.03.2026") << zone;
        EXPECT_EQ(at(context, "invoice.dueDate"), "01.07.2026") << zone;
        EXPECT_EQ(at(context, "invoice.deliveryPeriod"), "01.01.2026 – 31.01.2026") << zone;
    }
    ::unsetenv("TZ");
}

TEST(InvoiceContext, QuantityAndIBANTexts) {
    // Minutes become hours with at most two decimals and a comma, and trailing zeros and the comma
    // are dropped. 100 gives 1.666…, shown as 1,67; 1 gives 0.0166…, shown as 0,02. 6000061 shows
    // as 100001,02, with no digit grouping. Piece quantities show no fraction: 150 gives 2.
    const std::vector<std::tuple<int64_t, QuantityUnit, std::string>> quantities = {
        {90, QuantityUnit::hours, "1,5"},
        {120, QuantityUnit::hours, "2"},
        {100, QuantityUnit::hours, "1,67"},
        {20, QuantityUnit::hours, "0,33"},
        {1, QuantityUnit::hours, "0,02"},
        {-120, QuantityUnit::hours, "-2"},
        {-90, QuantityUnit::hours, "-1,5"},
        {0, QuantityUnit::hours, "0"},
        {150, QuantityUnit::piece, "2"},
        {-150, QuantityUnit::piece, "-2"},
        {6000061, QuantityUnit::hours, "100001,02"},
    };
    for (const auto& [minutes, unit, text] : quantities) {
        EXPECT_EQ(InvoiceContextBuilder::quantityText(minutes, unit), text) << minutes;
    }
    EXPECT_EQ(InvoiceContextBuilder::groupedIBAN("DE89370400440532013000"), "DE89 3704 0044 0532 0130 00");
    // Spaces are removed and the rest is regrouped in blocks of four, keeping the letter case.
    // Four characters or fewer come back unchanged, and an empty string stays empty.
    EXPECT_EQ(InvoiceContextBuilder::groupedIBAN(" de89 3704 0044 0532 0130 00 "), "de89 3704 0044 0532 0130 00");
    EXPECT_EQ(InvoiceContextBuilder::groupedIBAN("DE89"), "DE89");
    EXPECT_EQ(InvoiceContextBuilder::groupedIBAN(""), "");

    // A piece item gets the unit label Stk., and its position is shown as text.
    const TemplateValue pieces = InvoiceContextBuilder::build(sampleWith({{"items",
                                                                           {{{"position", 7},
                                                                             {"description", "Lizenz"},
                                                                             {"quantityMinutes", 150},
                                                                             {"unit", "piece"},
                                                                             {"unitPriceCents", 5000},
                                                                             {"taxTreatment", "standard19"},
                                                                             {"netCents", 10000}}}}}));
    EXPECT_EQ(at(pieces, "items"), nlohmann::json::parse(R"([{"position": "7", "title": "", "description": "Lizenz",
        "quantity": "2", "unitLabel": "Stk.", "unitPrice": "50,00 €", "net": "100,00 €"}])"));
}

} // namespace
