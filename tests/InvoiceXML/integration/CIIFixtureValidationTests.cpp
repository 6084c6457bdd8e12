// The fixture set written for both profiles and checked with the official
// EN 16931 / XRechnung rules (validate-cii), plus the cii-writer tool.

#include "InvoiceXML/CIIWriter.h"

#include "../FixtureSupport.h"
#include "Platform/Files.h"
#include "Support/CIIValidator.h"
#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ledra {
namespace {

using testing::fixture;

// The command-line tool is run through a shell, and every tool test first asserts that this path
// exists.
const std::string kTool = LEDRA_BINARY_DIR "/tools/cii-writer/cii-writer";

using testing::ProcessResult;
using testing::runShell;
using testing::shellQuoted;

// One row of the fixture table, with an expectation for each profile.
struct FixtureCase {
    const char* name;
    // nullopt: the document is valid for the profile; otherwise the German text
    // of the local check that refuses it.
    std::optional<std::string> zugferd;
    // Same meaning as zugferd, but used when the profile is xrechnung30.
    std::optional<std::string> xrechnung;
    // A variant of the fixture: its own label and the change made before decoding.
    const char* variant = nullptr;
    // Applied to the parsed JSON before decoding. fixture() skips an empty function, so rows
    // without a variant use the file as it is.
    std::function<void(nlohmann::json&)> change = {};
};

void zeroQuantityAndZeroPrice(nlohmann::json& j) {
    j["items"][0]["quantityMinutes"] = 0;
    j["items"][0]["netCents"] = 0;
    j["items"][1]["unitPriceCents"] = 0;
    j["items"][1]["netCents"] = 0;
    j["vatBreakdown"][0]["baseCents"] = 0;
    j["vatBreakdown"][0]["taxCents"] = 0;
    j["totals"] = {{"netCents", 0}, {"taxCents", 0}, {"grossCents", 0}};
}

void longTexts(nlohmann::json& j) {
    // 4000 repetitions of a note holding an umlaut, an ampersand and tag markup exercise escaping
    // at scale. The other fields are long runs of one plain letter.
    std::string note;
    for (int i = 0; i < 4000; ++i)
        note += "\u00c4 & <b> ";
    j["notes"] = note;
    j["items"][0]["description"] = std::string(20000, 'x');
    j["buyer"]["name"] = std::string(2000, 'B');
    j["paymentTermsText"] = std::string(5000, 'Z');
}

// Line breaks of every kind inside texts, and discount entries ended by CR LF.
void carriageReturns(nlohmann::json& j) {
    // This mixes CR LF with a lone CR. The discount line in the payment terms ends with CR LF,
    // which both profiles are expected to accept.
    j["notes"] = "Zeile 1\r\nZeile 2\rZeile 3";
    j["items"][0]["description"] = "Beratung\r\nvor Ort";
    j["paymentTermsText"] = "Zahlbar in 30 Tagen.\r\n#SKONTO#TAGE=7#PROZENT=2.00#\r\n";
}

// Optional texts that hold nothing XML can carry: their elements are left out.
void blankOptionalTexts(nlohmann::json& j) {
    // Each value is only control characters, with or without spaces. The expected results are that
    // XRechnung refuses with BR-DE-15, because the buyer reference is then empty, and that ZUGFeRD
    // accepts with no empty element written.
    j["buyer"]["buyerReference"] = "\u0001\u0002";
    j["seller"]["bic"] = " \u0007 ";
    j["seller"]["taxNumber"] = "\u001b";
    j["items"][0]["title"] = "\u0001";
    j["notes"] = "\u000b\r\n";
}

// The whole line sum of the category as the base of two entries.
void duplicateVATEntry(nlohmann::json& j) {
    // The two bases add up to 194750, the line sum of category S named in the
    // line-outside-its-bucket row. Even so, the expected text refuses a category that is listed
    // twice.
    j["vatBreakdown"] = {{{"taxTreatment", "standard19"}, {"baseCents", 76000}, {"taxCents", 14440}},
                         {{"taxTreatment", "standard19"}, {"baseCents", 118750}, {"taxCents", 22563}}};
}

// Dates just after Berlin midnight (a day later than in UTC) and an IBAN typed in
// groups: still valid for both rule sets.
void berlinMidnightsAndGroupedIBAN(nlohmann::json& j) {
    j["issueDate"] = "2025-12-31T23:15:00Z";
    j["deliveryPeriod"] = {{"start", "2025-12-01T23:00:00Z"}, {"end", "2025-12-15T23:00:00Z"}};
    j["dueDate"] = "2025-12-31T23:15:00Z";
    j["precedingInvoice"]["issueDate"] = "2025-12-15T23:30:00Z";
    j["seller"]["iban"] = "DE02 1203 0000 0000 2020 51";
}

// Shared by the no-phone row and the tool test, which expects exactly this text followed by a
// newline.
const std::string kNoPhone = "BR-DE-6: Seller-Kontakt-Telefon (BT-42) ist f\u00fcr dieses Profil Pflicht.";

// Rows without a variant are labelled by fixture name, and rows with one reuse a base fixture
// under the variant's label. Where only the xrechnung text is set, the ZUGFeRD profile is expected
// to accept the document.
const FixtureCase kFixtures[] = {
    {"standard19", {}, {}},
    {"reduced7", {}, {}},
    {"mixed-rates", {}, {}},
    {"reverse-charge", {}, {}},
    {"kleinunternehmer", {}, {}},
    {"zero-rated", {}, {}},
    {"cancellation", {}, {}},
    {"many-lines", {}, {}},
    {"umlauts-ampersands", {}, {}},
    {"control-characters", {}, {}},
    {"no-phone", {}, kNoPhone},
    {"no-phone-no-reference", {}, "BR-DE-15: BuyerReference (BT-10) ist f\u00fcr dieses Profil Pflicht."},
    {"refused-line-total", "BR-CO-10: Summe Positionsnetto (194750) \u2260 BT-106 (194751).",
     "BR-CO-10: Summe Positionsnetto (194750) \u2260 BT-106 (194751)."},
    {"refused-tax-number-only",
     "BR-CO-26: USt-IdNr. des Verk\u00e4ufers (BT-31) fehlt \u2014 eine Steuernummer allein identifiziert den "
     "Verk\u00e4ufer nicht.",
     "BR-CO-26: USt-IdNr. des Verk\u00e4ufers (BT-31) fehlt \u2014 eine Steuernummer allein identifiziert den "
     "Verk\u00e4ufer nicht."},
    {"refused-reverse-charge-no-buyer-vat",
     "BR-AE-02: Reverse Charge (\u00a7 13b/AE) verlangt eine USt-IdNr. des K\u00e4ufers (BT-48).",
     "BR-AE-02: Reverse Charge (\u00a7 13b/AE) verlangt eine USt-IdNr. des K\u00e4ufers (BT-48)."},
    {"refused-blank-item-name", "BR-25: Position 2 hat keinen Artikelnamen (BT-153): Titel und Beschreibung sind leer.",
     "BR-25: Position 2 hat keinen Artikelnamen (BT-153): Titel und Beschreibung sind leer."},
    {"refused-vat-id-without-prefix",
     "BR-CO-09: USt-IdNr. des Verk\u00e4ufers (123456789) beginnt nicht mit einem L\u00e4nderk\u00fcrzel nach "
     "ISO 3166-1.",
     "BR-CO-09: USt-IdNr. des Verk\u00e4ufers (123456789) beginnt nicht mit einem L\u00e4nderk\u00fcrzel nach "
     "ISO 3166-1."},
    {"refused-empty-buyer-address", "BR-11: Adresse des K\u00e4ufers ohne L\u00e4ndercode (BT-55).",
     "BR-11: Adresse des K\u00e4ufers ohne L\u00e4ndercode (BT-55)."},
    {"standard19",
     {},
     {},
     "discount-terms",
     [](nlohmann::json& j) { j["paymentTermsText"] = "Zahlbar in 30 Tagen.\n#SKONTO#TAGE=7#PROZENT=2.00#\n"; }},
    {"standard19", {}, {}, "swiss-francs", [](nlohmann::json& j) { j["currencyCode"] = "CHF"; }},
    {"standard19", {}, {}, "zero-quantity-and-zero-price", zeroQuantityAndZeroPrice},
    {"standard19", {}, {}, "long-texts", longTexts},
    {"standard19",
     {},
     "BR-DE-18: Zeile \u201e#1 Zahlbar sofort\u201c der Zahlungsbedingungen (BT-20) ist keine g\u00fcltige "
     "Skonto-Angabe (#SKONTO#TAGE=n#PROZENT=n.nn#, wahlweise mit BASISBETRAG=n.nn# am Ende, abgeschlossen mit "
     "einem Zeilenumbruch).",
     "hash-payment-terms",
     [](nlohmann::json& j) { j["paymentTermsText"] = "#1 Zahlbar sofort"; }},
    {"standard19", "BR-CL-04: W\u00e4hrungscode \u201eXYZ\u201c (BT-5) ist kein Code nach ISO 4217.",
     "BR-CL-04: W\u00e4hrungscode \u201eXYZ\u201c (BT-5) ist kein Code nach ISO 4217.", "unknown-currency",
     [](nlohmann::json& j) { j["currencyCode"] = "XYZ"; }},
    {"standard19", "BR-07: Name des K\u00e4ufers (BT-44) fehlt.", "BR-07: Name des K\u00e4ufers (BT-44) fehlt.",
     "no-buyer-name", [](nlohmann::json& j) { j["buyer"]["name"] = " "; }},
    {"standard19",
     "BR-S-08: Summe Positionsnetto der USt-Kategorie S mit 19.00 % (76000) \u2260 Basis in der "
     "USt-Aufschl\u00fcsselung (194750).",
     "BR-S-08: Summe Positionsnetto der USt-Kategorie S mit 19.00 % (76000) \u2260 Basis in der "
     "USt-Aufschl\u00fcsselung (194750).",
     "line-outside-its-bucket", [](nlohmann::json& j) { j["items"][1]["taxTreatment"] = "reduced7"; }},
    {"standard19",
     "BR-S-08: USt-Kategorie S mit 19.00 % steht 2-mal in der USt-Aufschl\u00fcsselung (BG-23); ihre Basis muss in "
     "einem Eintrag der Summe Positionsnetto dieser Kategorie entsprechen.",
     "BR-S-08: USt-Kategorie S mit 19.00 % steht 2-mal in der USt-Aufschl\u00fcsselung (BG-23); ihre Basis muss in "
     "einem Eintrag der Summe Positionsnetto dieser Kategorie entsprechen.",
     "one-category-twice-in-the-vat-breakdown", duplicateVATEntry},
    {"standard19", {}, {}, "carriage-returns", carriageReturns},
    {"cancellation", {}, {}, "berlin-midnights-and-grouped-iban", berlinMidnightsAndGroupedIBAN},
    {"standard19",
     {},
     "BR-DE-15: BuyerReference (BT-10) ist f\u00fcr dieses Profil Pflicht.",
     "blank-optional-texts",
     blankOptionalTexts},
};

// Every accepted document is written to a temporary directory, one control file is added,
// everything is validated in one call, and each report is matched back by path. Refused documents
// are checked only for their exact description.
TEST(CIIFixtureSet, ValidFixturesPassTheOfficialRulesAndRefusedOnesCarryTheirGermanText) {
    // Without the validator every report lookup would fail, so a missing validator stops the test
    // here with its path.
    ASSERT_TRUE(std::filesystem::exists(testing::ciiValidatorPath())) << testing::ciiValidatorPath();
    TemporaryDirectory directory;
    // Each written file with its label and whether it is an XRechnung.
    std::vector<std::pair<std::filesystem::path, bool>> files;
    // labels is kept index-parallel to files, and the report loop relies on this to name each
    // result.
    std::vector<std::string> labels;

    for (const auto& c : kFixtures) {
        // A variant's label replaces the fixture name, so that output file names stay unique.
        const std::string name = c.variant ? c.variant : c.name;
        // The document is decoded once and written for each profile.
        const auto document = fixture(c.name, c.change);
        for (const auto profile : allInvoiceProfiles) {
            const auto& expected = profile == InvoiceProfile::xrechnung30 ? c.xrechnung : c.zugferd;
            const std::string label = name + " / " + rawValue(profile);
            SCOPED_TRACE(label);
            // A refused case must throw CIIValidationError with exactly the expected text. It is
            // skipped afterwards, so it is never validated.
            if (expected) {
                try {
                    CIIWriter::writeData(document, profile);
                    ADD_FAILURE() << "written although a check should refuse it";
                } catch (const CIIValidationError& error) {
                    EXPECT_EQ(error.description(), *expected);
                }
                continue;
            }
            // Any other exception type from writeData is not caught and fails the whole test.
            std::string xml;
            try {
                xml = CIIWriter::writeData(document, profile);
            } catch (const CIIValidationError& error) {
                ADD_FAILURE() << "refused: " << error.description();
                continue;
            }
            // An optional text with nothing to carry is left out, never written empty.
            EXPECT_EQ(xml.find("></"), std::string::npos) << "an empty element";
            // The name is label.profile.xml, unique across rows and profiles.
            const auto file = directory.path() / (name + "." + rawValue(profile) + ".xml");
            writeFileAtomically(file, xml);
            // The flag selects the XRechnung or the EN 16931 batch in validateCII.
            files.emplace_back(file, profile == InvoiceProfile::xrechnung30);
            labels.push_back(label);
        }
    }

    // A control: an invoice whose grand total does not add up must be refused
    // by the validator, so that a validator that cannot run is never a pass.
    std::string broken = CIIWriter::writeData(fixture("standard19"), InvoiceProfile::zugferdEN16931);
    // If this total ever stops appearing in the output, find returns npos and replace throws
    // std::out_of_range, which fails the test.
    const std::string grand = "<ram:GrandTotalAmount>2317.53</ram:GrandTotalAmount>";
    // One cent more breaks BR-CO-15, the rule that the grand total equals the net total plus the
    // tax total, and the loop expects exactly that fatal finding.
    broken.replace(broken.find(grand), grand.size(), "<ram:GrandTotalAmount>2317.54</ram:GrandTotalAmount>");
    const auto control = directory.path() / "broken.xml";
    writeFileAtomically(control, broken);
    // false puts the control in the EN 16931 batch.
    files.emplace_back(control, false);
    labels.push_back("control");

    // Two batches, one per rule set.
    const auto reports = testing::validateCII(files);
    // Reports are looked up by path, not by position, and ASSERT_NE stops at the first file the
    // validator did not report on.
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        const auto found = reports.find(files[i].first);
        ASSERT_NE(found, reports.end());
        const auto& report = found->second;
        // The control must fail with status 1 and the BR-CO-15 finding. Every other file must pass
        // with both schema=ok and zero fatals.
        if (labels[i] == "control") {
            EXPECT_EQ(report.status, 1) << report.output;
            EXPECT_NE(report.output.find("fatal BR-CO-15"), std::string::npos) << report.output;
            continue;
        }
        EXPECT_EQ(report.status, 0) << report.output;
        EXPECT_NE(report.output.find("schema=ok fatal=0"), std::string::npos) << report.output;
    }
}

