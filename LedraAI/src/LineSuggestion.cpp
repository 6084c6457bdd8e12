/*
 * Formats LineDescriberError messages and parses the model's answer into line suggestions. parse
 * first cuts out the first balanced JSON array by scanning graphemes, then decodes each element
 * into an Item with a text, an optional id and an optional position. A single bad element fails
 * the whole answer: one that is not an object, lacks a string "beschreibung" or has a non-string
 * id. Items are then matched to line ids, by 1-based position first and by exact id second. Blank
 * texts, unmatched items and repeats of an already taken line are skipped. Every failure,
 * including an empty result, throws UnparseableResponse carrying the full answer.
 */
#include "LedraAI/LineSuggestion.h"

#include "LedraAI/LineTexts.h"
#include "Platform/Text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace ledra {

namespace {

// Counted in graphemes by graphemePrefix, not in bytes.
constexpr std::size_t rawShownCharacters = 400;

std::string describe(const LineDescriberError::Case& value) {
    if (const auto* unparseable = std::get_if<LineDescriberError::UnparseableResponse>(&value)) {
        std::string text(linetexts::unparseableResponse);
        const auto shown = graphemePrefix(unparseable->raw, rawShownCharacters);
        text.append(shown);
        // The ellipsis is added only when the prefix is shorter than the raw answer, that is, when
        // something was cut.
        if (shown.size() < unparseable->raw.size()) {
            text.append("\u2026");
        }
        return text;
    }
    return std::string(linetexts::noLines);
}

} // namespace

LineDescriberError::LineDescriberError(Case value) : std::runtime_error(describe(value)), value_(std::move(value)) {}

