#include "Platform/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ledra;

TEST(Graphemes, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},               // CR LF is one character
        {"\n\r", 2},                 // LF CR is two
        {"e\u0301", 1},              // letter with a combining mark
        {"\U0001F1E9\U0001F1EA", 1}, // flag: two regional indicators
        {"\U0001F469\u200D\U0001F4BB", 1},
        {"Grüße", 5},
        {"\xff\xfe", 2}, // invalid bytes count one each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
    }
    EXPECT_EQ(graphemes("a\r\ne\u0301"), (std::vector<std::string_view>{"a", "\r\n", "e\u0301"}));
    EXPECT_EQ(graphemePrefix("a\r\ne\u0301x", 3), "a\r\ne\u0301");
    EXPECT_EQ(graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(graphemePrefix("ab", 0), "");
}
