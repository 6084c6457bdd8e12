// The one-pass member reader against nlohmann's own parser: the same texts are
// accepted, and every asked-for member has the value the parsed object holds.
#include "Platform/JsonMembers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace ledra {
namespace {

using namespace std::string_literals;

// Member slots are matched to these names by position in both readers; the last name is two
// non-ASCII bytes, written escaped and unescaped in the texts.
constexpr std::array<std::string_view, 6> names = {"a", "b", "text", "n", "orgId", "\xC3\xA4"};

// What nlohmann's parser makes of the text, in the reader's terms.
std::optional<std::vector<JsonMember>> expected(std::string_view text) {
    // With no callback and exceptions turned off, invalid text gives a discarded value instead of
    // throwing.
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    // Only a top-level object counts as accepted, so arrays, scalars and empty text are rejections
    // on both sides.
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    std::vector<JsonMember> members(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // For a repeated name, whatever value the parsed object holds is the value the reader must
        // report.
        auto found = parsed.find(std::string(names[i]));
        if (found == parsed.end()) continue;
        JsonMember& member = members[i];
        // Arrays, objects and any other type map to structured, with no value fields set.
        switch (found->type()) {
        case nlohmann::json::value_t::null: member.kind = JsonMember::Kind::null; break;
        case nlohmann::json::value_t::boolean:
            member.kind = JsonMember::Kind::boolean;
            member.boolean = found->get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            member.kind = JsonMember::Kind::integer;
            member.integer = found->get<int64_t>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            member.kind = JsonMember::Kind::unsignedInteger;
            member.unsignedInteger = found->get<uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            member.kind = JsonMember::Kind::real;
            member.real = found->get<double>();
            break;
        case nlohmann::json::value_t::string:
            member.kind = JsonMember::Kind::string;
            member.text = found->get<std::string>();
            break;
        default: member.kind = JsonMember::Kind::structured; break;
        }
    }
    return members;
}

// readJsonMembers fills the slot at each name's index and returns false for a rejected text.
std::optional<std::vector<JsonMember>> actual(std::string_view text) {
    std::vector<JsonMember> members(names.size());
    if (!readJsonMembers(text, names, members)) return std::nullopt;
    return members;
}

// Empty when both agree, else what differs.
std::string difference(std::string_view text) {
    auto want = expected(text);
    auto got = actual(text);
    // Acceptance must agree before any values are compared.
    if (want.has_value() != got.has_value())
        return want ? "rejected a text nlohmann accepts" : "accepted a text nlohmann rejects";
    // Both rejected counts as agreement.
    if (!want) return {};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const JsonMember& w = (*want)[i];
        const JsonMember& g = (*got)[i];
        // Every field is compared whatever the kind, so fields unused by a kind must stay at their
        // defaults. memcmp compares the double's bits, which tells -0.0 apart from 0.0.
        bool same = w.kind == g.kind && w.boolean == g.boolean && w.integer == g.integer
                    && w.unsignedInteger == g.unsignedInteger && w.text == g.text
                    && std::memcmp(&w.real, &g.real, sizeof(double)) == 0;
        if (!same) return "member \"" + std::string(names[i]) + "\" differs";
    }
    return {};
}

