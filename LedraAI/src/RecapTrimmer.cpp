/*
 * Removes transcript sections from a Markdown recap, then shortens what is left to a character
 * budget. stripTranscriptSections walks the lines from splitLines, using heading to find headings
 * and isTranscriptTitle to pick the sections to drop. cap then cuts the text near a word break,
 * counting graphemes rather than bytes. trim runs the two in that order.
 */
#include "LedraAI/RecapTrimmer.h"

#include "Platform/Text.h"

#include <array>
#include <vector>

namespace ledra::RecapTrimmer {

namespace {

// A trailing line feed yields a final empty line, and empty text yields one empty line, so the
// result is never an empty vector.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::optional<Heading> heading(std::string_view line) {
    const std::string trimmed = trimmingWhitespace(line);
    const auto characters = graphemes(trimmed);
    std::size_t marks = 0;
    std::size_t bytes = 0;
    while (marks < characters.size() && characters[marks] == "#") {
        bytes += characters[marks].size();
        ++marks;
    }
    // One to six leading '#' marks make a heading; '#Titel' counts even without a space, while
    // '####### x' is not a heading.
    if (marks == 0 || marks > 6) {
        return std::nullopt;
    }
    return Heading{.level = static_cast<int>(marks),
                   .title = trimmingWhitespace(std::string_view(trimmed).substr(bytes))};
}

bool isTranscriptTitle(std::string_view title) {
    static constexpr std::array<std::string_view, 7> marks = {
        "transkript", "transcript", "mitschrift", "rohtranskript", "raw transcript", "wörtliches protokoll", "verbatim",
    };
    // Matching is by substring, so a title such as 'Rohtranskript Teil 2' matches through
    // 'transkript' as well.
    const std::string lowered = lowercasedRoot(title);
    for (auto mark : marks) {
        if (lowered.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string stripTranscriptSections(std::string_view text) {
    std::string kept;
    bool first = true;
    bool skipping = false;
    int skipLevel = 0;
    for (auto line : splitLines(text)) {
        auto head = heading(line);
        // Inside a skipped section, deeper headings belong to it and are dropped; a heading at the
        // same or a higher level ends the section and is then treated like any other line, so it
        // can start a new skipped section.
        if (skipping && head && head->level > skipLevel) {
            continue;
        }
        if (skipping && head) {
            skipping = false;
        }
        if (head && isTranscriptTitle(head->title)) {
            skipping = true;
            skipLevel = head->level;
            continue;
        }
        if (skipping) {
            continue;
        }
        if (!first) {
            kept += '\n';
        }
        kept += line;
        first = false;
    }
    return trimmingWhitespaceAndNewlines(kept);
}

std::string cap(std::string_view text, int maxChars) {
    // A budget below 1 means no cap at all.
    if (maxChars < 1) {
        return std::string(text);
    }
    const auto limit = static_cast<std::size_t>(maxChars);
    const auto characters = graphemes(text);
    if (characters.size() <= limit) {
        return std::string(text);
    }
    // Searches back from the last kept grapheme for the nearest space or line break, and uses it
    // only past half the limit: with limit 10, a space at index 7 keeps 7 graphemes, but a space
    // at index 3 keeps all 10 and cuts inside the word.
    std::size_t keep = limit;
    for (std::size_t i = limit; i-- > 0;) {
        const auto c = characters[i];
        if (c == " " || c == "\n" || c == "\r\n") {
            if (i > limit / 2) {
                keep = i;
            }
            break;
        }
    }
    // The grapheme count is turned back into a byte length, so the cut never splits a character;
    // with the appended ellipsis the result can be one grapheme longer than maxChars.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < keep; ++i) {
        bytes += characters[i].size();
    }
    return trimmingWhitespaceAndNewlines(text.substr(0, bytes)) + "\u2026";
}

std::string trim(std::string_view text, int maxChars) { return cap(stripTranscriptSections(text), maxChars); }

} // namespace ledra::RecapTrimmer
