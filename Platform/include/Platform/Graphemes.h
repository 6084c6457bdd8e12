#pragma once

// User-perceived characters (extended grapheme clusters, as ICU finds them) of UTF-8
// text. CR LF is one character; so is a letter with its combining marks or an emoji
// sequence. Invalid UTF-8 bytes each count as one character.

#include <cstddef>
#include <string_view>
#include <vector>

namespace ledra {

// The characters of `text` in order, as views into it.
std::vector<std::string_view> graphemes(std::string_view text);

// How many characters `text` has.
std::size_t graphemeCount(std::string_view text);

// The first `count` characters of `text` (all of it when it has fewer).
std::string_view graphemePrefix(std::string_view text, std::size_t count);

} // namespace ledra
