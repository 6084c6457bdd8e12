#pragma once

// The value a template is rendered against: a text, a boolean, a list or a
// key-value map of further values. There is no number case; an integer becomes
// the text of its decimal digits.

#include "Platform/Json.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ledra {

class TemplateValue {
public:
    using Array = std::vector<TemplateValue>;
    using Object = std::map<std::string, TemplateValue>;
    enum class Kind { string, boolean, array, object };

    // The empty text.
    TemplateValue() : storage_(std::string()) {}
    TemplateValue(std::string text) : storage_(std::move(text)) {}
    TemplateValue(std::string_view text) : storage_(std::string(text)) {}
    TemplateValue(const char* text) : storage_(std::string(text)) {}
    TemplateValue(bool value) : storage_(value) {}
    // 5 -> the text "5".
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) TemplateValue(I value)
        : storage_(std::to_string(value)) {}
    TemplateValue(Array elements) : storage_(std::move(elements)) {}
    TemplateValue(Object members) : storage_(std::move(members)) {}

    static TemplateValue array(Array elements) { return TemplateValue(std::move(elements)); }
    // A key given twice is a programming error: throws std::logic_error.
    static TemplateValue object(std::initializer_list<std::pair<const std::string, TemplateValue>> members);

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isString() const { return kind() == Kind::string; }
    bool isBool() const { return kind() == Kind::boolean; }
    bool isArray() const { return kind() == Kind::array; }
    bool isObject() const { return kind() == Kind::object; }

    // The payload of the matching kind; std::bad_variant_access for another kind.
    const std::string& asString() const { return std::get<std::string>(storage_); }
    bool asBool() const { return std::get<bool>(storage_); }
    const Array& asArray() const { return std::get<Array>(storage_); }
    const Object& asObject() const { return std::get<Object>(storage_); }
    Object& asObject() { return std::get<Object>(storage_); }

    // The member `key` of an object, or nullptr (also for the other kinds).
    const TemplateValue* find(std::string_view key) const;

    // A text is true when not empty ("false" and "0" are true), a boolean is its
    // value, a list is true with at least one element, a map is always true.
    bool isTruthy() const;

    friend bool operator==(const TemplateValue& a, const TemplateValue& b) = default;

private:
    std::variant<std::string, bool, Array, Object> storage_;
};

// Decoding a JSON value that is none of boolean, string, array or object (a number
// or null); what() is "Unbekannter Wert-Typ", codingPath() names where it stood.
class TemplateValueDecodeError : public JsonDecodeError {
public:
    explicit TemplateValueDecodeError(std::string codingPath);
    // JSON-pointer style path of the offending value, "" for the root: "/items/2/total".
    const std::string& codingPath() const { return codingPath_; }

private:
    std::string codingPath_;
};

// string -> JSON string, bool -> JSON boolean, array -> array, object -> object.
nlohmann::json toJson(const TemplateValue& value);
// Throws TemplateValueDecodeError for numbers and null, anywhere in the tree.
TemplateValue templateValueFromJson(const nlohmann::json& json);
// JSON text to a value; a syntax error throws JsonDecodeError.
TemplateValue decodeTemplateValue(std::string_view text);

} // namespace ledra
