/*
 * Checks parse_json_bounded and is_valid_utf8. The parser gives an empty optional for input that
 * is nested too deep, malformed or empty. The UTF-8 check rejects truncated, overlong, surrogate,
 * out-of-range and 0xFF sequences, and accepts two-, three- and four-byte characters.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Json, ParsingRefusesDeepNestingAndBadUtf8) {
    EXPECT_TRUE(parse_json_bounded(R"({"a": [[["x"]]]})").has_value());
    EXPECT_TRUE(parse_json_bounded(R"({"a": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})").has_value())
        << "brackets inside text do not count";
    // Forty nested arrays go past the depth limit, while the three levels above pass.
    EXPECT_FALSE(parse_json_bounded(QByteArray(40, '[') + QByteArray(40, ']')).has_value());
    EXPECT_FALSE(parse_json_bounded("{\"a\": 1,}").has_value());
    EXPECT_FALSE(parse_json_bounded("").has_value());

    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf")) << "overlong";
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")) << "surrogate";
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80")) << "past U+10FFFF";
    EXPECT_FALSE(is_valid_utf8("\xff"));
}

} // namespace
} // namespace qb
