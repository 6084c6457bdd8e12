/*
 * Appends one PDF/A-3 incremental update to an unchanged input. writeUpdate parses the input,
 * copies its catalog and numbers the new objects from the first free number. It then writes them,
 * the information dictionary and the catalog revision after the input bytes. A cross-reference
 * section follows, covering only those objects, with a trailer whose Prev points to the old
 * section. Numbering: base is the ICC stream, base+1 the output intent and base+2 the XMP stream.
 * Each attachment then takes two numbers, then come the names dictionary and, unless /Info is
 * reused, the information dictionary. embedFacturX and embed only build the attachment list and
 * flag.
 */
#include "PDFA3/PDFA3Writer.h"

#include "PDFA3/PDFA3Texts.h"
#include "PDFA3/PDFParser.h"
#include "PDFA3/XMPBuilder.h"
#include "Platform/Checked.h"
#include "Platform/Text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <utility>

namespace ledra::PDFA3Writer {

namespace {

constexpr std::string_view kProducer = "ledra (sarvo suite)";
constexpr std::string_view kCreator = "ledra";
constexpr std::string_view kFacturXDescription = "Factur-X/ZUGFeRD-Rechnungsdaten (EN 16931)";

using Dictionary = PDFObject::Dictionary;

// Text goes through textString, so readers show the UTF-8 text, with UTF-16BE for characters the
// document encoding lacks.
PDFObject text(std::string_view value) { return PDFObject::textString(std::string(value)); }
PDFObject name(std::string_view value) { return PDFObject::name(std::string(value)); }

[[noreturn]] void numbersExhausted() {
    throw PDFA3Error(PDFA3Error::MalformedObject{-1, std::string(pdfa3texts::objectNumbersExhausted)});
}

// Overflow becomes the objectNumbersExhausted error instead of ArithmeticOverflow.
int64_t plus(int64_t a, int64_t b) {
    try {
        return checkedAdd(a, b);
    } catch (const ArithmeticOverflow&) {
        numbersExhausted();
    }
}

// The first free object number: above the declared Size, above every number the
// cross-reference table lists and above a dangling /Info reference, so that new
// objects never take the number of an existing one.
int64_t firstNewNumber(const ParsedPDF& parsed, std::optional<int64_t> infoNumber) {
    // Starts at 1 because object 0 heads the free list of a cross-reference table.
    int64_t base = 1;
    // Example: xref up to 12, Size 14, /Info 20 give 13, then 14, then base 21.
    if (!parsed.xref.empty()) base = std::max(base, plus(parsed.xref.rbegin()->first, 1));
    if (const auto size = parsed.trailer.find("Size"); size != parsed.trailer.end()) {
        // Size already counts one past the highest number, so it is taken as is; a non-integer
        // Size is ignored.
        if (const auto value = size->second.intValue()) base = std::max(base, *value);
    }
    if (infoNumber) base = std::max(base, plus(*infoNumber, 1));
    return base;
}

} // namespace

std::string pdfDate(TimePoint date) {
    const std::string iso = formatISO8601(date); // yyyy-MM-ddTHH:mm:ssZ
    // The fixed offsets rely on formatISO8601 giving exactly yyyy-MM-ddTHH:mm:ssZ.
    return "D:" + iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + iso.substr(11, 2) + iso.substr(14, 2)
           + iso.substr(17, 2) + "+00'00'";
}

std::string xmpDate(TimePoint date) { return formatISO8601(date); }

void appendObject(int64_t number, const PDFObject& object, std::map<int64_t, int64_t>& offsets, std::string& output,
                  int64_t generation) {
    // The offset is taken before the header is written, so it points at "N G obj".
    offsets.insert_or_assign(number, static_cast<int64_t>(output.size()));
    output += std::to_string(number);
    output += ' ';
    output += std::to_string(generation);
    output += " obj\n";
    std::string body;
    object.serialize(body);
    output += body;
    output += "\nendobj\n";
}

std::string writeUpdate(std::string_view pdf, const std::vector<Attachment>& attachments, const Metadata& metadata,
                        bool includeFacturX) {
    // An absent built-in profile makes the overload throw.
    return writeUpdate(pdf, attachments, metadata, includeFacturX, srgbProfile());
}

std::string writeUpdate(std::string_view pdf, const std::vector<Attachment>& attachments, const Metadata& metadata,
                        bool includeFacturX, std::optional<std::string_view> iccProfile) {
    const ParsedPDF parsed = PDFParser::open(pdf);

    const auto rootEntry = parsed.trailer.find("Root");
    const auto root = rootEntry == parsed.trailer.end() ? std::nullopt : rootEntry->second.referenceValue();
    // Root has to be an indirect reference; a direct value counts as missing.
    if (!root) throw PDFA3Error(PDFA3Error::MissingRoot{});

    const PDFObject catalogObject = PDFParser::resolve(root->number, parsed.xref, pdf);
    const Dictionary* catalogEntries = catalogObject.dictionaryValue();
    if (!catalogEntries) {
        throw PDFA3Error(PDFA3Error::MalformedObject{root->number, std::string(pdfa3texts::catalogNotDictionary)});
    }
    // A copy, so new entries can be set while every other key of the old catalog carries over.
    Dictionary catalog = *catalogEntries;

    // An /Info reference is rewritten in place; one that would collide with the
    // catalog or names no object at all (0 or below) gets a new number instead.
    std::optional<int64_t> infoNumber;
    if (const auto info = parsed.trailer.find("Info"); info != parsed.trailer.end()) {
        if (const auto reference = info->second.referenceValue();
            reference && reference->number > 0 && reference->number != root->number) {
            infoNumber = reference->number;
        }
    }

    const int64_t base = firstNewNumber(parsed, infoNumber);
    const auto attachmentCount = static_cast<int64_t>(attachments.size());
    // Bounds the count so doubling it and adding the fixed objects cannot overflow before plus
    // checks the sum.
    if (attachmentCount > (std::numeric_limits<int64_t>::max() - 8) / 2) numbersExhausted();
    // Example: base 21, reused /Info, two attachments give 21+4+4 = 29 (objects 21 to 28); without
    // reuse the info dictionary takes 29 and Size is 30.
    const int64_t size = plus(base, (infoNumber ? 4 : 5) + 2 * attachmentCount);

    // Checked after the catalog, so faults in the input are reported ahead of a missing profile.
    if (!iccProfile || iccProfile->empty()) {
        throw PDFA3Error(PDFA3Error::MalformedObject{-1, std::string(pdfa3texts::srgbProfileUnavailable)});
    }

    std::vector<std::pair<int64_t, PDFObject>> objects;
    // N 3 declares three colour components, as an RGB profile has.
    objects.emplace_back(base, PDFObject::stream({{"N", PDFObject::integer(3)}}, std::string(*iccProfile)));
    objects.emplace_back(base + 1, PDFObject::dict({
                                       {"DestOutputProfile", PDFObject::ref(base)},
                                       {"Info", text("sRGB IEC61966-2.1")},
                                       {"OutputConditionIdentifier", text("sRGB")},
                                       {"RegistryName", text("http://www.color.org")},
                                       {"S", name("GTS_PDFA1")},
                                       {"Type", name("OutputIntent")},
                                   }));

    const std::string modDate = pdfDate(metadata.date);
    const std::string packetDate = xmpDate(metadata.date);
    const std::string packet = XMPBuilder::build({
        .title = metadata.title,
        .producer = std::string(kProducer),
        .createDate = packetDate,
        .modifyDate = packetDate,
        .documentID = metadata.documentUUID,
        .instanceID = metadata.documentUUID,
        .includeFacturX = includeFacturX,
    });
    objects.emplace_back(base + 2, PDFObject::stream({{"Subtype", name("XML")}, {"Type", name("Metadata")}}, packet));

    std::vector<std::pair<std::string, PDFObject>> index;
    // The file stream comes first and the filespec after it, pointing back through EF.
    int64_t next = base + 3;
    for (const Attachment& attachment : attachments) {
        const int64_t fileNumber = next;
        const int64_t specNumber = next + 1;
        objects.emplace_back(
            fileNumber, PDFObject::stream({{"Params", PDFObject::dict({{"ModDate", text(modDate)},
                                                                       {"Size", PDFObject::integer(static_cast<int64_t>(
                                                                                    attachment.data.size()))}})},
                                           {"Subtype", name(attachment.mimeType)},
                                           {"Type", name("EmbeddedFile")}},
                                          attachment.data));
        objects.emplace_back(
            specNumber,
            PDFObject::dict({
                {"AFRelationship", name(attachment.relationship)},
                {"Desc", text(attachment.description)},
                {"EF", PDFObject::dict({{"F", PDFObject::ref(fileNumber)}, {"UF", PDFObject::ref(fileNumber)}})},
                {"F", text(attachment.fileName)},
                {"Type", name("Filespec")},
                {"UF", text(attachment.fileName)},
            }));
        index.emplace_back(attachment.fileName, PDFObject::ref(specNumber));
        next += 2;
    }

    // An existing names dictionary, direct or indirect, is copied so its other trees remain; a
    // reference to something other than a dictionary starts an empty one.
    Dictionary names;
    if (const auto existing = catalog.find("Names"); existing != catalog.end()) {
        if (const auto reference = existing->second.referenceValue()) {
            const PDFObject resolved = PDFParser::resolve(reference->number, parsed.xref, pdf);
            if (const auto* entries = resolved.dictionaryValue()) names = *entries;
        } else if (existing->second.kind() == PDFObject::Kind::dict) {
            names = *existing->second.dictionaryValue();
        }
    }
    if (!attachments.empty()) {
        auto sorted = index;
        // Sorts by NFC form, keeping attachment order among equal names; duplicate file names
        // remain separate entries.
        stableSortByNFC(sorted, [](const auto& entry) -> const std::string& { return entry.first; });
        PDFObject::Array tree;
        for (const auto& [fileName, reference] : sorted) {
            tree.push_back(text(fileName));
            tree.push_back(reference);
        }
        names.insert_or_assign("EmbeddedFiles", PDFObject::dict({{"Names", PDFObject::array(std::move(tree))}}));
    }
    // Written even without attachments, though the catalog then does not point to it.
    const int64_t namesNumber = next++;
    objects.emplace_back(namesNumber, PDFObject::dict(std::move(names)));

    // A usable /Info keeps its number; otherwise the number after the names dictionary.
    const int64_t informationNumber = infoNumber ? *infoNumber : next;
    const PDFObject information = PDFObject::dict({
        {"CreationDate", text(modDate)},
        {"Creator", text(kCreator)},
        {"ModDate", text(modDate)},
        {"Producer", text(kProducer)},
        {"Title", text(metadata.title)},
    });

    catalog.insert_or_assign("Metadata", PDFObject::ref(base + 2));
    // Replaces any earlier OutputIntents with the single sRGB intent.
    catalog.insert_or_assign("OutputIntents", PDFObject::array({PDFObject::ref(base + 1)}));
    if (!attachments.empty()) {
        catalog.insert_or_assign("Names", PDFObject::ref(namesNumber));
        PDFObject::Array files;
        // AF keeps attachment order, unlike the sorted name tree.
        for (const auto& entry : index)
            files.push_back(entry.second);
        catalog.insert_or_assign("AF", PDFObject::array(std::move(files)));
    }

    std::string output;
    output.reserve(pdf.size() + iccProfile->size() + packet.size() + 4096);
    output.append(pdf);
    // Makes the first new object start on its own line when the input lacks a final newline.
    if (output.empty() || output.back() != '\n') output.push_back('\n');

    std::map<int64_t, int64_t> offsets;
    for (const auto& [number, object] : objects)
        appendObject(number, object, offsets, output);
    appendObject(informationNumber, information, offsets, output);
    // Same number and generation as the old catalog, so readers starting from the new startxref
    // take this revision.
    appendObject(root->number, PDFObject::dict(std::move(catalog)), offsets, output, root->generation);

    const auto xrefOffset = static_cast<int64_t>(output.size());
    output += "xref\n";
    // Consecutive numbers share one subsection; example: offsets for 5 and 21 to 29 give "5 1" and
    // "21 9".
    for (auto run = offsets.begin(); run != offsets.end();) {
        auto end = std::next(run);
        int64_t count = 1;
        while (end != offsets.end() && end->first == std::prev(end)->first + 1) {
            ++end;
            ++count;
        }
        output += std::to_string(run->first) + ' ' + std::to_string(count) + '\n';
        for (auto entry = run; entry != end; ++entry) {
            // Only the catalog keeps its generation; every other entry, a reused /Info included,
            // uses 0 as appendObject wrote it.
            const int64_t generation = entry->first == root->number ? root->generation : 0;
            char line[64];
            // Each entry is 20 bytes: ten-digit offset, space, five-digit generation, space, "n",
            // space and LF.
            std::snprintf(line, sizeof line, "%010" PRId64 " %05" PRId64 " n \n", entry->second, generation);
            output += line;
        }
        run = end;
    }

    PDFObject id;
    if (const auto existing = parsed.trailer.find("ID"); existing != parsed.trailer.end()) {
        id = existing->second;
    } else {
        // Without an input ID both halves are the first 16 characters of the UUID text, or all of
        // it when shorter.
        const std::string first16 = metadata.documentUUID.substr(0, 16);
        id = PDFObject::array({PDFObject::hexString(first16), PDFObject::hexString(first16)});
    }
    const PDFObject trailer = PDFObject::dict({
        {"ID", id},
        {"Info", PDFObject::ref(informationNumber)},
        {"Prev", PDFObject::integer(parsed.startxref)},
        {"Root", PDFObject::ref(root->number, root->generation)},
        {"Size", PDFObject::integer(size)},
    });
    output += "trailer\n";
    trailer.serialize(output);
    output += "\nstartxref\n";
    output += std::to_string(xrefOffset);
    output += "\n%%EOF\n";
    return output;
}

std::string embedFacturX(std::string_view pdf, std::string_view xml,
                         const std::vector<Attachment>& additionalAttachments, const Metadata& metadata) {
    std::vector<Attachment> attachments;
    attachments.reserve(additionalAttachments.size() + 1);
    // The XML goes first, so it is also the first AF entry and heads the list ahead of the further
    // attachments.
    attachments.push_back({
        .fileName = "factur-x.xml",
        .mimeType = "text/xml",
        .data = std::string(xml),
        .description = std::string(kFacturXDescription),
        .relationship = "Alternative",
    });
    attachments.insert(attachments.end(), additionalAttachments.begin(), additionalAttachments.end());
    return writeUpdate(pdf, attachments, metadata, true);
}

std::string embed(std::string_view pdf, const std::vector<Attachment>& attachments, const Metadata& metadata) {
    return writeUpdate(pdf, attachments, metadata, false);
}

} // namespace ledra::PDFA3Writer