// What an XML reader gives back of a text with carriage returns is the text itself.
TEST(CIIFixtureSet, ATextWithCarriageReturnsArrivesUnchanged) {
    // Writes the carriage-returns variant and reads it back with an independent XML parser.
    TemporaryDirectory directory;
    const auto file = directory.path() / "carriage-returns.xml";
    writeFileAtomically(file,
                        CIIWriter::writeData(fixture("standard19", carriageReturns), InvoiceProfile::xrechnung30));
    // Runs xmllint with the XPath string() of the given path. local-name() matches elements
    // without binding any namespace prefix. Output is collected in 4096-byte chunks until fread
    // returns 0.
    const auto read = [&](const std::string& path) {
        FILE* pipe = ::popen(
            ("xmllint --xpath " + shellQuoted("string(" + path + ")") + " " + shellQuoted(file.string())).c_str(), "r");
        std::string text;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        // A non-zero status from pclose means xmllint failed or matched nothing it could print.
        EXPECT_EQ(::pclose(pipe), 0);
        if (!text.empty() && text.back() == '\n') text.pop_back(); // xmllint ends its output with one
        return text;
    };
    // [1] takes the first note. A CR only survives parsing because the writer emits it as &#13;,
    // since a literal CR would arrive as LF.
    EXPECT_EQ(read("//*[local-name()='IncludedNote'][1]/*[local-name()='Content']"), "Zeile 1\r\nZeile 2\rZeile 3");
    EXPECT_EQ(read("//*[local-name()='SpecifiedTradeProduct'][1]/*[local-name()='Description']"),
              "Beratung\r\nvor Ort");
}

