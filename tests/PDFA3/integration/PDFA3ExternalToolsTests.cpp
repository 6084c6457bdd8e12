// The pdfa3-embed tool on real files, checked with qpdf, poppler's pdfdetach
// and pdfinfo, and pikepdf: the hand-made minimal PDF, one with named
// destinations, and a PDF written by our Qt WebEngine renderer; the embedded
// XML is a CII invoice written by the InvoiceXML writer.

#include "Platform/Files.h"
#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ledra {
namespace {

using testing::runShell;
using testing::shellQuoted;

// Paths come from build-time macros: the built tool, the fixture directory and a reference CII
// invoice XML that serves as the embedded file.
const std::string kTool = LEDRA_BINARY_DIR "/tools/pdfa3-embed/pdfa3-embed";
const std::string kFixtures = LEDRA_SOURCE_DIR "/tests/PDFA3/fixtures/";
const std::string kInvoiceXML = LEDRA_SOURCE_DIR "/tests/InvoiceXML/golden/standard19.zugferdEN16931.xml";

std::string q(const std::filesystem::path& path) { return shellQuoted(path.string()); }

// Runs the tool with a fixed title and date on input PDF, XML and output PDF, in that order, and
// returns its process result.
testing::ProcessResult embed(const std::filesystem::path& input, const std::filesystem::path& output) {
    return runShell(shellQuoted(kTool) + " --title RE-2025-001 --date 2025-03-07T14:05:09Z " + q(input) + " "
                    + shellQuoted(kInvoiceXML) + " " + q(output));
}

// Each instance runs the same checks on one fixture file named by the parameter.
class PDFA3EmbedOnFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(PDFA3EmbedOnFixture, OutputIsAValidFacturXFileThatKeepsTheInput) {
    TemporaryDirectory directory;
    const std::filesystem::path input = kFixtures + GetParam();
    const auto output = directory.path() / "out.pdf";
    const auto result = embed(input, output);
    ASSERT_EQ(result.status, 0) << result.output;

    // cmp over the input's byte count shows the output begins with the unchanged input, so the
    // update is only appended.
    const auto inputSize = std::filesystem::file_size(input);
    const auto prefix = runShell("cmp -n " + std::to_string(inputSize) + " " + q(input) + " " + q(output));
    EXPECT_EQ(prefix.status, 0) << prefix.output;

    // qpdf must report success, its no-errors line and no warning at all.
    const auto check = runShell("qpdf --check " + q(output));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    // Exactly one attachment, named factur-x.xml, must exist, and its extracted bytes must equal
    // the source XML.
    const auto list = runShell("pdfdetach -list " + q(output));
    EXPECT_EQ(list.output, "1 embedded files\n1: factur-x.xml\n");
    const auto saved = directory.path() / "saved.xml";
    const auto save = runShell("pdfdetach -save 1 -o " + q(saved) + " " + q(output));
    ASSERT_EQ(save.status, 0) << save.output;
    EXPECT_EQ(readFile(saved), readFile(kInvoiceXML));

