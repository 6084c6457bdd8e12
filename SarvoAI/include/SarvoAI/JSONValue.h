#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace ledra {

// A write-only JSON tree of texts, arrays and objects, for parts of request bodies
// (schemas) known only at run time. Numbers, booleans and null cannot be expressed.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    static JSONValue string(std::string text) { return JSONValue(Storage(std::move(text))); }
    static JSONValue array(Array elements) { return JSONValue(Storage(std::move(elements))); }
    static JSONValue object(Object members) { return JSONValue(Storage(std::move(members))); }

    // The JSON value; arrays keep their order, object members come in key order.
    nlohmann::json json() const;

    friend bool operator==(const JSONValue&, const JSONValue&) = default;

private:
    using Storage = std::variant<std::string, Array, Object>;
    explicit JSONValue(Storage value) : value_(std::move(value)) {}
    Storage value_;
};

} // namespace ledra
