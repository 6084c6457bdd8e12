/*
 * Converts template manifests to and from JSON: a name, a version, an engine number, a list of
 * typed variables and an optional map of string values. Decoding parses the bytes, checks each
 * field through the JSON helpers and reports every problem as a JsonDecodeError naming the key; a
 * variable count above maxTemplateVariables gets its own TooManyTemplateVariablesError. Encoding
 * writes the same keys back, leaving out absent defaults and values.
 */
#include "Rendering/TemplateManifest.h"

#include "Platform/Json.h"
#include "Rendering/RenderingTexts.h"

namespace ledra {

std::string rawValue(TemplateVariableType type) {
    switch (type) {
    case TemplateVariableType::color: return "color";
    case TemplateVariableType::text: return "text";
    case TemplateVariableType::image: return "image";
    }
    // A type value outside the enumerators is written as "text".
    return "text";
}

std::optional<TemplateVariableType> templateVariableTypeFromRawValue(std::string_view text) {
    if (text == "color") {
        return TemplateVariableType::color;
    }
    if (text == "text") {
        return TemplateVariableType::text;
    }
    if (text == "image") {
        return TemplateVariableType::image;
    }
    return std::nullopt;
}

namespace {

TemplateVariable variableFromJson(const nlohmann::json& json, std::size_t index) {
    // The path label names the variable's position, such as "variables[3]", for error messages.
    requireObject(json, "variables[" + std::to_string(index) + "]");
    TemplateVariable variable;
    variable.key = requireString(json, "key");
    const std::string typeText = requireString(json, "type");
    auto type = templateVariableTypeFromRawValue(typeText);
    if (!type) {
        throw JsonDecodeError("key \"type\": unknown variable type \"" + typeText + "\"");
    }
    variable.type = *type;
    variable.label = requireString(json, "label");
    // A missing "default" leaves the value unset, which toJson then omits again.
    variable.defaultValue = optionalString(json, "default");
    return variable;
}

} // namespace

TemplateManifest templateManifestFromJson(const nlohmann::json& json) {
    requireObject(json, "manifest");
    TemplateManifest manifest;
    manifest.name = requireString(json, "name");
    manifest.version = requireString(json, "version");
    manifest.engine = requireInt64(json, "engine");
    const nlohmann::json& variables = requireArray(json, "variables");
    // The count is checked before any variable is decoded, so an oversized list fails without
    // building entries.
    if (variables.size() > maxTemplateVariables) {
        throw TooManyTemplateVariablesError(renderingtexts::tooManyTemplateVariables(variables.size(), maxTemplateVariables));
    }
    for (std::size_t i = 0; i < variables.size(); ++i) {
        manifest.variables.push_back(variableFromJson(variables[i], i));
    }
    // The values object is optional, but when it is present every member must be a string; a
    // number fails with its key and found type, for example "values.accent".
    if (hasValue(json, "values")) {
        const nlohmann::json& values = requireObjectAt(json, "values");
        std::map<std::string, std::string> map;
        for (const auto& [key, value] : values.items()) {
            if (!value.is_string()) {
                throw JsonDecodeError("key \"values." + key + "\": expected a string, found " + value.type_name());
            }
            map.emplace(key, value.get<std::string>());
        }
        manifest.values = std::move(map);
    }
    return manifest;
}

TemplateManifest decodeTemplateManifest(std::string_view bytes) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& error) {
        // Parse failures are wrapped so that callers catch only JsonDecodeError.
        throw JsonDecodeError(std::string("invalid JSON: ") + error.what());
    }
    return templateManifestFromJson(json);
}

nlohmann::json toJson(const TemplateVariable& variable) {
    nlohmann::json json = {
        {"key", variable.key},
        {"type", rawValue(variable.type)},
        {"label", variable.label},
    };
    if (variable.defaultValue) {
        json["default"] = *variable.defaultValue;
    }
    return json;
}

nlohmann::json toJson(const TemplateManifest& manifest) {
    nlohmann::json variables = nlohmann::json::array();
    for (const auto& variable : manifest.variables) {
        variables.push_back(toJson(variable));
    }
    nlohmann::json json = {
        {"name", manifest.name},
        {"version", manifest.version},
        {"engine", manifest.engine},
        {"variables", std::move(variables)},
    };
    if (manifest.values) {
        json["values"] = *manifest.values;
    }
    return json;
}

// Two-space indentation with a trailing newline.
std::string encodeTemplateManifest(const TemplateManifest& manifest) { return toJson(manifest).dump(2) + "\n"; }

} // namespace ledra
