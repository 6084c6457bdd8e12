// The ledra-render-template tool, run as a process.

#include "Platform/Files.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

using namespace ledra;

namespace {

const std::string tool = LEDRA_BINARY_DIR "/tools/render-template/ledra-render-template";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

Result run(const std::string& arguments, const TemporaryDirectory& folder) {
    const std::string errFile = (folder.path() / "stderr.txt").string();
    Result result;
    FILE* pipe = ::popen((tool + " " + arguments + " 2>" + errFile).c_str(), "r");
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.out.append(buffer, count);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = readFile(errFile);
    return result;
}

TEST(RenderTemplateTool, RendersContextsAndReportsTemplateErrors) {
    TemporaryDirectory folder;
    writeFileAtomically(folder.path() / "page.html", "<h1>{{title}}</h1>{{> fuss}}{{#each rows}}<i>{{.}}</i>{{/each}}");
    writeFileAtomically(folder.path() / "fuss.html", "<footer>{{title}}</footer>");
    writeFileAtomically(folder.path() / "context.json", R"({"title": "A & B", "rows": ["1", "2"]})");
    const std::string dir = folder.path().string();

    Result ok =
        run("--context " + dir + "/context.json --partial fuss=" + dir + "/fuss.html " + dir + "/page.html", folder);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "<h1>A &amp; B</h1><footer>A &amp; B</footer><i>1</i><i>2</i>");

    writeFileAtomically(folder.path() / "broken.html", "<p>\r\n  {{#each rows}}{{/if}}");
    Result broken = run("--context " + dir + "/context.json " + dir + "/broken.html", folder);
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(broken.err,
              "Zeile 1, Spalte 21: Falsch geschachteltes Tag: erwartet '{{/each}}'  aber '{{/if}}' gefunden\n");

    // Nesting far past the limit: a German template error with its position, no crash.
    std::string nested;
    for (int i = 0; i < 20000; ++i)
        nested += "{{#if title}}\n";
    writeFileAtomically(folder.path() / "nested.html", nested);
    Result deep = run("--context " + dir + "/context.json " + dir + "/nested.html", folder);
    EXPECT_EQ(deep.status, 1);
    EXPECT_EQ(deep.err, "Zeile 101, Spalte 1: Abschnitte zu tief verschachtelt (mehr als 100 Ebenen)\n");

    writeFileAtomically(folder.path() / "number.json", R"({"a": 1})");
    Result badContext = run("--context " + dir + "/number.json " + dir + "/page.html", folder);
    EXPECT_EQ(badContext.status, 1);
    EXPECT_NE(badContext.err.find("Unbekannter Wert-Typ"), std::string::npos) << badContext.err;

    EXPECT_EQ(run("--bogus", folder).status, 2);
    EXPECT_EQ(run("", folder).status, 2);
}

TEST(RenderTemplateTool, RendersTheBuiltInTemplateForTheSampleAndForAnInvoiceFile) {
    TemporaryDirectory folder;
    const std::string golden =
        ledra::testing::goldenText(LEDRA_SOURCE_DIR "/tests/Rendering/golden/ledra-standard-sample.html") + "\n";
    Result sample = run("--standard", folder);
    EXPECT_EQ(sample.status, 0) << sample.err;
    EXPECT_EQ(sample.out, golden);

    Result context = run("--print-context", folder);
    ASSERT_EQ(context.status, 0);
    EXPECT_NE(context.out.find("\"gross\": \"5.569,20 €\""), std::string::npos);

    InvoiceDocument credit = InvoiceContextBuilder::sampleDocument();
    credit.typeCode = InvoiceTypeCode::creditNote;
    credit.number = "RE-2026-042";
    writeFileAtomically(folder.path() / "invoice.json", encodeJson(credit));
    writeFileAtomically(folder.path() / "line.html", "{{invoice.typeLabel}} {{invoice.number}} {{totals.gross}}");
    const std::string dir = folder.path().string();
    Result invoice = run("--invoice " + dir + "/invoice.json " + dir + "/line.html", folder);
    EXPECT_EQ(invoice.status, 0) << invoice.err;
    EXPECT_EQ(invoice.out, "Gutschrift RE-2026-042 5.569,20 €");
}

} // namespace