// Covers writing to a path, writing to standard output, refusal, usage errors and an output path
// that is no regular file.
TEST(CIIWriterTool, WritesThePrivateFileOrRefusesWithTheGermanText) {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
    TemporaryDirectory directory;

    const auto output = directory.path() / "out.xml";
    // The tool's arguments are --profile, the profile's raw value, the input JSON and an optional
    // output path.
    const auto ok = runShell(shellQuoted(kTool) + " --profile xrechnung30 "
                             + shellQuoted(testing::fixturePath("cancellation")) + " " + shellQuoted(output.string()));
    EXPECT_EQ(ok.status, 0) << ok.output;
    // The file's bytes must equal what the library writes for the same fixture and profile.
    EXPECT_EQ(readFile(output), CIIWriter::writeData(fixture("cancellation"), InvoiceProfile::xrechnung30));
    struct stat info {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    // Only the owner may read and write the file: mode 0600 after masking the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto toStdout =
        runShell(shellQuoted(kTool) + " --profile zugferdEN16931 " + shellQuoted(testing::fixturePath("standard19")));
    // Without an output path, the XML goes to standard output, identical to the library's output.
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_EQ(toStdout.output, CIIWriter::writeData(fixture("standard19"), InvoiceProfile::zugferdEN16931));

    const auto refusedPath = directory.path() / "refused.xml";
    const auto refused =
        runShell(shellQuoted(kTool) + " --profile xrechnung30 " + shellQuoted(testing::fixturePath("no-phone")) + " "
                 + shellQuoted(refusedPath.string()));
    // A refusal exits with 1, prints only the check's text and never creates the output file.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, kNoPhone + "\n");
    EXPECT_FALSE(std::filesystem::exists(refusedPath));

    struct Usage {
        std::string arguments;
        int status;
    };
    // Status 2 covers no arguments, a profile name that is no raw value, a missing --profile and
    // too many paths. Status 1 covers an input that does not exist and one that is XML rather than
    // fixture JSON.
    const Usage usages[] = {
        {"", 2},
        {"--profile xrechnung " + shellQuoted(testing::fixturePath("standard19")), 2},
        {shellQuoted(testing::fixturePath("standard19")), 2},
        {"--profile xrechnung30 a.json b.xml c.xml", 2},
        {"--profile xrechnung30 " + shellQuoted((directory.path() / "missing.json").string()), 1},
        {"--profile xrechnung30 " + shellQuoted(LEDRA_TEST_SOURCE_DIR "/golden/standard19.zugferdEN16931.xml"), 1},
    };
    for (const auto& usage : usages) {
        const auto result = runShell(shellQuoted(kTool) + " " + usage.arguments);
        EXPECT_EQ(result.status, usage.status) << usage.arguments << "\n" << result.output;
        // No failing invocation may print any XML.
        EXPECT_EQ(result.output.find("<?xml"), std::string::npos) << usage.arguments;
    }

    // An output path that is no regular file (a device, a pipe) is never replaced.
    const auto pipe = directory.path() / "pipe";
    // mkfifo creates a named pipe. The rest of the test depends on it, hence ASSERT_EQ.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto special = runShell(shellQuoted(kTool) + " --profile zugferdEN16931 "
                                  + shellQuoted(testing::fixturePath("standard19")) + " " + shellQuoted(pipe.string()));
    EXPECT_EQ(special.status, 1) << special.output;
    // Still a FIFO afterwards, so the tool neither wrote through it nor renamed a file over it.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

// The tool writes the day in Berlin also where the process runs in UTC: an invoice
// issued at 00:30 on 1 March is dated 1 March.
TEST(CIIWriterTool, DatesAreTheBerlinDayInAProcessOnUTC) {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
    TemporaryDirectory directory;
    auto json = testing::fixtureJson("standard19");
    // 23:30 UTC on 28 February 2026 is 00:30 on 1 March in Berlin (UTC+1 in winter). Likewise,
    // 23:00 UTC on 31 January and 27 February are the Berlin midnights of 1 and 28 February.
    json["issueDate"] = "2026-02-28T23:30:00Z";
    json["deliveryPeriod"] = {{"start", "2026-01-31T23:00:00Z"}, {"end", "2026-02-27T23:00:00Z"}};
    // 23:30 UTC on 14 March is still winter time in Berlin, so the due day is 15 March.
    json["dueDate"] = "2026-03-14T23:30:00Z";
    const auto input = directory.path() / "after-midnight.json";
    writeFileAtomically(input, json.dump());
    for (const auto profile : allInvoiceProfiles) {
        // TZ=UTC makes the process's local time UTC, so a conversion through local time would
        // print the UTC day instead.
        const auto result = runShell("TZ=UTC " + shellQuoted(kTool) + " --profile " + rawValue(profile) + " "
                                     + shellQuoted(input.string()));
        ASSERT_EQ(result.status, 0) << result.output;
        // The search strings include the line break and the indentation, so they also pin each
        // date's depth in the serialized tree.
        for (const char* date : {"<ram:IssueDateTime>\n      <udt:DateTimeString format=\"102\">20260301<",
                                 "<ram:StartDateTime>\n          <udt:DateTimeString format=\"102\">20260201<",
                                 "<ram:EndDateTime>\n          <udt:DateTimeString format=\"102\">20260228<",
                                 "<ram:DueDateDateTime>\n          <udt:DateTimeString format=\"102\">20260315<"}) {
            EXPECT_NE(result.output.find(date), std::string::npos) << rawValue(profile) << ": " << date;
        }
    }
}

// A write that fails midway (a full device, a file-size limit, a full tmpfs) exits
// with 1 and the system's reason; a path is then left as it was, with no temporary
// file beside it.
TEST(CIIWriterTool, AFailedWriteExitsNonZeroAndLeavesNoPartialFile) {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
    TemporaryDirectory directory;
    const std::string write =
        shellQuoted(kTool) + " --profile zugferdEN16931 " + shellQuoted(testing::fixturePath("many-lines"));
    // The output must exceed 8192 bytes, so that it overruns both the size limit and the 8 KiB
    // tmpfs below.
    ASSERT_GT(CIIWriter::writeData(fixture("many-lines"), InvoiceProfile::zugferdEN16931).size(), 8192u);

    // /dev/full fails every write with ENOSPC. The braces make the shell apply the redirection to
    // the tool.
    const auto full = runShell("{ " + write + " > /dev/full; }");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.output, "cii-writer: cannot write standard output: No space left on device\n");

    // A file-size limit of 1 KiB (with SIGXFSZ ignored) makes every longer write fail.
    const auto existing = directory.path() / "out.xml";
    // This content must still be there after the failed write.
    writeFileAtomically(existing, "alt");
    // Ignoring SIGXFSZ makes an oversized write return an error instead of killing the process,
    // and ulimit -f 1 allows one block. exec gives the shell's status to the tool.
    const std::string limited = "trap '' XFSZ; ulimit -f 1; ";
    const auto toPath =
        runShell("sh -c " + shellQuoted(limited + "exec " + write + " " + shellQuoted(existing.string())));
    EXPECT_EQ(toPath.status, 1) << toPath.output;
    EXPECT_NE(toPath.output.find("File too large"), std::string::npos) << toPath.output;
    // The file is unchanged, so the failed write did not replace it.
    EXPECT_EQ(readFile(existing), "alt");
    const auto toStdout = runShell(
        "sh -c "
        + shellQuoted(limited + "exec " + write + " > " + shellQuoted((directory.path() / "stdout.xml").string())));
    EXPECT_EQ(toStdout.status, 1) << toStdout.output;
    EXPECT_NE(toStdout.output.find("cannot write standard output: File too large"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // Exactly two names are left, so the failed write to a path left no temporary file beside
    // out.xml.
    EXPECT_EQ(names, (std::vector<std::string>{"out.xml", "stdout.xml"}));

    // A real full file system: an 8 KiB tmpfs in a private mount namespace.
    const auto mount = directory.path() / "tmpfs";
    std::filesystem::create_directory(mount);
    const std::string m = shellQuoted(mount.string());
    // unshare -m gives the mount a private namespace. Exit 77 marks a failed mount, each write's
    // status is echoed, and ls -A also lists hidden names.
    const auto tmpfs = runShell("unshare -m sh -c "
                                + shellQuoted("mount -t tmpfs -o size=8k tmpfs " + m + " 2>/dev/null || exit 77; "
                                              + write + " " + m + "/out.xml; echo path=$?; " + write + " > " + m
                                              + "/stdout.xml; echo stdout=$?; " + "ls -A " + m));
    // The test is skipped, not failed, when the mount cannot be made or the shell never reached
    // the first echo.
    if (tmpfs.status == 77 || tmpfs.output.find("path=") == std::string::npos) {
        GTEST_SKIP() << "no private mount namespace here: " << tmpfs.output;
    }
    EXPECT_NE(tmpfs.output.find("No space left on device"), std::string::npos) << tmpfs.output;
    EXPECT_NE(tmpfs.output.find("path=1\n"), std::string::npos) << tmpfs.output;
    // The listing holds only the (truncated) stdout.xml the shell made: no partial out.xml.
    const std::string tail = "stdout=1\nstdout.xml\n";
    // An ends-with check: the tool failed on standard output, and the directory holds only
    // stdout.xml.
    EXPECT_TRUE(tmpfs.output.size() >= tail.size()
                && tmpfs.output.compare(tmpfs.output.size() - tail.size(), tail.size(), tail) == 0)
        << tmpfs.output;
}

} // namespace
} // namespace ledra
