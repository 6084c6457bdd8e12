#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// What the model is told about one automatic invoice line.
struct LineContext {
    std::string lineID;                         // id of the invoice line (never shown to the model)
    std::string currentDescription;             // the line's description now
    std::string hours;                          // already formatted for display
    std::string engagementName;                 // name of the engagement (project)
    std::string dayOrPeriod;                    // the day or period of the work
    std::vector<std::string> entryDescriptions; // notes of the time entries behind the line
    std::vector<std::string> recapExcerpts;     // Markdown recaps of the line's meetings

    friend bool operator==(const LineContext&, const LineContext&) = default;
};

// The two German texts sent to the model; the same input always gives the same text.
namespace LinePromptBuilder {

// The fixed system text that sets the style of the descriptions.
extern const std::string_view systemPrompt;

// One numbered block per context (in order) and the answer instructions asking for a
// JSON array of {"position", "beschreibung"}; each recap is trimmed to recapCap characters.
std::string userPrompt(const std::vector<LineContext>& contexts, int recapCap);

} // namespace LinePromptBuilder

} // namespace ledra
