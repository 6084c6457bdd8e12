#pragma once

// Every German text that the PDF reading and the PDF/A-3 writer attach to their
// errors, in one place.

#include <string_view>

namespace ledra::pdfa3texts {

// Cross-reference sections and the startxref pointer.
inline constexpr std::string_view startxrefWithoutOffset = "startxref ohne Offset";
inline constexpr std::string_view prevChainTooLong = "Prev-Kette zu lang/zyklisch";
inline constexpr std::string_view subsectionHeaderExpected = "Subsection-Kopf erwartet";
inline constexpr std::string_view subsectionHeaderInvalid = "Subsection-Kopf ungültig";
inline constexpr std::string_view xrefEntryTooShort = "xref-Eintrag zu kurz";
inline constexpr std::string_view xrefEntryUnreadable = "xref-Eintrag unlesbar: ";
inline constexpr std::string_view trailerNotDictionary = "Trailer ist kein Dictionary";
inline constexpr std::string_view fileDamagedOrIncomplete = "Die Datei ist beschädigt oder unvollständig: ";
inline constexpr std::string_view noTableAtOffset = "keine Querverweistabelle an Offset ";

// Indirect objects and the object syntax.
inline constexpr std::string_view headerExpectedAtOffset = "Header erwartet an Offset ";
inline constexpr std::string_view endOfData = "EOF";
inline constexpr std::string_view unknownTokenAt = "unbekanntes Token an ";
inline constexpr std::string_view keyNotAName = "Dict-Schlüssel ist kein Name";
inline constexpr std::string_view lengthNotDirect = "/Length indirekt — nicht unterstützt";
inline constexpr std::string_view lengthNegative = "/Length negativ";
inline constexpr std::string_view streamShorterThanLength = "Stream kürzer als /Length";
inline constexpr std::string_view nestingTooDeep = "Verschachtelung zu tief";

// The PDF/A-3 writer's own checks.
inline constexpr std::string_view catalogNotDictionary = "Catalog ist kein Dictionary";
inline constexpr std::string_view srgbProfileUnavailable = "sRGB-ICC-Profil nicht verfügbar";
inline constexpr std::string_view objectNumbersExhausted = "Objektnummern erschöpft";

} // namespace ledra::pdfa3texts
