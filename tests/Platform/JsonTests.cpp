/*
 * Checks the strict JSON readers. Required reads throw JsonDecodeError with the failing key in
 * quotes. Optional reads return nullopt for a missing or null member but still throw when a
 * present value has the wrong type. The same functions also accept nlohmann::ordered_json.
 * Failures are checked by searching the error text for the quoted key, so the rest of the wording
 * can change without breaking these tests.
 */
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ledra;
using nlohmann::json;

namespace {

// Runs a read and returns the error text ("" when it succeeded).
std::string errorOf(const std::function<void()>& read) {
    // Only JsonDecodeError is caught and turned into its text, so any other exception leaves this
    // helper and fails the test; an empty result therefore means the read returned normally.
    try {
        read();
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(StrictJson, IntegerReads) {
    struct Case {
        const char* document;
        bool accepted;
        int64_t value;
    };
    // Only whole numbers that fit int64 pass. 9223372036854775808 is one above INT64_MAX and is
    // refused even though the parser holds it as unsigned. 1.0 and 1e3 are refused because the
    // parser stores a number written with a fraction or exponent as a float, not as an integer.
    const Case cases[] = {
        {R"({"v": 42})", true, 42},
        {R"({"v": -9223372036854775808})", true, INT64_MIN},
        {R"({"v": 9223372036854775807})", true, INT64_MAX},
        {R"({"v": 9223372036854775808})", false, 0}, // unsigned beyond int64
        {R"({"v": 18446744073709551615})", false, 0},
        {R"({"v": 1.0})", false, 0},
        {R"({"v": 1.5})", false, 0},
        {R"({"v": 1e3})", false, 0},
        {R"({"v": "42"})", false, 0},
        {R"({"v": true})", false, 0},
        {R"({"v": null})", false, 0},
        {R"({"v": [1]})", false, 0},
        {R"({"w": 1})", false, 0},
    };
    for (const auto& c : cases) {
        json document = json::parse(c.document);
        if (c.accepted) {
            EXPECT_EQ(requireInt64(document, "v"), c.value) << c.document;
        } else {
            // Every refused case must mention "v" in quotes, including the last one, where "v" is
            // absent and only "w" exists.
            std::string message = errorOf([&] { requireInt64(document, "v"); });
            EXPECT_NE(message.find("\"v\""), std::string::npos) << c.document << " -> " << message;
        }
    }
}

TEST(StrictJson, OptionalReadsTreatMissingAndNullAsAbsent) {
    json document = json::parse(R"({"name": "Anna", "nothing": null, "count": 3, "flag": false, "wrong": 7})");
    EXPECT_EQ(optionalString(document, "name"), "Anna");
    EXPECT_EQ(optionalString(document, "nothing"), std::nullopt);
    EXPECT_EQ(optionalString(document, "missing"), std::nullopt);
    EXPECT_EQ(optionalInt64(document, "count"), 3);
    EXPECT_EQ(optionalInt64(document, "nothing"), std::nullopt);
    EXPECT_EQ(optionalBool(document, "flag"), false);
    EXPECT_EQ(optionalBool(document, "missing"), std::nullopt);
    EXPECT_TRUE(hasValue(document, "name"));
    // hasValue treats null as absent, the same way the optional readers do.
    EXPECT_FALSE(hasValue(document, "nothing"));
    EXPECT_FALSE(hasValue(document, "missing"));
    // Present with the wrong type is an error, not absence.
    EXPECT_NE(errorOf([&] { optionalString(document, "wrong"); }).find("\"wrong\""), std::string::npos);
    EXPECT_THROW(optionalInt64(document, "name"), JsonDecodeError);
    EXPECT_THROW(optionalBool(document, "count"), JsonDecodeError);
}

TEST(StrictJson, RequiredReadsNameTheKey) {
    json document = json::parse(R"({"s": "x", "b": true, "a": [1, 2], "o": {"k": 1}, "n": 0, "z": null, "r": 11})");
    EXPECT_EQ(requireString(document, "s"), "x");
    EXPECT_TRUE(requireBool(document, "b"));
    EXPECT_EQ(requireArray(document, "a").size(), 2u);
    EXPECT_EQ(requireInt64(requireObjectAt(document, "o"), "k"), 1);
    // The range is inclusive at the top: 11 passes with the bound 11, and the failure list below
    // refuses the same value with the bound 10.
    EXPECT_EQ(requireInt64InRange(document, "r", 0, 11), 11);

    struct Failure {
        std::function<void()> read;
        const char* key;
    };
    // Each read must name the key it was asked for. The last two cases call on an array instead of
    // an object. requireObject's second argument is looked for without quotes, as a plain label.
    const Failure failures[] = {
        {[&] { requireString(document, "n"); }, "\"n\""},
        {[&] { requireString(document, "missing"); }, "\"missing\""},
        {[&] { requireString(document, "z"); }, "\"z\""},
        {[&] { requireBool(document, "n"); }, "\"n\""}, // 0 is not false
        {[&] { requireArray(document, "o"); }, "\"o\""},
        {[&] { requireObjectAt(document, "a"); }, "\"a\""},
        {[&] { requireInt64InRange(document, "r", 0, 10); }, "\"r\""},
        {[&] { requireString(document["a"], "s"); }, "\"s\""}, // not an object at all
        {[&] { requireObject(document["a"], "seller"); }, "seller"},
    };
    for (const auto& failure : failures) {
        std::string message = errorOf(failure.read);
        EXPECT_NE(message.find(failure.key), std::string::npos) << failure.key << " -> " << message;
    }
}

TEST(StrictJson, OrderedJsonUsesTheSameRules) {
    // An ordered_json follows the same strict rules: 1.5 is still refused as an integer, and
    // requireObject hands the root back when it is an object.
    auto document = nlohmann::ordered_json::parse(R"({"b": 2, "a": 1.5, "c": "x"})");
    EXPECT_EQ(requireInt64(requireObject(document, "root"), "b"), 2);
    EXPECT_THROW(requireInt64(document, "a"), JsonDecodeError);
    EXPECT_EQ(optionalString(document, "c"), "x");
}
