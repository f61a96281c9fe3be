/*
 * Feeds whole texts to parse_json_text and checks both outcomes: an error whose wording and
 * position must match exactly, or a value that can be dereferenced. Each refused input breaks one
 * JSON rule, so a parser setting that grew more lenient would show up as a failing row. Columns
 * count bytes from 1, and an empty text is reported at column 0.
 */
#include "common/strict_json.hpp"

#include <gtest/gtest.h>

namespace rec {
namespace {

TEST(JsonText, WhatIsNotJsonIsRefusedWithThePosition) {
    // The column is where reading stopped, not where the bad token began. In the row ending in
    // "trailing", t sits at column 13, but "tr" still fits the literal true, so the error falls on
    // the a at column 15. For 1e400, which is too large for a double, it is the character after
    // the number.
    struct Case {
        std::string text, error;
    } cases[] = {
        {R"({"cmd":"x","args":{"n":NaN}})", "syntax error while parsing value - invalid literal at line 1 column 24"},
        {R"({"args":{"n":Infinity}})", "syntax error while parsing value - invalid literal at line 1 column 14"},
        {R"({"args":{"n":-Infinity}})", "syntax error while parsing value - invalid number; expected digit after '-' at line 1 column 15"},
        {R"({"args":{"n":1e400}})", "number out of range at line 1 column 19"},
        {R"({"cmd":"x"} trailing)", "syntax error while parsing value - invalid literal at line 1 column 15"},
        {R"({"cmd":"x"}{})", "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 12"},
        {"{\"cmd\":\"x\",\n/* c */ \"args\":{}}", "syntax error while parsing object key - invalid literal at line 2 column 1"},
        {R"({"cmd":"\ud800"})", "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 15"},
        {R"({"cmd":"\udc00x"})", "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 14"},
        {"{\"cmd\":\"\xED\xA0\x80\"}", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 10"},
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json_text(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(JsonText, JsonIsReadWhole) {
    // The blank in front and the line break at the end are allowed, unlike other trailing text.
    // The escaped pair d83c dfb5 joins into the one code point U+1F3B5, which is four bytes in
    // UTF-8.
    const auto parsed = parse_json_text(" {\"cmd\":\"get\",\"args\":{\"n\":1.5e3,\"s\":\"\\ud83c\\udfb5\"}}\n");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["args"]["n"], 1500.0);
    EXPECT_EQ((*parsed)["args"]["s"], "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(*parse_json_text("[1,null]"), json::parse("[1,null]"));
}

}  // namespace
}  // namespace rec
