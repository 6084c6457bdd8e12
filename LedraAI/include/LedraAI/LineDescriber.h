#pragma once

#include "LedraAI/LinePrompt.h"
#include "LedraAI/LineSuggestion.h"
#include "SarvoAI/LLMChat.h"

#include <memory>
#include <vector>

namespace ledra {

// Asks a language model for better descriptions of automatic invoice lines: one
// one-shot request per call, no retry, nothing written. Blocks the calling thread;
// shares no state between calls.
struct LineDescriber {
    std::shared_ptr<LLMChat> chat; // the backend, held for the describer's lifetime
    int recapCap = 2000;           // most characters kept of each single meeting recap
    int maxTokens = 1024;          // answer limit passed to the backend

    // Suggestions in the model's answer order for the contexts (numbered in list order).
    // Throws LineDescriberError::NoLines for an empty list (no request is made),
    // LineDescriberError::UnparseableResponse when nothing usable came back, and the
    // backend's own errors unchanged.
    std::vector<LineSuggestion> describe(const std::vector<LineContext>& contexts,
                                         const CancellationToken& cancel = {}) const;
};

} // namespace ledra
