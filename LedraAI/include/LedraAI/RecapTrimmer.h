#pragma once

#include <optional>
#include <string>
#include <string_view>

// Shortens a Markdown meeting recap for the line prompt: drops every section whose
// heading names a transcript, then cuts the rest at a word boundary. Lengths count
// user-perceived characters; lines are split at every line feed.
namespace ledra::RecapTrimmer {

struct Heading {
    int level = 0;     // 1...6
    std::string title; // without the "#" marks and outer white space
    friend bool operator==(const Heading&, const Heading&) = default;
};

// cap(stripTranscriptSections(text), maxChars).
std::string trim(std::string_view text, int maxChars = 2000);

// Drops transcript sections with their subsections; the result is trimmed of white
// space and line breaks at both ends.
std::string stripTranscriptSections(std::string_view text);

// The text unchanged when maxChars < 1 or it is short enough; else its first maxChars
// characters, cut before the last space or line feed when more than maxChars / 2
// characters stand before it, trimmed, with "…" appended.
std::string cap(std::string_view text, int maxChars);

// A line of one to six leading "#" (after white space) is a heading; no space is needed
// after the marks.
std::optional<Heading> heading(std::string_view line);

// The lower-cased title contains "transkript", "transcript", "mitschrift",
// "rohtranskript", "raw transcript", "wörtliches protokoll" or "verbatim".
bool isTranscriptTitle(std::string_view title);

} // namespace ledra::RecapTrimmer
