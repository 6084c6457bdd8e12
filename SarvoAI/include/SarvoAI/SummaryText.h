#pragma once

// Text utilities for meeting summaries: an input budget scaled by the share of Chinese,
// Japanese and Korean script, line chunking, action-item keys and Markdown section merge.
// Lengths count user-perceived characters; lines are split at line feeds, empty lines kept.

#include <string>
#include <string_view>
#include <vector>

namespace ledra {

namespace TokenBudget {

// Whether the scalar lies in Hangul syllables, CJK unified ideographs (with extension A),
// Hiragana or Katakana.
bool isCJK(char32_t scalar);

// `base` × (1 − 0.75 × the CJK share of the scalars in the first 2000 characters),
// truncated, and at least 800; `base` unchanged for an empty text.
long long scaled(long long base, std::string_view text);

} // namespace TokenBudget

namespace LineChunker {

// The text cut along its lines into chunks of at most maxCharacters (at least 1)
// characters; a longer line is cut into pieces when splitLongLines is set and stays a
// chunk of its own otherwise. Throws std::invalid_argument for a limit below 1.
std::vector<std::string> chunk(std::string_view text, int maxCharacters, bool splitLongLines);

} // namespace LineChunker

namespace ActionItemDedupe {

// a + "|" + b, lower-cased (locale-independent) and trimmed at both ends.
std::string key(std::string_view a, std::string_view b);

} // namespace ActionItemDedupe

namespace MarkdownMerge {

// The texts joined section by section: the bodies of equal "##" headings (canonically
// equivalent texts count as equal) gathered under the heading's first occurrence, in
// order of first appearance, separated by blank lines.
std::string merge(const std::vector<std::string>& texts);

} // namespace MarkdownMerge

} // namespace ledra