    // The XMP must declare PDF/A part 3, conformance B, and the EN 16931 Factur-X level.
    const auto meta = runShell("pdfinfo -meta " + q(output));
    EXPECT_NE(meta.output.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos) << meta.output;
    EXPECT_NE(meta.output.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
    EXPECT_NE(meta.output.find("<fx:ConformanceLevel>EN 16931</fx:ConformanceLevel>"), std::string::npos);

    // pikepdf independently reads the PDF/A status, the Info Title and the first AF entry's
    // relationship, expected as "3B", the title and /Alternative.
    const auto pike = runShell("/usr/bin/python3 -c 'import sys, pikepdf; p = pikepdf.open(sys.argv[1]); "
                               "m = p.open_metadata(); print(m.pdfa_status, str(p.docinfo.Title), "
                               "str(p.Root.AF[0].AFRelationship))' "
                               + q(output));
    EXPECT_EQ(pike.output, "3B RE-2025-001 /Alternative\n");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PDFA3EmbedOnFixture,
                         ::testing::Values("minimal.pdf", "named-destinations.pdf", "renderer-sample.pdf"),
                         [](const auto& paramInfo) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so "named-destinations.pdf" becomes "nameddestinations".
                             std::string name = paramInfo.param;
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

// Running the tool on its own output must still pass qpdf and list exactly one attachment, so a
// second update does not leave two invoices.
TEST(PDFA3Embed, SecondUpdateOnTopOfTheFirstStaysValid) {
    TemporaryDirectory directory;
    const auto once = directory.path() / "once.pdf";
    const auto twice = directory.path() / "twice.pdf";
    ASSERT_EQ(embed(kFixtures + "renderer-sample.pdf", once).status, 0);
    const auto again = embed(once, twice);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(runShell("qpdf --check " + q(twice)).status, 0);
    EXPECT_EQ(runShell("pdfdetach -list " + q(twice)).output, "1 embedded files\n1: factur-x.xml\n");
}

TEST(PDFA3Embed, TitleBeyondLatin1ReadsBackInPdfinfoAndXMP) {
    TemporaryDirectory directory;
    const auto output = directory.path() / "out.pdf";
    // The en dash and euro sign lie beyond Latin-1. The title must read back unchanged from both
    // the Info dictionary and the XMP title; no --date is given here.
    const std::string title = "Rechnung für Müller – 100 €";
    const auto result =
        runShell(shellQuoted(kTool) + " --title " + shellQuoted(title) + " " + shellQuoted(kFixtures + "minimal.pdf")
                 + " " + shellQuoted(kInvoiceXML) + " " + q(output));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(runShell("pdfinfo " + q(output)).output.find("Title:           " + title + "\n"), std::string::npos);
    EXPECT_NE(runShell("pdfinfo -meta " + q(output)).output.find(">" + title + "</rdf:li>"), std::string::npos);
}

// Titles within Latin-1 whose bytes PDF document encoding reads differently (the
// no-break space is the euro sign there) are written as UTF-16BE; the others keep
// one byte per character.
TEST(PDFA3Embed, TitlesReadBackAsWrittenInPdfinfoAndQpdf) {
    TemporaryDirectory directory;
    // The flag says whether the Title must be written as UTF-16BE: true for the titles containing
    // U+00A0, U+00AD or U+0085, false for the plain one.
    const std::vector<std::pair<std::string, bool>> titles = {
        {"Rechnung\u00A0RE-2026-0001 · Müller", true},
        {"Stra\u00ADße \u0085 Ende", true},
        {"Rechnung RE-2026-0002 für Müller", false},
    };
    for (const auto& [title, utf16] : titles) {
        SCOPED_TRACE(title);
        const auto output = directory.path() / "out.pdf";
        const auto result =
            runShell(shellQuoted(kTool) + " --title " + shellQuoted(title) + " "
                     + shellQuoted(kFixtures + "minimal.pdf") + " " + shellQuoted(kInvoiceXML) + " " + q(output));
        ASSERT_EQ(result.status, 0) << result.output;
        const auto check = runShell("qpdf --check " + q(output));
        EXPECT_EQ(check.status, 0) << check.output;
        const auto info = runShell("pdfinfo " + q(output)).output;
        EXPECT_NE(info.find("Title:           " + title + "\n"), std::string::npos) << info;
        // qpdf's JSON v2 marks decoded Unicode strings with "u:". The script prints the /Title of
        // the last object in that listing that has one.
        const auto json = runShell("qpdf --json=2 --json-key=qpdf " + q(output) + " | /usr/bin/python3 -c "
                                   + shellQuoted("import json, sys\n"
                                                 "objects = json.load(sys.stdin)['qpdf'][1]\n"
                                                 "print([v['value']['/Title'] for v in objects.values()\n"
                                                 "       if '/Title' in v.get('value', {})][-1])"))
                              .output;
        EXPECT_EQ(json, "u:" + title + "\n");
        // UTF-16BE starts with its byte-order mark; otherwise the bytes are the characters.
        const std::string bytes = readFile(output);
        // Only the single-byte case has an exact expected form, with ü as byte 0xFC.
        const std::string latin1 =
            title == "Rechnung RE-2026-0002 für Müller" ? "(Rechnung RE-2026-0002 f\xFCr M\xFCller)" : "";
        // A Title string starting with FE FF shows which encoding the tool chose.
        EXPECT_EQ(bytes.find("/Title (\xFE\xFF") != std::string::npos, utf16);
        if (!utf16) {
            EXPECT_NE(bytes.find("/Title " + latin1), std::string::npos);
        }
    }
}

// Each damaged, encrypted or unsupported input must make the tool exit with status 1, print the
// expected message and leave no output file behind.
TEST(PDFA3Embed, RefusesFilesItCannotUpdateAndWritesNothing) {
    TemporaryDirectory directory;
    const auto dir = directory.path();
    const std::string minimal = kFixtures + "minimal.pdf";
    // qpdf makes the unsupported variants: one with object streams, one with AES-256 encryption,
    // and one with encryption but classic xref tables.
    ASSERT_EQ(runShell("qpdf --object-streams=generate " + shellQuoted(minimal) + " " + q(dir / "objstm.pdf")).status,
              0);
    ASSERT_EQ(runShell("qpdf --encrypt user owner 256 -- " + shellQuoted(minimal) + " " + q(dir / "enc.pdf")).status,
              0);
    ASSERT_EQ(runShell("qpdf --object-streams=disable --encrypt user owner 256 -- " + shellQuoted(minimal) + " "
                       + q(dir / "enc-classic.pdf"))
                  .status,
              0);
    const std::string bytes = readFile(minimal);
    // Cutting the file in half removes its startxref.
    writeFileAtomically(dir / "truncated.pdf", bytes.substr(0, bytes.size() / 2));
    // Cut off inside the startxref offset, and a negative offset.
    const auto startxref = bytes.rfind("startxref");
    ASSERT_NE(startxref, std::string::npos);
    const auto digits = bytes.find_first_of("0123456789", startxref);
    // Keeps the startxref keyword and only the first digit of its offset, so the offset points
    // somewhere other than the table.
    writeFileAtomically(dir / "cut-offset.pdf", bytes.substr(0, digits + 1));
    writeFileAtomically(dir / "negative.pdf", bytes.substr(0, startxref) + "startxref\n-1\n%%EOF\n");
    writeFileAtomically(dir / "garbage.pdf", std::string(3000, '\x9C'));
    // Prepending a startxref puts text before the header, which must be the first bytes.
    writeFileAtomically(dir / "headerless.pdf", "startxref\n0\n" + bytes);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"objstm.pdf", "Querverweis-Streams oder Objekt-Streams werden nicht unterstützt"},
        {"enc-classic.pdf", "verschlüsselte PDF-Dateien werden nicht unterstützt"},
        {"truncated.pdf", "kein startxref am Dateiende: Die Datei ist beschädigt oder unvollständig"},
        {"cut-offset.pdf", "Die Datei ist beschädigt oder unvollständig: keine Querverweistabelle an Offset "},
        {"negative.pdf", "Die Datei ist beschädigt oder unvollständig: keine Querverweistabelle an Offset -1"},
        {"garbage.pdf", "keine PDF-Datei"},
        {"headerless.pdf", "keine PDF-Datei"},
    };
    for (const auto& [name, message] : cases) {
        const auto output = dir / ("out-" + name);
        const auto result = embed(dir / name, output);
        // Each case is checked independently, so every failing input is reported rather than only
        // the first.
        EXPECT_EQ(result.status, 1) << name << ": " << result.output;
        EXPECT_NE(result.output.find(message), std::string::npos) << name << ": " << result.output;
        EXPECT_FALSE(std::filesystem::exists(output)) << name;
    }
    // qpdf's own encrypted output (with whatever cross-reference form it chose) is refused too.
    const auto encrypted = embed(dir / "enc.pdf", dir / "out-enc.pdf");
    // Only the status and the missing output are checked, since the message depends on which form
    // qpdf chose.
    EXPECT_EQ(encrypted.status, 1) << encrypted.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out-enc.pdf"));
}

} // namespace
} // namespace ledra