namespace LineSuggestionParser {

namespace {

// Position stays empty when the key is missing, has another type or cannot be read; id stays empty
// when missing or null.
struct Item {
    std::string beschreibung;
    std::optional<std::string> id;
    std::optional<int64_t> position;
};

// Thrown inside decoding and caught in parse, where it becomes an UnparseableResponse.
struct Unusable {};

// The caller has already checked that the value is a number. An unsigned value above INT64_MAX is
// rejected. For a floating value, 2.0 gives 2 and 2.5 gives nothing; the ±9.2e18 bound stays
// inside the int64 range before the cast. Zero and negative values pass here and are rejected by
// the range check in parse.
std::optional<int64_t> positionFromNumber(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    // A whole number written with a fraction part, such as 2.0, still names a position.
    const double number = value.get<double>();
    if (std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18) {
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

Item decodeItem(const nlohmann::json& entry) {
    if (!entry.is_object()) {
        throw Unusable{};
    }
    Item item;
    auto beschreibung = entry.find("beschreibung");
    if (beschreibung == entry.end() || !beschreibung->is_string()) {
        throw Unusable{};
    }
    item.beschreibung = beschreibung->get<std::string>();
    // An explicit null id is treated as no id; any other non-string id fails the answer.
    if (auto id = entry.find("id"); id != entry.end() && !id->is_null()) {
        if (!id->is_string()) {
            throw Unusable{};
        }
        item.id = id->get<std::string>();
    }
    if (auto position = entry.find("position"); position != entry.end()) {
        // A position of another JSON type, such as a bool or an object, is ignored rather than
        // treated as an error.
        if (position->is_number()) {
            item.position = positionFromNumber(*position);
        } else if (position->is_string()) {
            item.position = positionFromText(position->get_ref<const std::string&>());
        }
    }
    return item;
}

// The category is decided by the first scalar of the grapheme.
bool isNumberCharacter(std::string_view character) {
    std::size_t offset = 0;
    switch (generalCategory(decodeUTF8Scalar(character, offset))) {
    case GeneralCategory::decimalNumber:
    case GeneralCategory::letterNumber:
    case GeneralCategory::otherNumber: return true;
    default: return false;
    }
}

[[noreturn]] void fail(std::string_view answer) {
    throw LineDescriberError(LineDescriberError::UnparseableResponse{std::string(answer)});
}

} // namespace

// The scan steps by grapheme, but offset adds up byte sizes, so the substring is cut in bytes.
// Text before the first "[" is ignored, even when that "[" stands in prose. Example: "Ergebnis:
// [1, [2]] fertig" gives "[1, [2]]".
std::optional<std::string> extractJSONArray(std::string_view answer) {
    const auto open = answer.find('[');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const auto rest = answer.substr(open);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    std::size_t offset = 0;
    for (auto character : graphemes(rest)) {
        offset += character.size();
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (character == "\\") {
                escaped = true;
            } else if (character == "\"") {
                inString = false;
            }
        } else if (character == "\"") {
            inString = true;
        } else if (character == "[") {
            ++depth;
        } else if (character == "]") {
            // Depth 1 means this bracket closes the outermost array, which ends the scan.
            if (depth == 1) {
                return std::string(rest.substr(0, offset));
            }
            --depth;
        }
    }
    return std::nullopt;
}

// Example: "Position 12." gives 12; a text with no number character, or an empty text, gives
// nothing.
std::optional<int64_t> positionFromText(std::string_view text) {
    const auto characters = graphemes(text);
    std::size_t i = 0;
    while (i < characters.size() && !isNumberCharacter(characters[i])) {
        ++i;
    }
    if (i == characters.size()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; i < characters.size() && isNumberCharacter(characters[i]); ++i) {
        const auto c = characters[i];
        // A non-ASCII number character inside the run, such as a superscript digit, rejects the
        // whole text rather than ending the run.
        if (c.size() != 1 || c[0] < '0' || c[0] > '9') {
            return std::nullopt;
        }
        const int digit = c[0] - '0';
        // Rearranged from value × 10 + digit > max, so the check itself cannot overflow.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::vector<LineSuggestion> parse(std::string_view answer, const std::vector<std::string>& lineIDs) {
    const auto arrayText = extractJSONArray(answer);
    if (!arrayText) {
        fail(answer);
    }
    std::vector<Item> items;
    try {
        // fail throws LineDescriberError, which neither catch below handles, so a non-array result
        // leaves the try block unchanged.
        const auto array = nlohmann::json::parse(*arrayText);
        if (!array.is_array()) {
            fail(answer);
        }
        for (const auto& entry : array) {
            items.push_back(decodeItem(entry));
        }
    } catch (const nlohmann::json::exception&) {
        fail(answer);
    } catch (const Unusable&) {
        fail(answer);
    }

    std::vector<LineSuggestion> suggestions;
    std::set<std::string> taken;
    // Converted once so that positions, which are signed, compare against the line count without
    // mixing signs.
    const auto count = static_cast<int64_t>(lineIDs.size());
    for (const auto& item : items) {
        auto text = trimmingWhitespaceAndNewlines(item.beschreibung);
        if (text.empty()) {
            continue;
        }
        const std::string* lineID = nullptr;
        // A valid position always wins. Example: for lines [a, b], an item with position 5 and id
        // "b" is out of range by position and falls back to b by id; with position 1 it maps to a
        // whatever its id says.
        if (item.position && *item.position >= 1 && *item.position <= count) {
            lineID = &lineIDs[static_cast<std::size_t>(*item.position - 1)];
        } else if (item.id) {
            for (const auto& candidate : lineIDs) {
                if (candidate == *item.id) {
                    lineID = &candidate;
                    break;
                }
            }
        }
        // The set records lines already matched, so the first entry for a line wins and later ones
        // are dropped.
        if (!lineID || !taken.insert(*lineID).second) {
            continue;
        }
        suggestions.push_back({.lineID = *lineID, .suggestion = std::move(text)});
    }
    // An answer whose every item was blank, unmatched or a duplicate counts as unparseable.
    if (suggestions.empty()) {
        fail(answer);
    }
    return suggestions;
}

} // namespace LineSuggestionParser

} // namespace ledra
