/*
 * Implements the TemplateValue helpers and the conversion between TemplateValue and
 * nlohmann::json. Encoding maps the four kinds recursively one to one. Decoding walks the JSON
 * tree recursively and builds a JSON-pointer path for each value, so the first number or null met
 * is reported at its position.
 */
#include "Templating/TemplateValue.h"

#include "Templating/TemplatingTexts.h"

#include <stdexcept>

namespace ledra {

TemplateValue TemplateValue::object(std::initializer_list<std::pair<const std::string, TemplateValue>> members) {
    Object map;
    for (const auto& member : members) {
        // emplace reports false for a key already inserted, so {"a", 1}, {"a", 2} throws instead
        // of keeping either value.
        if (!map.emplace(member.first, member.second).second) {
            throw std::logic_error("TemplateValue::object: key '" + member.first + "' given twice");
        }
    }
    return TemplateValue(std::move(map));
}

const TemplateValue* TemplateValue::find(std::string_view key) const {
    if (!isObject()) {
        return nullptr;
    }
    const Object& members = asObject();
    // The map's default comparator has no heterogeneous lookup, so the key is copied into a
    // std::string.
    auto it = members.find(std::string(key));
    return it == members.end() ? nullptr : &it->second;
}

bool TemplateValue::isTruthy() const {
    switch (kind()) {
    case Kind::string: return !asString().empty();
    case Kind::boolean: return asBool();
    case Kind::array: return !asArray().empty();
    case Kind::object: return true;
    }
    return false;
}

TemplateValueDecodeError::TemplateValueDecodeError(std::string codingPath)
    : JsonDecodeError(std::string(templatingtexts::unknownValueType)), codingPath_(std::move(codingPath)) {}

nlohmann::json toJson(const TemplateValue& value) {
    switch (value.kind()) {
    case TemplateValue::Kind::string: return value.asString();
    case TemplateValue::Kind::boolean: return value.asBool();
    case TemplateValue::Kind::array: {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& element : value.asArray()) {
            array.push_back(toJson(element));
        }
        return array;
    }
    case TemplateValue::Kind::object: {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, member] : value.asObject()) {
            object[key] = toJson(member);
        }
        return object;
    }
    }
    // Not reached for any of the four kinds; it gives every path a return value.
    return nullptr;
}

namespace {

// Escapes per JSON-pointer rules with ~ first: "a/b" becomes "a~1b" and "~1" becomes "~01".
std::string escapePointerToken(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

TemplateValue fromJsonAt(const nlohmann::json& json, const std::string& path) {
    if (json.is_boolean()) {
        return TemplateValue(json.get<bool>());
    }
    if (json.is_string()) {
        return TemplateValue(json.get<std::string>());
    }
    if (json.is_array()) {
        TemplateValue::Array elements;
        elements.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            // Array indices become path segments, so the third element under "items" is at
            // "/items/2".
            elements.push_back(fromJsonAt(json[i], path + "/" + std::to_string(i)));
        }
        return TemplateValue(std::move(elements));
    }
    if (json.is_object()) {
        TemplateValue::Object members;
        for (const auto& [key, member] : json.items()) {
            members.emplace(key, fromJsonAt(member, path + "/" + escapePointerToken(key)));
        }
        return TemplateValue(std::move(members));
    }
    // Numbers and null reach this throw, and the first one met ends the whole decode.
    throw TemplateValueDecodeError(path);
}

} // namespace

TemplateValue templateValueFromJson(const nlohmann::json& json) { return fromJsonAt(json, ""); }

TemplateValue decodeTemplateValue(std::string_view text) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        // Syntax errors are rewrapped as JsonDecodeError with the library's message; errors for
        // numbers and null come from templateValueFromJson below.
        throw JsonDecodeError(std::string("invalid JSON: ") + error.what());
    }
    return templateValueFromJson(json);
}

} // namespace ledra
