#pragma once

// Turns a finished PDF into a PDF/A-3 file (part 3, conformance B) with
// embedded files: the input bytes stay as they are and exactly one incremental
// update is appended, holding an sRGB output intent, the XMP metadata, one
// embedded-file stream and filespec dictionary per attachment, the name
// dictionary, a new information dictionary and a new catalog revision.
// Stateless; any thread. Every failure is a thrown PDFA3Error and returns no
// bytes.

#include "PDFA3/PDFObject.h"
#include "Platform/Time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

namespace PDFA3Writer {

struct Attachment {
    // The filespec's F and UF, and the key in the embedded-files name tree.
    std::string fileName;
    // The embedded-file stream's Subtype name, such as "text/xml".
    std::string mimeType;
    // Stored uncompressed.
    std::string data;
    // The filespec's Desc.
    std::string description;
    // The filespec's AFRelationship name, such as "Alternative".
    std::string relationship;
};

struct Metadata {
    // The document title (information dictionary and XMP).
    std::string title;
    // Creation and modification date of the document and of every embedded file.
    TimePoint date;
    // XMP document and instance id ("uuid:" and the text); the trailer ID when the
    // input has none.
    std::string documentUUID;
};

// The CII invoice XML as "factur-x.xml" (relationship Alternative) first, then
// the further attachments in their order, with the Factur-X declaration in the
// XMP metadata.
std::string embedFacturX(std::string_view pdf, std::string_view xml,
                         const std::vector<Attachment>& additionalAttachments, const Metadata& metadata);

// The attachments unchanged, without the Factur-X declaration. An empty list
// writes no Names and no AF entry.
std::string embed(std::string_view pdf, const std::vector<Attachment>& attachments, const Metadata& metadata);

// The incremental update itself, with the built-in sRGB profile.
std::string writeUpdate(std::string_view pdf, const std::vector<Attachment>& attachments, const Metadata& metadata,
                        bool includeFacturX);

// The same with the ICC profile given; an absent profile throws malformedObject
// (-1, "sRGB-ICC-Profil nicht verfügbar").
std::string writeUpdate(std::string_view pdf, const std::vector<Attachment>& attachments, const Metadata& metadata,
                        bool includeFacturX, std::optional<std::string_view> iccProfile);

// The sRGB IEC61966-2.1 ICC profile built into the library, or absent when the
// build had none.
std::optional<std::string_view> srgbProfile();

// Records the output's length as the object's offset (replacing an earlier
// entry) and appends "N G obj\n", the serialised object and "\nendobj\n".
void appendObject(int64_t number, const PDFObject& object, std::map<int64_t, int64_t>& offsets, std::string& output,
                  int64_t generation = 0);

// "D:20250307140509+00'00'" (UTC).
std::string pdfDate(TimePoint date);
// "2025-03-07T14:05:09Z" (UTC).
std::string xmpDate(TimePoint date);

} // namespace PDFA3Writer

} // namespace ledra
