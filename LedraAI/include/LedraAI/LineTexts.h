/*
 * Holds every German string used to wording invoice lines: the fragments LinePromptBuilder joins
 * into the prompts and the two LineDescriberError messages. The prompt fragments carry their own
 * line breaks and indentation, so editing their spacing changes the exact text the model receives.
 * The keys "position" and "beschreibung" in answerFormat must match the keys LineSuggestionParser
 * reads from the answer.
 */
#pragma once

// Every German text of the AI line wording, in one place.

#include <string_view>

namespace ledra::linetexts {

// Sent as the system message on every request.
inline constexpr std::string_view systemPrompt =
    "Du formulierst knappe, professionelle deutsche Rechnungspositions-Beschreibungen für Freelancer-Rechnungen "
    "(max. 12 Wörter, sachlich, ohne Anführungszeichen, keine Preise/Stunden im Text).";

inline constexpr std::string_view introduction =
    "Formuliere für jede der folgenden Rechnungspositionen eine Beschreibung.\n"
    "Nutze den Kontext (Engagement, Zeitraum, vorhandene Notizen, Meeting-Recaps), um die Leistung präzise zu "
    "benennen. Behalte fachliche Begriffe bei.\n\n";
// Followed by the 1-based block number, which is the position the model is asked to echo back.
inline constexpr std::string_view position = "## Position ";
inline constexpr std::string_view engagement = "- Engagement: ";
inline constexpr std::string_view period = "- Zeitraum: ";
inline constexpr std::string_view hours = "- Stunden: ";
inline constexpr std::string_view currentDescription = "- Aktuelle Beschreibung: ";
// Shown in place of any field that is empty after trimming.
inline constexpr std::string_view notAvailable = "(keine Angabe)";
inline constexpr std::string_view notesHeading = "- Notizen aus den Zeiteinträgen:\n";
inline constexpr std::string_view noteBullet = "  - ";
// Recaps are wrapped in recapOpen and recapClose, and every recap line is prefixed with
// recapIndent.
inline constexpr std::string_view recapsHeading = "- Meeting-Recaps (Kontext, nicht wörtlich übernehmen):\n";
inline constexpr std::string_view recapOpen = "  <recap>\n";
inline constexpr std::string_view recapIndent = "  ";
inline constexpr std::string_view recapClose = "  </recap>\n";
// The example shows position as a number, but the parser also accepts it as text.
inline constexpr std::string_view answerFormat =
    "Antworte AUSSCHLIESSLICH mit einem JSON-Array, ein Objekt je Position, exakt in diesem Format:\n"
    "[{\"position\": 1, \"beschreibung\": \"...\"}]";
// Together with the context count and answerRangeEnd this reads, for three lines, "(1 bis 3).".
inline constexpr std::string_view answerRangeStart = "\n„position“ ist die Nummer der Position (1 bis ";
inline constexpr std::string_view answerRangeEnd = ").";
inline constexpr std::string_view answerOnlyJSON = "\nKeine Erklärungen, kein Markdown, nur das JSON-Array.";

// LineDescriberError descriptions.
inline constexpr std::string_view unparseableResponse = "Die AI hat keine verwertbare Antwort geliefert. Rohausgabe:\n";
// Message for a describe call with an empty context list.
inline constexpr std::string_view noLines = "Keine automatischen Positionen vorhanden, die die AI ausfüllen könnte.";

} // namespace ledra::linetexts
