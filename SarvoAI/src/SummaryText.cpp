/*
 * Text helpers for summarization: a token budget that shrinks for text rich in CJK characters, a
 * line-based chunker, a dedupe key for action items, and a merge of several Markdown texts that
 * combines sections with equal level-two headings. Lengths are counted in grapheme clusters
 * through the platform text functions, not in bytes.
 */
#include "SarvoAI/SummaryText.h"

#include "Platform/Text.h"

#include <map>
#include <stdexcept>

namespace ledra {
namespace {

// Splits on '\n' only and keeps empty lines: a trailing newline yields a final empty line, and
// empty input yields one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

template <class Parts>
std::string joined(const Parts& parts, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) {
            out += separator;
        }
        out += part;
        first = false;
    }
    return out;
}

} // namespace

bool TokenBudget::isCJK(char32_t scalar) {
    return (scalar >= 0xAC00 && scalar <= 0xD7AF) || (scalar >= 0x4E00 && scalar <= 0x9FFF)
           || (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF);
}

long long TokenBudget::scaled(long long base, std::string_view text) {
    const std::string_view sample = graphemePrefix(text, 2000);
    // Empty text returns base unchanged, without the 800 floor.
    if (sample.empty()) {
        return base;
    }
    const std::u32string scalars = decodeUTF8(sample);
    std::size_t cjk = 0;
    for (char32_t scalar : scalars) {
        cjk += isCJK(scalar) ? 1 : 0;
    }
    const double ratio = scalars.empty() ? 0.0 : static_cast<double>(cjk) / static_cast<double>(scalars.size());
    // Falls linearly from base with no CJK scalars to a quarter of base with all CJK, judged on
    // the first 2000 graphemes, then floored at 800. Example: base 4000 with half CJK gives 0.625
    // * 4000 = 2500; base 1000 all CJK gives 250, raised to 800.
    const double value = (ratio * -0.75 + 1.0) * static_cast<double>(base);
    const auto budget = static_cast<long long>(value);
    return budget <= 800 ? 800 : budget;
}

std::vector<std::string> LineChunker::chunk(std::string_view text, int maxCharacters, bool splitLongLines) {
    if (maxCharacters < 1) {
        throw std::invalid_argument("LineChunker: the limit must be at least 1");
    }
    const auto limit = static_cast<std::size_t>(maxCharacters);
    std::vector<std::string> chunks;
    std::string current;
    std::size_t currentLength = 0;
    for (std::string_view line : splitLines(text)) {
        std::size_t lineLength = graphemeCount(line);
        // Greedy packing that counts the joining newline as one character. Example with limit 10:
        // lines of 4 and 5 fit as 4 + 1 + 5 = 10, while a further line of 1 would need 12 and
        // starts a new chunk.
        if (!current.empty() && currentLength + lineLength + 1 > limit) {
            chunks.push_back(std::move(current));
            current.clear();
            currentLength = 0;
        }
        // Long lines are cut into limit-sized pieces pushed straight out as chunks, and the
        // remainder of 1 to limit graphemes starts current. Without splitLongLines, an over-long
        // line becomes a chunk of its own that exceeds the limit.
        if (splitLongLines && lineLength > limit) {
            while (lineLength > limit) {
                const std::string_view head = graphemePrefix(line, limit);
                chunks.emplace_back(head);
                line.remove_prefix(head.size());
                lineLength -= limit;
            }
            current = std::string(line);
            currentLength = lineLength;
        } else if (current.empty()) {
            current = std::string(line);
            currentLength = lineLength;
        } else {
            current += '\n';
            current += line;
            currentLength += lineLength + 1;
        }
    }
    // An empty current is never pushed, so empty lines at the start of a chunk are dropped and
    // input made only of empty lines gives no chunks.
    if (!current.empty()) {
        chunks.push_back(std::move(current));
    }
    return chunks;
}

std::string ActionItemDedupe::key(std::string_view a, std::string_view b) {
    std::string joinedText(a);
    joinedText += '|';
    joinedText += b;
    // Joined with '|', then lowercased and trimmed, so differences of case or outer whitespace do
    // not produce distinct keys.
    return trimmingWhitespaceAndNewlines(lowercasedRoot(joinedText));
}

std::string MarkdownMerge::merge(const std::vector<std::string>& texts) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> bodies;
    auto record = [&](const std::string& heading, const std::vector<std::string_view>& lines) {
        const std::string body = joined(lines, "\n");
        // Text before the first heading is filed under the empty heading and only when it is not
        // blank; a real heading with a blank body is still kept and later printed alone.
        if (heading.empty() && trimmingWhitespaceAndNewlines(body).empty()) {
            return;
        }
        // Headings are compared in NFC form and printed in that form, in the order each first
        // appeared across all texts.
        const std::string key = toNFC(heading);
        if (!bodies.contains(key)) {
            bodies[key];
            order.push_back(key);
        }
        std::string trimmed = trimmingWhitespaceAndNewlines(body);
        if (!trimmed.empty()) {
            bodies[key].push_back(std::move(trimmed));
        }
    };
    for (const auto& text : texts) {
        std::string heading;
        std::vector<std::string_view> lines;
        for (std::string_view line : splitLines(text)) {
            std::string trimmed = trimSpacesAndTabs(line);
            // After trimming, only lines opening with exactly two '#' start a section, with or
            // without a following space; '###' and deeper stay in the body.
            if (trimmed.starts_with("##") && !trimmed.starts_with("###")) {
                record(heading, lines);
                heading = std::move(trimmed);
                lines.clear();
            } else {
                lines.push_back(line);
            }
        }
        record(heading, lines);
    }
    std::vector<std::string> sections;
    for (const auto& heading : order) {
        // Example: "## A\nx" and "## A\ny" merge into "## A\nx\n\ny"; trimmed bodies and whole
        // sections are each separated by a blank line.
        const std::string body = joined(bodies[heading], "\n\n");
        if (heading.empty()) {
            if (!body.empty()) {
                sections.push_back(body);
            }
        } else if (body.empty()) {
            sections.push_back(heading);
        } else {
            sections.push_back(heading + "\n" + body);
        }
    }
    return joined(sections, "\n\n");
}

} // namespace ledra
