#include "PDFA3/XMPBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ledra {
namespace {

XMPBuilder::Input input(bool facturX) {
    return {.title = "RE-2025-001",
            .producer = "ledra (sarvo suite)",
            .createDate = "2025-03-07T14:05:09Z",
            .modifyDate = "2025-03-07T14:05:09Z",
            .documentID = "id-1",
            .instanceID = "id-2",
            .includeFacturX = facturX};
}

// Splits on '\n' only. A text ending in a newline yields a final empty entry, and empty text
// yields one empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result(1);
    for (char c : text) {
        if (c == '\n')
            result.emplace_back();
        else
            result.back().push_back(c);
    }
    return result;
}

TEST(XMPBuilder, PacketFrameAndLineLayout) {
    const std::string plain = XMPBuilder::build(input(false));
    const std::string facturX = XMPBuilder::build(input(true));
    EXPECT_TRUE(plain.starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"));
    EXPECT_TRUE(plain.ends_with("</x:xmpmeta>\n<?xpacket end=\"w\"?>"));
    const auto plainLines = lines(plain);
    const auto facturXLines = lines(facturX);
    ASSERT_EQ(plainLines.size(), 36u);
    ASSERT_EQ(facturXLines.size(), 84u);
    EXPECT_EQ(plainLines[32], "");
    EXPECT_EQ(plainLines[33], "  </rdf:RDF>");
    EXPECT_EQ(facturXLines[5], "      <pdfaid:part>3</pdfaid:part>");
    EXPECT_EQ(facturXLines[6], "      <pdfaid:conformance>B</pdfaid:conformance>");
    EXPECT_EQ(facturXLines[13], "          <rdf:li xml:lang=\"x-default\">RE-2025-001</rdf:li>");
    EXPECT_EQ(facturXLines[29], "      <xmpMM:DocumentID>uuid:id-1</xmpMM:DocumentID>");
    EXPECT_EQ(facturXLines[30], "      <xmpMM:InstanceID>uuid:id-2</xmpMM:InstanceID>");
    EXPECT_EQ(facturXLines[32], "<rdf:Description rdf:about=\"\"");
    EXPECT_EQ(facturXLines[37], "  <fx:ConformanceLevel>EN 16931</fx:ConformanceLevel>");
    EXPECT_EQ(facturXLines[80], "</rdf:Description>");
    // The two packets agree outside the Factur-X block.
    EXPECT_TRUE(std::equal(plainLines.begin(), plainLines.begin() + 32, facturXLines.begin()));
    EXPECT_TRUE(std::equal(plainLines.begin() + 33, plainLines.end(), facturXLines.begin() + 81));
}

// '&', '<' and '>' become entities while both quote characters stay literal. Control bytes 0x01
// and 0x1F are dropped. The byte 0xFF, which is not valid UTF-8, becomes U+FFFD (EF BF BD).
TEST(XMPBuilder, EveryValueIsEscapedAndCleanedForXML) {
    auto values = input(true);
    values.title = "A&B <Nord> \"x\" 'y'";
    values.producer = "P&<";
    values.documentID = "a<b&c\x01\x1F";
    values.instanceID = "\xFF";
    values.createDate = "<date>";
    const auto packetLines = lines(XMPBuilder::build(values));
    EXPECT_EQ(packetLines[13], "          <rdf:li xml:lang=\"x-default\">A&amp;B &lt;Nord&gt; \"x\" 'y'</rdf:li>");
    EXPECT_EQ(packetLines[20], "      <xmp:CreateDate>&lt;date&gt;</xmp:CreateDate>");
    EXPECT_EQ(packetLines[25], "      <pdf:Producer>P&amp;&lt;</pdf:Producer>");
    EXPECT_EQ(packetLines[29], "      <xmpMM:DocumentID>uuid:a&lt;b&amp;c</xmpMM:DocumentID>");
    EXPECT_EQ(packetLines[30], "      <xmpMM:InstanceID>uuid:\xEF\xBF\xBD</xmpMM:InstanceID>");
}

} // namespace
} // namespace ledra
