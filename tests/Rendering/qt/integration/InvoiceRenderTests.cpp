// Invoices printed through templates: the sample invoice with the built-in
// template, long invoices, fonts, template errors and the shell tool.
#include "RenderSupport.h"

#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PDFRenderer.h"
#include "Templating/TemplateNode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace ledra {
namespace {

using testing::awaitTask;
using testing::PdfFile;
using testing::ScopedTemporaryRoot;

// The sample invoice with the standard template must give a single A4 page. It must carry the
// expected figures and names, embed only DejaVu Sans, pass qpdf's check and leave no render folder
// behind.
TEST(InvoiceRender, SampleInvoiceWithTheBuiltInTemplate) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf = awaitTask(
        renderer.render(InvoiceContextBuilder::sampleDocument(), BundledTemplate::loadStandard({}), PageConfig::a4));
    PdfFile file(pdf);
    const std::string info = file.info();
    // 594.96 x 841.92 points is the A4 page size as pdfinfo reports it.
    EXPECT_NE(info.find("Page size:       594.96 x 841.92 pts (A4)"), std::string::npos) << info;
    EXPECT_EQ(file.pageCount(), 1);
    const std::string text = file.flatText();
    for (const char* expected :
         {"2026-001", "11.06.2026", "01.05.2026 – 31.05.2026", "11.07.2026", "3.600,00 €", "1.080,00 €", "4.680,00 €",
          "889,20 €", "5.569,20 €", "DE89 3704 0044 0532 0130 00", "Halmbrook GmbH", "Acme Corp GmbH"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    testing::expectOnlyEmbeddedFonts(file.fonts());
    // DejaVu Sans from the template's own fonts, and nothing else.
    const std::string fonts = file.fonts();
    EXPECT_NE(fonts.find("+DejaVuSans "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("+DejaVuSans-Bold "), std::string::npos) << fonts;
    // Any third font, even an embedded one, adds a line and fails this count.
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 4) << fonts; // header, rule, two fonts
    const auto check = file.qpdfCheck();
    EXPECT_EQ(check.status, 0) << check.output;
    // The scoped root sees every render folder made under it; an empty list means the render
    // removed its own folder.
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());
}

TEST(InvoiceRender, BrandOverridesReachThePage) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf = awaitTask(renderer.render(
        InvoiceContextBuilder::sampleDocument(),
        BundledTemplate::loadStandard({{"closing-text", "Herzlichen Dank, bis bald!"}}), PageConfig::a4));
    const std::string text = PdfFile(pdf).flatText();
    EXPECT_NE(text.find("Herzlichen Dank, bis bald!"), std::string::npos) << text;
    EXPECT_EQ(text.find("angenehme Zusammenarbeit"), std::string::npos);
}

TEST(InvoiceRender, InvoiceOf120LinesFillsSeveralA4Pages) {
    ScopedTemporaryRoot temporaryRoot;
    InvoiceDocument document = InvoiceContextBuilder::sampleDocument();
    // The first sample item is the model for all 120 lines; only the position and description
    // differ from line to line.
    const LineItem model = document.items.front();
    document.items.clear();
    for (int64_t position = 1; position <= 120; ++position) {
        LineItem item = model;
        item.position = position;
        item.description = "Leistung Nummer " + std::to_string(position);
        document.items.push_back(item);
    }
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf = awaitTask(renderer.render(document, BundledTemplate::loadStandard({}), PageConfig::a4));
    PdfFile file(pdf);
    EXPECT_GE(file.pageCount(), 3);
    const std::string info = file.info();
    EXPECT_NE(info.find("594.96 x 841.92 pts (A4)"), std::string::npos) << info;
    const std::string text = file.flatText();
    EXPECT_NE(text.find("Leistung Nummer 1 "), std::string::npos);
    EXPECT_NE(text.find("Leistung Nummer 120"), std::string::npos);
    testing::expectOnlyEmbeddedFonts(file.fonts());
}

// A template folder without "Fonts" gets the renderer's own fonts beside its page.
TEST(InvoiceRender, TemplateWithoutFontsUsesTheRendererFonts) {
    ScopedTemporaryRoot temporaryRoot;
    TemporaryDirectory templateFolder;
    InvoiceTemplate invoiceTemplate = BundledTemplate::loadStandard({});
    // resourcesDir points at an empty folder, so the Oblique font named by the CSS can only come
    // from the renderer's own fonts.
    invoiceTemplate.resourcesDir = templateFolder.path();
    invoiceTemplate.css = "@font-face { font-family: Eigen; src: url(\"Fonts/DejaVuSans-Oblique.ttf\"); }"
                          " body { font-family: Eigen; }";
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf =
        awaitTask(renderer.render(InvoiceContextBuilder::sampleDocument(), invoiceTemplate, PageConfig::a4));
    const std::string fonts = PdfFile(pdf).fonts();
    EXPECT_NE(fonts.find("DejaVuSans-Oblique"), std::string::npos) << fonts;
    testing::expectOnlyEmbeddedFonts(fonts);
}

TEST(InvoiceRender, TemplateErrorEndsTheCallBeforeWaitingForEarlierRenders) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    // This render is left waiting while the broken one is started.
    auto running =
        renderer.render(InvoiceContextBuilder::sampleDocument(), BundledTemplate::loadStandard({}), PageConfig::a4);
    InvoiceTemplate broken = BundledTemplate::loadStandard({});
    broken.html = "<p>{{#if flags.hasVat}}</p>";
    auto failing = renderer.render(InvoiceContextBuilder::sampleDocument(), broken, PageConfig::a4);

    // The template error is thrown while the call itself runs. The failing task is ready at once,
    // without waiting for the render started before it.
    EXPECT_TRUE(failing.isReady());
    EXPECT_THROW(awaitTask(std::move(failing)), TemplateError);
    EXPECT_FALSE(awaitTask(std::move(running)).isEmpty());
    // The failed call leaves nothing queued: once the first render ends, no render is pending.
    EXPECT_EQ(renderer.pendingRenders(), 0);
}

TEST(RenderInvoiceTool, PrintsTheSampleInvoiceToAPrivateFile) {
    ScopedTemporaryRoot temporaryRoot;
    // The tool is run from the build tree and writes the sample invoice to the path given.
    const std::string tool = std::string(LEDRA_BINARY_DIR) + "/tools/render-invoice/ledra-render-invoice";
    const std::string output = (temporaryRoot.path() / "rechnung.pdf").string();
    const auto result = testing::runShell(testing::shellQuoted(tool) + " " + testing::shellQuoted(output));
    ASSERT_EQ(result.status, 0) << result.output;
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    // Mode 0600: the printed invoice is readable and writable only by its owner.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto pdfinfo = testing::runShell("pdfinfo " + testing::shellQuoted(output));
    EXPECT_NE(pdfinfo.output.find("594.96 x 841.92 pts (A4)"), std::string::npos) << pdfinfo.output;
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());

    // An option the tool does not take, such as --css, ends with exit status 2.
    const auto wrongUse =
        testing::runShell(testing::shellQuoted(tool) + " --css x.css " + testing::shellQuoted(output));
    EXPECT_EQ(wrongUse.status, 2) << wrongUse.output;
}

} // namespace
} // namespace ledra
