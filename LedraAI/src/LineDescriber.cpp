/*
 * Runs one line-wording request. An empty context list throws NoLines before the backend is
 * called. Otherwise it builds the user prompt, sends it with the fixed system prompt, and hands
 * the answer to the parser together with the line ids.
 */
#include "LedraAI/LineDescriber.h"

#include <string>

namespace ledra {

std::vector<LineSuggestion> LineDescriber::describe(const std::vector<LineContext>& contexts,
                                                    const CancellationToken& cancel) const {
    if (contexts.empty()) {
        throw LineDescriberError(LineDescriberError::NoLines{});
    }
    const std::string prompt = LinePromptBuilder::userPrompt(contexts, recapCap);
    const std::string answer = chat->complete(std::string(LinePromptBuilder::systemPrompt), prompt, maxTokens, cancel);
    // The ids are collected in context order, the same order the prompt numbers its blocks, so
    // position n in the answer maps to the nth context.
    std::vector<std::string> lineIDs;
    lineIDs.reserve(contexts.size());
    for (const auto& context : contexts) {
        lineIDs.push_back(context.lineID);
    }
    return LineSuggestionParser::parse(answer, lineIDs);
}

} // namespace ledra
