/*
 * Renders invoice documents through the bundled standard template and checks the HTML that comes
 * out. The sample invoice must match a stored golden page exactly. A patched cancellation invoice
 * is searched for phrases that must appear and phrases that must not. renderStandard loads the
 * template, hands its partials to the renderer and renders the template's HTML against the context
 * built from the document.
 */
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Support/TestSupport.h"
#include "Templating/TemplateRenderer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

using namespace ledra;

namespace {

std::string renderStandard(const InvoiceDocument& document) {
    const InvoiceTemplate standard = BundledTemplate::loadStandard({});
    return TemplateRenderer{.partials = standard.partials}.render(standard.html,
                                                                  InvoiceContextBuilder::build(document));
}

TEST(StandardTemplate, SampleInvoiceMatchesTheGoldenPage) {
    // Regenerate with: build/dev/tools/render-template/ledra-render-template --standard > tests/Rendering/golden/ledra-standard-sample.html
    std::string expected = ledra::testing::goldenText(LEDRA_TEST_SOURCE_DIR "/golden/ledra-standard-sample.html");
    EXPECT_EQ(renderStandard(InvoiceContextBuilder::sampleDocument()), expected + "\n");
}

TEST(StandardTemplate, ShowsSmallBusinessNotesAndCancellationReferences) {
    // The sample is turned into JSON so that merge_patch can change it. In a JSON merge patch a
    // null member deletes its key and each array replaces the sample's array whole, so the seller
    // loses its bank and VAT fields and only the one negative item remains.
    nlohmann::json json = nlohmann::json::parse(encodeJson(InvoiceContextBuilder::sampleDocument()));
    json.merge_patch(R"({
      "typeCode": 384,
      "precedingInvoice": {"number": "RE-2026-004", "issueDate": "2026-05-02T10:00:00Z"},
      "seller": {"isKleinunternehmer": true, "bic": null, "bankName": null, "vatId": null},
      "items": [{"position": 1, "title": "Workshop <Tag 1>", "description": "Storno", "quantityMinutes": -90,
                 "unit": "hours", "unitPriceCents": 10000, "taxTreatment": "kleinunternehmer", "netCents": -15000}],
      "vatBreakdown": [{"taxTreatment": "kleinunternehmer", "baseCents": -15000, "taxCents": 0}],
      "totals": {"netCents": -15000, "taxCents": 0, "grossCents": -15000}
    })"_json);
    const std::string html = renderStandard(invoiceDocumentFromJson(json));
    // A line of -90 minutes in hours shows as -1,5 (90 / 60, written with a decimal comma). Net
    // -15000 cents shows as -150,00 €, and the angle brackets of the title come out escaped.
    for (const char* expected :
         {"<h1>Stornorechnung 2026-001</h1>", "Bezug: Rechnung RE-2026-004",
          "Gemäß § 19 UStG wird keine Umsatzsteuer berechnet", "Workshop &lt;Tag 1&gt;", "<td class=\"num\">-1,5</td>",
          "-150,00 €", "mit der Rechnung RE-2026-004 verrechnet"}) {
        EXPECT_NE(html.find(expected), std::string::npos) << expected;
    }
    for (const char* absent : {"Umsatzsteuer 19 %", "BIC", "Fällig am", "Bitte überweisen"}) {
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    }
}

} // namespace
