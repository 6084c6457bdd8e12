/*
 * Checks that JSONValue builds arrays, objects and strings, and that dumping them gives compact
 * JSON with quotes and newlines escaped.
 */
#include "SarvoAI/JSONValue.h"

#include <gtest/gtest.h>

using namespace ledra;

TEST(JSONValue, WritesNestedSchemas) {
    EXPECT_EQ(JSONValue::array({}).json().dump(), "[]");
    EXPECT_EQ(JSONValue::object({}).json().dump(), "{}");
    EXPECT_EQ(JSONValue::string("a \"quoted\"\nline").json().dump(), R"("a \"quoted\"\nline")");

    const auto schema = JSONValue::object({
        {"type", JSONValue::string("object")},
        {"required", JSONValue::array({JSONValue::string("summary"), JSONValue::string("actions")})},
        {"properties", JSONValue::object({{"summary", JSONValue::object({{"type", JSONValue::string("string")}})}})},
    });
    // Keys come out sorted rather than in the order given, so type, required and properties are
    // written as properties, required, type.
    EXPECT_EQ(schema.json().dump(),
              R"({"properties":{"summary":{"type":"string"}},"required":["summary","actions"],"type":"object"})");
}
