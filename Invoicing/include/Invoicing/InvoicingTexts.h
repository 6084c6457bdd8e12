#pragma once

// Every German text the invoicing rules write into a document, in one place.

#include <string_view>

namespace ledra::invoicingtexts {

// The label of a draft line whose engagement has no name.
inline constexpr std::string_view defaultLineLabel = "Projekt";
// Between the label and the date of a line: "Website · 03.03.2025".
inline constexpr std::string_view labelDateSeparator = " \u00B7 ";
// Between the first and the last date of a period: "03.03.2025 – 07.03.2025".
inline constexpr std::string_view dateRangeSeparator = " \u2013 ";
// Between the distinct descriptions of a bundled line.
inline constexpr std::string_view descriptionSeparator = ", ";

} // namespace ledra::invoicingtexts
