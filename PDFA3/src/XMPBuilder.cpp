/*
 * Builds the XMP metadata packet for a PDF/A-3 file as one string. A fixed skeleton declares PDF/A
 * part 3, conformance B, the PDF format and the creator tool. The caller's title, dates, producer
 * and document and instance IDs are escaped and spliced into it. On request a fixed Factur-X block
 * is added: the fx properties that name the embedded invoice file, and the PDF/A extension schema
 * that declares those same four properties. build is the only entry point and keeps no state
 * between calls.
 */
#include "PDFA3/XMPBuilder.h"

#include "InvoiceXML/XMLNode.h"

namespace ledra::XMPBuilder {

namespace {

// Every caller-supplied value passes through XMLNode::escapeText before it is placed between tags,
// so the packet's markup comes only from the literals below.
std::string escaped(const std::string& value) { return XMLNode::escapeText(value); }

// The block is a raw string, so its quotes and empty rdf:about need no escaping. It starts without
// a newline because it follows a line that already ends in one. Each fx property set in the first
// description is declared in the extension schema's Seq.
constexpr const char* kFacturXBlock = R"(<rdf:Description rdf:about=""
    xmlns:fx="urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#">
  <fx:DocumentType>INVOICE</fx:DocumentType>
  <fx:DocumentFileName>factur-x.xml</fx:DocumentFileName>
  <fx:Version>1.0</fx:Version>
  <fx:ConformanceLevel>EN 16931</fx:ConformanceLevel>
</rdf:Description>
<rdf:Description rdf:about=""
    xmlns:pdfaExtension="http://www.aiim.org/pdfa/ns/extension/"
    xmlns:pdfaSchema="http://www.aiim.org/pdfa/ns/schema#"
    xmlns:pdfaProperty="http://www.aiim.org/pdfa/ns/property#">
  <pdfaExtension:schemas>
    <rdf:Bag>
      <rdf:li rdf:parseType="Resource">
        <pdfaSchema:schema>Factur-X PDFA Extension Schema</pdfaSchema:schema>
        <pdfaSchema:namespaceURI>urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#</pdfaSchema:namespaceURI>
        <pdfaSchema:prefix>fx</pdfaSchema:prefix>
        <pdfaSchema:property>
          <rdf:Seq>
            <rdf:li rdf:parseType="Resource">
              <pdfaProperty:name>DocumentFileName</pdfaProperty:name>
              <pdfaProperty:valueType>Text</pdfaProperty:valueType>
              <pdfaProperty:category>external</pdfaProperty:category>
              <pdfaProperty:description>Name of the embedded XML invoice file</pdfaProperty:description>
            </rdf:li>
            <rdf:li rdf:parseType="Resource">
              <pdfaProperty:name>DocumentType</pdfaProperty:name>
              <pdfaProperty:valueType>Text</pdfaProperty:valueType>
              <pdfaProperty:category>external</pdfaProperty:category>
              <pdfaProperty:description>INVOICE</pdfaProperty:description>
            </rdf:li>
            <rdf:li rdf:parseType="Resource">
              <pdfaProperty:name>Version</pdfaProperty:name>
              <pdfaProperty:valueType>Text</pdfaProperty:valueType>
              <pdfaProperty:category>external</pdfaProperty:category>
              <pdfaProperty:description>The actual version of the Factur-X data</pdfaProperty:description>
            </rdf:li>
            <rdf:li rdf:parseType="Resource">
              <pdfaProperty:name>ConformanceLevel</pdfaProperty:name>
              <pdfaProperty:valueType>Text</pdfaProperty:valueType>
              <pdfaProperty:category>external</pdfaProperty:category>
              <pdfaProperty:description>The conformance level of the Factur-X data</pdfaProperty:description>
            </rdf:li>
          </rdf:Seq>
        </pdfaSchema:property>
      </rdf:li>
    </rdf:Bag>
  </pdfaExtension:schemas>
</rdf:Description>)";

} // namespace

std::string build(const Input& input) {
    std::string packet;
    // Reserving capacity only avoids repeated reallocation while appending. Longer inputs still
    // work, because the string grows past it.
    packet.reserve(5000);
    // The part and conformance values are fixed here and do not depend on the input.
    packet += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
              "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
              "    <rdf:Description rdf:about=\"\"\n"
              "        xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
              "      <pdfaid:part>3</pdfaid:part>\n"
              "      <pdfaid:conformance>B</pdfaid:conformance>\n"
              "    </rdf:Description>\n"
              "    <rdf:Description rdf:about=\"\"\n"
              "        xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
              "      <dc:format>application/pdf</dc:format>\n"
              "      <dc:title>\n"
              "        <rdf:Alt>\n"
              "          <rdf:li xml:lang=\"x-default\">";
    // The title becomes the x-default entry of the dc:title language alternative.
    packet += escaped(input.title);
    packet += "</rdf:li>\n"
              "        </rdf:Alt>\n"
              "      </dc:title>\n"
              "    </rdf:Description>\n"
              "    <rdf:Description rdf:about=\"\"\n"
              "        xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
              "      <xmp:CreatorTool>ledra</xmp:CreatorTool>\n"
              "      <xmp:CreateDate>";
    // The dates are copied as given: there is no format check or conversion here.
    packet += escaped(input.createDate);
    packet += "</xmp:CreateDate>\n"
              "      <xmp:ModifyDate>";
    packet += escaped(input.modifyDate);
    packet += "</xmp:ModifyDate>\n"
              "    </rdf:Description>\n"
              "    <rdf:Description rdf:about=\"\"\n"
              "        xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
              "      <pdf:Producer>";
    packet += escaped(input.producer);
    packet += "</pdf:Producer>\n"
              "    </rdf:Description>\n"
              "    <rdf:Description rdf:about=\"\"\n"
              "        xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">\n"
              "      <xmpMM:DocumentID>uuid:";
    // The "uuid:" prefix is written here, so IDs must be passed without it; passing "uuid:x" would
    // give "uuid:uuid:x".
    packet += escaped(input.documentID);
    packet += "</xmpMM:DocumentID>\n"
              "      <xmpMM:InstanceID>uuid:";
    packet += escaped(input.instanceID);
    packet += "</xmpMM:InstanceID>\n"
              "    </rdf:Description>\n";
    // The Factur-X block must sit inside rdf:RDF, after the last standard description and before
    // the closing tags.
    if (input.includeFacturX) packet += kFacturXBlock;
    // The leading newline ends the Factur-X block's last line. Without the block, it leaves an
    // empty line.
    packet += "\n"
              "  </rdf:RDF>\n"
              "</x:xmpmeta>\n"
              "<?xpacket end=\"w\"?>";
    return packet;
}

} // namespace ledra::XMPBuilder
