/*
 * Assembles the user prompt. It writes the introduction, then for each context a "## Position n"
 * block with engagement, period, hours and current description, followed by optional notes and
 * recaps. It ends with answer instructions that state the range 1 to the context count. A field
 * that trims to nothing is shown as "(keine Angabe)". Notes and recaps that come out empty are
 * dropped, and their heading appears only when at least one remains.
 */
#include "LedraAI/LinePrompt.h"

#include "LedraAI/LineTexts.h"
#include "LedraAI/RecapTrimmer.h"
#include "Platform/Text.h"

namespace ledra::LinePromptBuilder {

const std::string_view systemPrompt = linetexts::systemPrompt;

namespace {

// A value made only of white space is treated as missing.
std::string shown(std::string_view value) {
    std::string trimmed = trimmingWhitespaceAndNewlines(value);
    return trimmed.empty() ? std::string(linetexts::notAvailable) : trimmed;
}

void appendBlock(std::string& prompt, std::size_t number, const LineContext& context, int recapCap) {
    using namespace linetexts;
    // Blocks are numbered from 1, matching the positions the parser maps back.
    prompt.append(position).append(std::to_string(number)).append("\n");
    prompt.append(engagement).append(shown(context.engagementName)).append("\n");
    prompt.append(period).append(shown(context.dayOrPeriod)).append("\n");
    prompt.append(hours).append(shown(context.hours)).append("\n");
    prompt.append(currentDescription).append(shown(context.currentDescription)).append("\n");

    std::vector<std::string> notes;
    for (const auto& note : context.entryDescriptions) {
        if (auto trimmed = trimmingWhitespaceAndNewlines(note); !trimmed.empty()) {
            notes.push_back(std::move(trimmed));
        }
    }
    if (!notes.empty()) {
        prompt.append(notesHeading);
        for (const auto& note : notes) {
            prompt.append(noteBullet).append(note).append("\n");
        }
    }

    // RecapTrimmer::trim removes transcript sections and caps each recap at recapCap characters. A
    // recap that was all transcript comes out empty and is skipped.
    std::vector<std::string> recaps;
    for (const auto& recap : context.recapExcerpts) {
        if (auto trimmed = RecapTrimmer::trim(recap, recapCap); !trimmed.empty()) {
            recaps.push_back(std::move(trimmed));
        }
    }
    if (!recaps.empty()) {
        prompt.append(recapsHeading);
        for (const auto& recap : recaps) {
            prompt.append(recapOpen);
            std::size_t start = 0;
            // Splits at every line feed and indents each line, blank ones included, so "a\nb"
            // becomes "  a\n  b\n".
            for (;;) {
                const auto end = recap.find('\n', start);
                prompt.append(recapIndent)
                    .append(recap, start, end == std::string::npos ? std::string::npos : end - start);
                prompt.append("\n");
                if (end == std::string::npos) {
                    break;
                }
                start = end + 1;
            }
            prompt.append(recapClose);
        }
    }
    // A blank line separates this block from the next one or from the answer instructions.
    prompt.append("\n");
}

} // namespace

std::string userPrompt(const std::vector<LineContext>& contexts, int recapCap) {
    using namespace linetexts;
    std::string prompt(introduction);
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        appendBlock(prompt, i + 1, contexts[i], recapCap);
    }
    prompt.append(answerFormat);
    // The range end is the context count, so three contexts give "1 bis 3".
    prompt.append(answerRangeStart).append(std::to_string(contexts.size())).append(answerRangeEnd);
    prompt.append(answerOnlyJSON);
    return prompt;
}

} // namespace ledra::LinePromptBuilder
