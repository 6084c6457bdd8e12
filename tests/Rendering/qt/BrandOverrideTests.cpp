// The page text of a render: brand overrides as CSS custom properties and where
// they go into the filled template.
#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PDFRenderer.h"
#include "Templating/TemplateNode.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

InvoiceTemplate templateWith(std::string html, std::map<std::string, std::string> overrides) {
    return InvoiceTemplate{
        .manifest =
            {
                .name = "Test",
                .version = "1",
                .engine = 1,
                .variables =
                    {
                        {.key = "accent",
                         .type = TemplateVariableType::color,
                         .label = "Akzent",
                         .defaultValue = "#000"},
                        {.key = "logo", .type = TemplateVariableType::image, .label = "Logo"},
                        {.key = "closing", .type = TemplateVariableType::text, .label = "Schluss"},
                    },
            },
        .html = std::move(html),
        .brandOverrides = std::move(overrides),
    };
}

TEST(BrandOverrideStyle, ColourAndTextOverridesInManifestOrder) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> overrides;
        std::string expected;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"only undeclared and image keys", {{"logo", "/tmp/logo.png"}, {"unknown", "x"}}, ""},
        {"colour and text",
         {{"closing", "Danke!"}, {"accent", "#ff0000"}, {"logo", "/tmp/logo.png"}, {"unknown", "x"}},
         "<style id=\"brand-overrides\">\n:root {\n  --accent: #ff0000;\n  --closing: \"Danke!\";\n}\n</style>"},
        {"quotes escaped, backslashes kept",
         {{"closing", R"(Sag "Hallo" \o/)"}},
         "<style id=\"brand-overrides\">\n:root {\n  --closing: \"Sag \\\"Hallo\\\" \\o/\";\n}\n</style>"},
        {"empty text override",
         {{"closing", ""}},
         "<style id=\"brand-overrides\">\n:root {\n  --closing: \"\";\n}\n</style>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PDFRenderer::brandOverrideStyle(templateWith("", c.overrides)), c.expected) << c.name;
    }
}

TEST(RenderHTML, PlacesTheOverrideBlockBeforeHeadEndAfterHeadOrInFront) {
    const std::string block = "<style id=\"brand-overrides\">\n:root {\n  --accent: red;\n}\n</style>";
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    const Case cases[] = {
        {"closing head tag", "<html><head><title>x</title></head><body></body></head>",
         "<html><head><title>x</title>" + block + "\n</head><body></body></head>"},
        {"opening head tag only", "<html><head><title>x</title><body></body>",
         "<html><head>\n" + block + "<title>x</title><body></body>"},
        {"no head", "<p>x</p>", block + "<p>x</p>"},
        {"capital head tags count as none", "<HTML><HEAD></HEAD><p>x</p>", block + "<HTML><HEAD></HEAD><p>x</p>"},
    };
    const InvoiceDocument sample = InvoiceContextBuilder::sampleDocument();
    for (const Case& c : cases) {
        EXPECT_EQ(PDFRenderer::renderHTML(sample, templateWith(c.html, {{"accent", "red"}})), c.expected) << c.name;
    }
}

TEST(RenderHTML, FillsTheInvoiceContextAndLeavesPagesWithoutOverridesAlone) {
    const InvoiceDocument sample = InvoiceContextBuilder::sampleDocument();
    EXPECT_EQ(
        PDFRenderer::renderHTML(
            sample, templateWith("<head></head><p>{{invoice.number}} {{invoice.deliveryPeriod}} {{totals.gross}}</p>",
                                 {{"logo", "x.png"}})),
        "<head></head><p>2026-001 01.05.2026 – 31.05.2026 5.569,20 €</p>");
}

TEST(RenderHTML, TemplateErrorsReachTheCaller) {
    const InvoiceDocument sample = InvoiceContextBuilder::sampleDocument();
    EXPECT_THROW(PDFRenderer::renderHTML(sample, templateWith("<p>{{#each items}}</p>", {})), TemplateError);
    EXPECT_THROW(PDFRenderer::renderHTML(sample, templateWith("{{> footer}}", {})), TemplateError);
}

} // namespace
} // namespace ledra