TEST(JsonMembers, AgreesWithNlohmannOnHandPickedTexts) {
    // An array nested 5000 deep inside a member value checks that deep nesting is judged the same
    // way as by nlohmann.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // The s suffix keeps the embedded NULs in the string, and the byte order mark appears both
    // whole and cut short.
    const std::vector<std::string> texts = {
        // Members, kinds, repeats, nesting, escaped and non-ASCII names.
        R"({"a":1,"b":-2,"text":"x","n":null,"orgId":true,"ä":false})",
        R"({"a":1,"a":"later","b":{"a":2},"text":[1,{"x":[]}],"n":{}})",
        R"({"x":{"a":1,"b":[{"text":"inner"}]},"o\u0072gId":"escaped name","\u00e4":"ä"})",
        R"( { "a" : 1 , "b" : [ 1 , 2 ] } )",
        "\t\r\n{\"a\":\n1}\n",
        "{}",
        "\xEF\xBB\xBF{\"a\":1}",
        "\xEF\xBB{\"a\":1}",
        "{\"a\":" + deep + "}",
        // Numbers at the edges of 64 bits, exponents, signs.
        R"({"a":9223372036854775807,"b":-9223372036854775808,"n":18446744073709551615})",
        R"({"a":18446744073709551616,"b":-9223372036854775809,"text":"t"})", R"({"n":1e400})", R"({"n":-1e309})",
        R"({"a":-0,"b":0,"n":-0.0,"orgId":1E2,"text":"x"})",
        R"({"a":1.5e-3,"b":4.9e-324,"n":1e-400,"orgId":2.2250738585072014e-308})",
        R"({"a":0.1,"b":123456789012345678901234567890.5,"n":-1.7976931348623157e308})",
        R"({"a":01})", R"({"a":1.})", R"({"a":.5})", R"({"a":-})", R"({"a":+1})", R"({"a":1e})",
        R"({"a":1e+})", R"({"a":--1})", R"({"a":0x10})", R"({"a":NaN})", R"({"a":Infinity})",
        // Strings: escapes, surrogates, control characters, UTF-8.
        R"({"text":"\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00"})",
        R"({"text":"\ud83d"})", R"({"text":"\ude00"})", R"({"text":"\ud83d\u0041"})", R"({"text":"\u12"})",
        R"({"text":"\x"})", R"({"text":"\U0041"})", "{\"text\":\"tab\there\"}", "{\"text\":\"nul\0\"}"s,
        "{\"text\":\"\x7F\"}", "{\"text\":\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
        "{\"text\":\"\xC0\xAF\"}", "{\"text\":\"\xE0\x80\xAF\"}", "{\"text\":\"\xED\xA0\x80\"}",
        "{\"text\":\"\xF4\x90\x80\x80\"}", "{\"text\":\"\xF5\x80\x80\x80\"}", "{\"text\":\"\x80\"}",
        "{\"text\":\"\xC3\"}", "{\"text\":\"\xE2\x82\"}", "{\"x\":[1e999]}",
        // Structure.
        "", " ", "[]", "null", "1", "\"text\"", "{", "}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,\"a\":1}",
        "{\"a\":1 \"b\":2}", "{\"a\":[1,]}", "{\"a\":[,1]}", "{\"a\":[1 2]}", "{\"a\":{\"b\"}}", "{\"a\":{1:2}}",
        "{\"a\":1}x", "{\"a\":1}{}", "{\"a\":1}\0"s, "{\"a\":1}\0x"s, "{\"a\":\0}"s, "\0{}"s, "{'a':1}", "{\"a\":tru}", "{\"a\":nulll}", "{\"a\":True}",
        "{\"a\":1}/*c*/", "{\"a\":[1]]}", "{\"a\":[1}", "{\"a\":{\"b\":1]}", std::string(5000, '[') + "{}",
    };
    // The failing text is printed beside each mismatch.
    for (const auto& text : texts)
        EXPECT_EQ(difference(text), "") << text;
}

// Random edits of realistic objects: every result must match nlohmann's.
TEST(JsonMembers, AgreesWithNlohmannOnMutatedTexts) {
    // Realistic objects with escapes, nesting and non-ASCII text are the starting points for
    // random edits.
    const std::vector<std::string> seeds = {
        R"({"a":90,"b":-12000,"text":"Arbeit \u00e4 \"quoted\"","n":null,"orgId":"acme","ä":[1,{"x":2.5e3}]})",
        R"({"startTime":"2025-03-04T09:15:00.250Z","a":1.25,"b":true,"text":"ü€😀","nested":{"a":[true,false,null]}})",
    };
    // The edit alphabet mixes JSON punctuation, digits, the letters of the literals and exponents,
    // whitespace, and some high and control bytes.
    const std::string alphabet = "{}[]:,\"\\/0123456789-+.eEtrufalsn \t\nabuA\xC3\xA4\xE2\x82\xAC\xED\xF0\x9F\x80\x01";
    // A fixed seed makes all 20000 rounds repeat identically, so a reported text can be
    // reproduced.
    std::mt19937 random(20261213);
    int mismatches = 0;
    for (int round = 0; round < 20000; ++round) {
        // Rounds take the two seeds in turn.
        std::string text = seeds[round % seeds.size()];
        // Between one and three edits per round.
        const int edits = 1 + static_cast<int>(random() % 3);
        // Stops early once truncation has emptied the text, since a position cannot be drawn from
        // an empty string.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = random() % text.size();
            char c = alphabet[random() % alphabet.size()];
            // Each edit replaces, inserts or deletes one byte at a random position, or truncates
            // the text there.
            switch (random() % 4) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            case 2: text.erase(at, 1); break;
            case 3: text.resize(at); break;
            }
        }
        // Only the first 10 mismatches are reported to keep output short, but all are counted.
        if (auto diff = difference(text); !diff.empty() && ++mismatches <= 10) ADD_FAILURE() << diff << ": " << text;
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace ledra
