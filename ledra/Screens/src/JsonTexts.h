// Reading the JSON text-array fields of invoice lines.
#pragma once

#include "Platform/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace ledra::screens_detail {

// The texts of a JSON array of texts; nothing when the text is absent, is not strict
// JSON (UTF-8 included) or is not an array holding only texts.
inline std::optional<std::vector<std::string>> jsonTextArray(const std::optional<std::string>& json) {
    if (!json) return std::nullopt;
    const nlohmann::json document = nlohmann::json::parse(*json, nullptr, /*allow_exceptions=*/false);
    if (!document.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(document.size());
    for (const nlohmann::json& element : document) {
        if (!element.is_string()) return std::nullopt;
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

} // namespace ledra::screens_detail
