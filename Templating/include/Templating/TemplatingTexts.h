/*
 * The fixed messages are string_view constants, so callers wrap them in std::string to build a
 * TemplateError. The functions return std::string with the offending tag name, keyword or depth
 * spliced into the text.
 */
#pragma once

// Every German text of the template engine, in one place.

#include <string>
#include <string_view>

namespace ledra::templatingtexts {

inline constexpr std::string_view unclosedTag = "Nicht abgeschlossenes {{-Tag — fehlende }}";
inline constexpr std::string_view unclosedRawTag = "Nicht abgeschlossenes {{{-Tag — fehlende }}}";
// Used when a {{{ tag meets }} without a third }, as opposed to reaching the end of the text.
inline constexpr std::string_view rawTagClosedByTwo = "Nicht abgeschlossenes {{{-Tag (nur }} gefunden, fehlendes })";
inline constexpr std::string_view emptyRawTag = "Leeres {{{}}}-Tag";
// Raised for {{#}} or a # followed only by whitespace.
inline constexpr std::string_view emptySection = "Leerer #-Abschnitt";
inline constexpr std::string_view eachNeedsPath = "{{#each}} benötigt einen Pfad";
inline constexpr std::string_view ifNeedsPath = "{{#if}} benötigt einen Pfad";
inline constexpr std::string_view unclosedEach = "Nicht geschlossener {{#each}}-Abschnitt — fehlendes {{/each}}";
inline constexpr std::string_view unclosedIf = "Nicht geschlossener {{#if}}-Abschnitt — fehlendes {{/if}}";
// Raised only at top level; inside a section an {{else}} ends the current list, and the section
// then reports itself unclosed.
inline constexpr std::string_view elseOutsideIf = "{{else}} außerhalb eines {{#if}}-Blocks";
// Becomes the what() text of TemplateValueDecodeError.
inline constexpr std::string_view unknownValueType = "Unbekannter Wert-Typ";

inline std::string unexpectedClosingTag(std::string_view name) {
    return "Unerwartetes schließendes Tag '{{/" + std::string(name) + "}}'";
}
inline std::string mismatchedClosingTag(std::string_view expected, std::string_view name) {
    return "Falsch geschachteltes Tag: erwartet '{{/" + std::string(expected) + "}}'  aber '{{/" + std::string(name)
           + "}}' gefunden";
}
// For a stray closing tag inside an if's then branch, where either {{/if}} or {{else}} could end
// the list, so no single expected name is given.
inline std::string mismatchedClosingTagInThen(std::string_view name) {
    return "Falsch geschachteltes Tag: '{{/" + std::string(name) + "}}'";
}
inline std::string unknownSectionKeyword(std::string_view keyword) {
    return "Unbekanntes Abschnitts-Schlüsselwort: '" + std::string(keyword) + "'";
}
inline std::string unknownPartial(std::string_view name) { return "Unbekanntes Partial: '" + std::string(name) + "'"; }
// The renderer passes the limit maxPartialDepth here, not the depth actually reached.
inline std::string partialsTooDeep(int depth) {
    return "Partials zu tief verschachtelt (mehr als " + std::to_string(depth)
           + " Ebenen) — schließen sich Partials gegenseitig ein?";
}
inline std::string sectionsTooDeep(int depth) {
    return "Abschnitte zu tief verschachtelt (mehr als " + std::to_string(depth) + " Ebenen)";
}
// Prefix used by TemplateError::describe; line and column count from 1.
inline std::string errorPosition(int line, int column) {
    return "Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column) + ": ";
}

} // namespace ledra::templatingtexts
