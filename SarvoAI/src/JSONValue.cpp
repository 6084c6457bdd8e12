/*
 * Converts the value tree to nlohmann::json recursively: strings and arrays by their type, and
 * anything else read as an Object, where std::get throws std::bad_variant_access on another
 * alternative.
 */
#include "SarvoAI/JSONValue.h"

namespace ledra {

nlohmann::json JSONValue::json() const {
    if (const auto* text = std::get_if<std::string>(&value_)) {
        return *text;
    }
    if (const auto* elements = std::get_if<Array>(&value_)) {
        auto result = nlohmann::json::array();
        for (const auto& element : *elements) {
            result.push_back(element.json());
        }
        return result;
    }
    auto result = nlohmann::json::object();
    for (const auto& [key, member] : std::get<Object>(value_)) {
        result[key] = member.json();
    }
    return result;
}

} // namespace ledra
