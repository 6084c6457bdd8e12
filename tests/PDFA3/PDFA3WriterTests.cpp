/*
 * These tests cover PDFA3Writer, which appends an incremental update to an existing PDF. The
 * update holds a rewritten catalog and information dictionary, XMP metadata, an sRGB ICC output
 * intent, embedded files and a names dictionary, and its trailer's Prev points at the input's
 * startxref. Each test reads the output back through PDFParser via Written and checks object
 * numbers, trailer keys and raw bytes, including that the input bytes stay as the output's prefix.
 * Further cases cover numbering when the input's Size or Info are absent or inconsistent, refusals
 * thrown as PDFA3Error, date texts and the built-in ICC profile.
 */
#include "PDFA3/PDFA3Writer.h"

#include "PDFA3/PDFParser.h"
#include "PDFTestSupport.h"
#include "Platform/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace ledra {
namespace {

using O = PDFObject;
using testing::pdfFixture;
using testing::simplePDF;

// Fixed metadata keeps the output byte-exact. The date becomes both PDF dates and the XMP
// CreateDate, and the UUID's first 16 characters form the /ID when the input has none.
const PDFA3Writer::Metadata kMetadata{
    .title = "RE-2025-001",
    .date = *parseISO8601("2025-03-07T14:05:09Z"),
    .documentUUID = "6f1c2a1e-0000-4000-8000-000000000001",
};

// A generic attachment whose description and relationship differ from those of the Factur-X file.
PDFA3Writer::Attachment attachment(std::string fileName, std::string data = "<x/>") {
    return {.fileName = std::move(fileName),
            .mimeType = "text/xml",
            .data = std::move(data),
            .description = "d",
            .relationship = "Data"};
}

// The output read back with our own parser.
struct Written {
    std::string bytes;
    // Declared after bytes, so it is built from bytes that are already set; members are
    // initialised in declaration order.
    ParsedPDF parsed;
    explicit Written(std::string output) : bytes(std::move(output)), parsed(PDFParser::open(bytes)) {}
    PDFObject object(int64_t number) const { return PDFParser::resolve(number, parsed.xref, bytes); }
    // The resolved object is stored in cache so that the returned reference outlives the call;
    // cache is mutable so a const Written can fill it.
    const O::Dictionary& dictionary(int64_t number) const {
        cache.push_back(object(number));
        return *cache.back().dictionaryValue();
    }
    mutable std::vector<PDFObject> cache = std::vector<PDFObject>(0);
};

// Returns the PDFA3Error that fn throws. If fn returns normally, it records a test failure and
// returns NotAPDF, so the caller's comparison still has a value.
template <class F>
PDFA3Error errorOf(F&& fn) {
    try {
        fn();
    } catch (const PDFA3Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected a PDFA3Error";
    return PDFA3Error(PDFA3Error::NotAPDF{});
}

TEST(PDFA3WriterGolden, MinimalPDFGetsExactlyTheseBytes) {
    const std::string input = pdfFixture("minimal.pdf");
    const std::string output = PDFA3Writer::embedFacturX(input, pdfFixture("invoice.xml"), {}, kMetadata);
    const std::string goldenPath = LEDRA_TEST_SOURCE_DIR "/golden/minimal-facturx.pdf";
    // With LEDRA_UPDATE_GOLDEN set, the golden file is first overwritten with this output, so the
    // comparison below then matches by construction.
    if (std::getenv("LEDRA_UPDATE_GOLDEN")) {
        std::ofstream(goldenPath, std::ios::binary) << output;
    }
    EXPECT_EQ(output, readFile(goldenPath));
    // The update is appended: the input comes through unchanged at the front.
    EXPECT_EQ(output.substr(0, input.size()), input);
}

TEST(PDFA3Writer, UpdateChainsToTheInputAndReplacesCatalogAndInfo) {
    const std::string input = pdfFixture("minimal.pdf"); // Size 7, Root 1 0 R, Info 6 0 R
    const Written out(PDFA3Writer::embedFacturX(input, "<xml/>", {}, kMetadata));
    const auto& trailer = out.parsed.trailer;
    // 7 input objects plus 6 new ones (7 ICC profile, 8 output intent, 9 metadata, 10 file stream,
    // 11 file spec, 12 names). Info is rewritten in place as object 6.
    EXPECT_EQ(trailer.at("Size"), O::integer(13));
    EXPECT_EQ(trailer.at("Root"), O::ref(1));
    EXPECT_EQ(trailer.at("Info"), O::ref(6));
    EXPECT_EQ(trailer.at("Prev"), O::integer(PDFParser::open(input).startxref));
    // Exactly Size, Root, Info, Prev and ID.
    EXPECT_EQ(trailer.size(), 5u);
    // No /ID in the input: the first 16 bytes of the document id, twice.
    EXPECT_EQ(trailer.at("ID"), O::array({O::hexString("6f1c2a1e-0000-40"), O::hexString("6f1c2a1e-0000-40")}));
    // Two xref subsections: "1 1" for the catalog, and "6 7" for objects 6 through 12.
    EXPECT_NE(out.bytes.find("\nxref\n1 1\n"), std::string::npos);
    EXPECT_NE(out.bytes.find(" n \n6 7\n"), std::string::npos);

    const auto& catalog = out.dictionary(1);
    EXPECT_EQ(catalog.at("Pages"), O::ref(2));
    EXPECT_EQ(catalog.at("Metadata"), O::ref(9));
    EXPECT_EQ(catalog.at("OutputIntents"), O::array({O::ref(8)}));
    EXPECT_EQ(catalog.at("Names"), O::ref(12));
    EXPECT_EQ(catalog.at("AF"), O::array({O::ref(11)}));

    const auto& info = out.dictionary(6);
    EXPECT_EQ(info, (O::Dictionary{{"CreationDate", O::string("D:20250307140509+00'00'")},
                                   {"Creator", O::string("ledra")},
                                   {"ModDate", O::string("D:20250307140509+00'00'")},
                                   {"Producer", O::string("ledra (sarvo suite)")},
                                   {"Title", O::string("RE-2025-001")}}));
    // Object 7 is the ICC stream, holding the whole built-in profile.
    EXPECT_EQ(out.object(7).bytesValue()->size(), PDFA3Writer::srgbProfile()->size());
    EXPECT_EQ(out.dictionary(8).at("DestOutputProfile"), O::ref(7));
    EXPECT_EQ(out.dictionary(8).at("S"), O::name("GTS_PDFA1"));
    EXPECT_EQ(out.dictionary(10).at("Subtype"), O::name("text/xml"));
    EXPECT_EQ(*out.object(10).bytesValue(), "<xml/>");
    EXPECT_EQ(out.dictionary(11).at("AFRelationship"), O::name("Alternative"));
    // embedFacturX fixes the Factur-X file's name, relationship and description.
    EXPECT_EQ(out.dictionary(11).at("Desc"), O::string("Factur-X/ZUGFeRD-Rechnungsdaten (EN 16931)"));
    EXPECT_EQ(out.dictionary(12).at("EmbeddedFiles"),
              O::dict({{"Names", O::array({O::string("factur-x.xml"), O::ref(11)})}}));
}

TEST(PDFA3Writer, StringsAndNamesOfTheInputComeOutByteForByte) {
    const std::string input = pdfFixture("named-destinations.pdf");
    const Written out(PDFA3Writer::embedFacturX(input, "<xml/>", {}, kMetadata));
    // Only the appended bytes, so the matches cannot come from the input itself.
    const std::string update = out.bytes.substr(input.size());
    // The names dictionary (object 6 in the input) is copied into the new one,
    // its key string with the umlaut bytes unchanged (C3 B6 C3 9F).
    EXPECT_NE(update.find("/Dests << /Names [(Gr\xC3\xB6\xC3\x9F"
                          "e) [3 0 R /XYZ 0 842 0]] >>"),
              std::string::npos);
    // Names keep their #-escapes exactly as they were in the input.
    EXPECT_NE(update.find("/Dests << /Gr#C3#B6#C3#9Fe [3 0 R /Fit] >>"), std::string::npos);
    // A line continuation inside a string is no part of it.
    EXPECT_NE(update.find("/Lang (de-DE)"), std::string::npos);
    EXPECT_EQ(out.dictionary(1).at("Dests"),
              PDFParser::resolve(1, PDFParser::open(input).xref, input).dictionaryValue()->at("Dests"));
    // The input's /ID stays as it was.
    EXPECT_EQ(out.parsed.trailer.at("ID"), PDFParser::open(input).trailer.at("ID"));
}

TEST(PDFA3Writer, NewNumbersNeverReuseExistingObjects) {
    // /Size 2 understates the five objects that the table lists.
    const std::string input =
        simplePDF({"<< /Type /Catalog >>", "(two)", "(three)", "(four)", "(five)"}, "/Size 2 /Root 1 0 R /Info 9 0 R");
    const Written out(PDFA3Writer::embed(input, {attachment("a.xml")}, kMetadata));
    // Objects 2–5 still resolve to the input's strings, so none of them was reused.
    for (int number = 2; number <= 5; ++number)
        EXPECT_EQ(out.object(number).kind(), O::Kind::string);
    // A dangling /Info number is kept for the information dictionary; new objects start above it.
    EXPECT_EQ(out.parsed.trailer.at("Info"), O::ref(9));
    // New numbers start at 10: ICC 10, intent 11, metadata 12, one attachment at 13 and 14, names
    // 15. Size is 16.
    EXPECT_EQ(out.dictionary(1).at("Metadata"), O::ref(12));
    EXPECT_EQ(out.parsed.trailer.at("Size"), O::integer(10 + 4 + 2));
}

TEST(PDFA3Writer, NumbersWithoutSizeAndWithoutInfoReference) {
    struct Case {
        std::string trailer;
        int64_t metadataNumber;
        int64_t infoNumber;
        int64_t size;
    };
    // Two objects in the table: new numbers start at 3 (metadata 5, one attachment 6 and 7, names 8).
    const std::vector<Case> cases = {
        {"/Root 1 0 R", 5, 9, 10},
        {"/Size (x) /Root 1 0 R /Info << /Title (t) >>", 5, 9, 10},
        {"/Size 3 /Root 1 0 R /Info 2 0 R", 5, 2, 9},  // Info rewritten in place: Size base + 4 + 2m
        {"/Size 3 /Root 1 0 R /Info 1 0 R", 5, 9, 10}, // Info naming the catalog gets a number of its own
    };
    // Cases 1, 2 and 4 number the new objects ICC 3, intent 4, metadata 5, attachment 6/7, names
    // 8, and give Info a fresh 9, so Size is 10. In case 3, Info 2 is a table object, so it is
    // rewritten in place and Size is 3 + 4 + 2 = 9.
    for (const auto& c : cases) {
        const std::string input = simplePDF({"<< /Type /Catalog >>", "<< /Title (old) >>"}, c.trailer);
        const Written out(PDFA3Writer::embed(input, {attachment("a.xml")}, kMetadata));
        EXPECT_EQ(out.dictionary(1).at("Metadata"), O::ref(c.metadataNumber)) << c.trailer;
        EXPECT_EQ(out.parsed.trailer.at("Info"), O::ref(c.infoNumber)) << c.trailer;
        EXPECT_EQ(out.parsed.trailer.at("Size"), O::integer(c.size)) << c.trailer;
        // Whichever number Info ends up with, it holds the writer's dictionary.
        EXPECT_EQ(out.dictionary(c.infoNumber).at("Producer"), O::string("ledra (sarvo suite)")) << c.trailer;
    }
}

TEST(PDFA3Writer, RootWithOtherGenerationKeepsIt) {
    std::string input = simplePDF({"<< /Type /Catalog >>"}, "/Size 2 /Root 1 3 R");
    // Renumbers the header so that object 1 really has generation 3, matching the trailer's Root.
    input.replace(input.find("1 0 obj"), 7, "1 3 obj");
    const Written out(PDFA3Writer::embed(input, {}, kMetadata));
    EXPECT_EQ(out.parsed.trailer.at("Root"), O::ref(1, 3));
    const std::string update = out.bytes.substr(input.size());
    // The catalog is rewritten under its own generation; metadata is 4, after ICC 2 and intent 3.
    EXPECT_NE(update.find("\n1 3 obj\n<< /Metadata 4 0 R"), std::string::npos);
    // The xref entry carries generation 3, padded to five digits.
    EXPECT_NE(update.find(" 00003 n \n"), std::string::npos);
}

TEST(PDFA3Writer, AttachmentsKeepTheirOrderAndTheNameTreeIsSorted) {
    const std::string input = pdfFixture("minimal.pdf");
    const Written out(
        PDFA3Writer::embedFacturX(input, "<xml/>", {attachment("b.xml", "B"), attachment("a.xml", "A")}, kMetadata));
    // factur-x.xml 10/11, b.xml 12/13, a.xml 14/15, names 16.
    EXPECT_EQ(out.dictionary(1).at("AF"), O::array({O::ref(11), O::ref(13), O::ref(15)}));
    EXPECT_EQ(*out.object(12).bytesValue(), "B");
    // The name tree sorts by file name, while AF keeps the order of embedding. Size 17 is 7 + 4 +
    // 2 × 3.
    EXPECT_EQ(out.dictionary(16).at("EmbeddedFiles"),
              O::dict({{"Names", O::array({O::string("a.xml"), O::ref(15), O::string("b.xml"), O::ref(13),
                                           O::string("factur-x.xml"), O::ref(11)})}}));
    EXPECT_EQ(out.parsed.trailer.at("Size"), O::integer(17));
}

TEST(PDFA3Writer, ExistingEntriesAreReplacedOrKept) {
    const std::string input =
        simplePDF({"<< /Type /Catalog /Metadata 9 0 R /AF [9 0 R] /OutputIntents [] /Names 2 0 R /PageMode /UseNone >>",
                   "<< /EmbeddedFiles << /Names [(old.xml) 9 0 R] >> /JavaScript (kept) >>"},
                  "/Size 3 /Root 1 0 R");
    const Written out(PDFA3Writer::embed(input, {attachment("new.xml")}, kMetadata));
    const auto& catalog = out.dictionary(1);
    // Catalog keys the writer does not manage are kept; Metadata, AF, OutputIntents and Names are
    // replaced.
    EXPECT_EQ(catalog.at("PageMode"), O::name("UseNone"));
    // Numbers from Size 3: ICC 3, intent 4, metadata 5, new.xml 6/7, names 8.
    EXPECT_EQ(catalog.at("Metadata"), O::ref(5));
    EXPECT_EQ(catalog.at("AF"), O::array({O::ref(7)}));
    EXPECT_EQ(catalog.at("Names"), O::ref(8));
    // The new names dictionary copies the old keys but replaces EmbeddedFiles, so old.xml is no
    // longer listed.
    EXPECT_EQ(out.dictionary(8),
              (O::Dictionary{{"EmbeddedFiles", O::dict({{"Names", O::array({O::string("new.xml"), O::ref(7)})}})},
                             {"JavaScript", O::string("kept")}}));
    // The old names dictionary stays in the file.
    EXPECT_EQ(out.dictionary(2).at("JavaScript"), O::string("kept"));

    // Without attachments the catalog keeps its own Names and AF; the name dictionary is still written.
    const Written none(PDFA3Writer::embed(input, {}, kMetadata));
    EXPECT_EQ(none.dictionary(1).at("Names"), O::ref(2));
    EXPECT_EQ(none.dictionary(1).at("AF"), O::array({O::ref(9)}));
    EXPECT_EQ(none.dictionary(6).at("JavaScript"), O::string("kept"));
}

TEST(PDFA3Writer, EmbedDiffersFromEmbedFacturXOnlyInTheMetadataPacket) {
    const std::string input = pdfFixture("minimal.pdf");
    const PDFA3Writer::Attachment facturX{.fileName = "factur-x.xml",
                                          .mimeType = "text/xml",
                                          .data = "<xml/>",
                                          .description = "Factur-X/ZUGFeRD-Rechnungsdaten (EN 16931)",
                                          .relationship = "Alternative"};
    const Written general(PDFA3Writer::embed(input, {facturX}, kMetadata));
    const Written special(PDFA3Writer::embedFacturX(input, "<xml/>", {}, kMetadata));
    // Every object except 9, the XMP packet, is identical.
    for (int64_t number : {1, 6, 7, 8, 10, 11, 12})
        EXPECT_EQ(general.object(number), special.object(number)) << number;
    const std::string plainPacket = *general.object(9).bytesValue();
    const std::string facturXPacket = *special.object(9).bytesValue();
    // Only embedFacturX adds the Factur-X extension to the packet; both carry the creation date.
    EXPECT_EQ(plainPacket.find("fx:ConformanceLevel"), std::string::npos);
    EXPECT_NE(facturXPacket.find("<fx:ConformanceLevel>EN 16931</fx:ConformanceLevel>"), std::string::npos);
    EXPECT_NE(plainPacket.find("<xmp:CreateDate>2025-03-07T14:05:09Z</xmp:CreateDate>"), std::string::npos);
}

TEST(PDFA3Writer, OneLineFeedSeparatesTheUpdateFromTheInput) {
    const std::string base = pdfFixture("minimal.pdf");
    ASSERT_TRUE(base.ends_with("%%EOF\n"));
    const std::string bare = base.substr(0, base.size() - 1);
    for (const auto& [input, separator] : std::vector<std::pair<std::string, std::string>>{
             {base, ""}, {bare, "\n"}, {bare + "\r", "\n"}, {bare + "\r\n", ""}}) {
        const std::string output = PDFA3Writer::embed(input, {}, kMetadata);
        EXPECT_EQ(output.substr(0, input.size()), input);
        // 8 is the length of "7 0 obj\n".
        EXPECT_EQ(output.substr(input.size(), separator.size() + 8), separator + "7 0 obj\n");
    }
}

TEST(PDFA3Writer, RefusesWithTheCaseAndReturnsNothing) {
    const auto embed = [](const std::string& pdf) { return PDFA3Writer::embed(pdf, {attachment("a.xml")}, kMetadata); };
    // A trailer without Root, or with a Root that is not a reference, gives MissingRoot.
    EXPECT_EQ(errorOf([&] { embed(simplePDF({"<< >>"}, "/Size 2")); }), PDFA3Error(PDFA3Error::MissingRoot{}));
    EXPECT_EQ(errorOf([&] { embed(simplePDF({"<< >>"}, "/Root 1")); }), PDFA3Error(PDFA3Error::MissingRoot{}));
    EXPECT_EQ(errorOf([&] { embed(simplePDF({"<< >>"}, "/Root 4 0 R")); }), PDFA3Error(PDFA3Error::ObjectNotFound{4}));
    EXPECT_EQ(errorOf([&] { embed(simplePDF({"[1 2]"}, "/Root 1 0 R")); }),
              PDFA3Error(PDFA3Error::MalformedObject{1, "Catalog ist kein Dictionary"}));
    // References inside the catalog are resolved too; an unresolvable Names throws ObjectNotFound.
    EXPECT_EQ(errorOf([&] { embed(simplePDF({"<< /Names 8 0 R >>"}, "/Root 1 0 R")); }),
              PDFA3Error(PDFA3Error::ObjectNotFound{8}));
    // From Size at the int64 maximum, no new object number can be handed out.
    EXPECT_EQ(errorOf([&] { embed(simplePDF({"<< >>"}, "/Size 9223372036854775807 /Root 1 0 R")); }),
              PDFA3Error(PDFA3Error::MalformedObject{-1, "Objektnummern erschöpft"}));
    // Passing no ICC profile to writeUpdate is refused, since the output intent needs one.
    EXPECT_EQ(errorOf([&] { PDFA3Writer::writeUpdate(pdfFixture("minimal.pdf"), {}, kMetadata, true, std::nullopt); }),
              PDFA3Error(PDFA3Error::MalformedObject{-1, "sRGB-ICC-Profil nicht verfügbar"}));
}

// Both texts drop fractions of a second and are written in UTC.
TEST(PDFA3WriterDates, UTCTextsTruncatedToTheSecond) {
    const auto date = *parseISO8601("2025-03-07T14:05:09.999Z");
    EXPECT_EQ(PDFA3Writer::pdfDate(date), "D:20250307140509+00'00'");
    EXPECT_EQ(PDFA3Writer::xmpDate(date), "2025-03-07T14:05:09Z");
    const auto berlin = *parseISO8601("2025-01-01T00:30:00+01:00");
    // 00:30 at +01:00 is 23:30 UTC on the previous day, so the offset is converted, not copied.
    EXPECT_EQ(PDFA3Writer::pdfDate(berlin), "D:20241231233000+00'00'");
}

TEST(PDFA3WriterProfile, BuiltInProfileIsSRGB) {
    const auto profile = PDFA3Writer::srgbProfile();
    ASSERT_TRUE(profile);
    ASSERT_GT(profile->size(), 128u);
    // Checks at fixed header offsets: the ICC signature at 36 and the colour space at 16.
    EXPECT_EQ(profile->substr(36, 4), "acsp"); // ICC signature
    EXPECT_EQ(profile->substr(16, 4), "RGB "); // colour space
    EXPECT_NE(profile->find("sRGB"), std::string_view::npos);
}

} // namespace
} // namespace ledra
