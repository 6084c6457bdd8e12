#pragma once

// "manifest.json" of an invoice template: name, version, engine number and the
// template's user-adjustable variables with the user's chosen values.

#include "Platform/Json.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

enum class TemplateVariableType {
    color, // a CSS colour, emitted unquoted as a custom property
    text,  // a text, emitted as a quoted CSS string
    image, // the path of an image file; never emitted as a custom property
};

// "color", "text", "image"; any other text (case included) gives none.
std::string rawValue(TemplateVariableType type);
std::optional<TemplateVariableType> templateVariableTypeFromRawValue(std::string_view text);

struct TemplateVariable {
    // Identifier; also the CSS custom property "--" + key.
    std::string key = {};
    TemplateVariableType type = TemplateVariableType::text;
    // Caption in the template editor.
    std::string label = {};
    std::optional<std::string> defaultValue = std::nullopt;

    friend bool operator==(const TemplateVariable& a, const TemplateVariable& b) = default;
};

// The most variables a manifest may declare; the editor shows one row for each.
inline constexpr std::size_t maxTemplateVariables = 5000;

struct TemplateManifest {
    std::string name = {};
    // Free text; carried, never interpreted.
    std::string version = {};
    // Number of the template engine the template is written for; carried, never interpreted.
    int64_t engine = 0;
    std::vector<TemplateVariable> variables = {};
    // The user's value per variable key; absent and empty are different.
    std::optional<std::map<std::string, std::string>> values = std::nullopt;

    friend bool operator==(const TemplateManifest& a, const TemplateManifest& b) = default;
};

// A manifest that names more variables than maxTemplateVariables; what() is German.
class TooManyTemplateVariablesError : public JsonDecodeError {
public:
    using JsonDecodeError::JsonDecodeError;
};

// Strict decoding: one JSON object; "name", "version" (strings), "engine" (integer) and
// "variables" (array) required; "values" may be absent or null (then absent) or an
// object of strings. Each variable needs "key", "type", "label"; "default" may be absent
// or null; at most maxTemplateVariables of them (else TooManyTemplateVariablesError).
// Other keys are ignored. Any failure throws JsonDecodeError naming the cause.
TemplateManifest decodeTemplateManifest(std::string_view bytes);
TemplateManifest templateManifestFromJson(const nlohmann::json& json);

// Keys sorted; absent "values" and "default" are not written.
nlohmann::json toJson(const TemplateVariable& variable);
nlohmann::json toJson(const TemplateManifest& manifest);
// Pretty-printed (two-space indent, one member per line) with sorted keys and a final line feed.
std::string encodeTemplateManifest(const TemplateManifest& manifest);

} // namespace ledra
