/*
 * Pins down the UTF-8 helpers with fixed inputs and results: trimming, lower-casing, repairing,
 * counting and cutting text. The cases mix one- to four-byte characters with ill-formed bytes,
 * because a helper that worked byte by byte would split or alter them. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "common/text.hpp"

namespace rec {
namespace {

TEST(Text, TrimUnicodeWhiteSpace) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u3000mp3\u00a0", "mp3"},                      // ideographic and no-break space
        {"\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085k", "k"},
        {"\u200bk\u200b", "\u200bk\u200b"},              // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"\xff x \xfe", "\xff x \xfe"},                  // invalid bytes are kept, not trimmed
        {" \xff ", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_ws(c.in), c.out) << c.in;
}

TEST(Text, AsciiLowerLeavesOtherCharacters) {
    // The umlauts and the full-width letters have lower-case forms too, but they must come back
    // unchanged: the mapping covers A to Z and nothing beyond.
    EXPECT_EQ(ascii_lower("Mp3_320 ÄÖ ＭＰ"), "mp3_320 ÄÖ ＭＰ");
}

TEST(Text, Utf8Lossy) {
    struct Case {
        std::string in, out;
        bool valid;
    };
    const std::string r = "\xEF\xBF\xBD";
    // An ill-formed run gives one replacement per part that could not begin a valid character. E4
    // B8 is a good start cut short, so it yields one; ED may not be followed by A0, so ED A0 80
    // yields three. The literal "a\xff" "b" is split because b would otherwise be read as another
    // hex digit.
    const Case cases[] = {
        {"abc 中文", "abc 中文", true},
        {"a\xff" "b", "a" + r + "b", false},
        {"\xe4\xb8", r, false},                  // truncated sequence: one replacement
        {"\xc0\xaf", r + r, false},              // overlong form
        {"\xed\xa0\x80", r + r + r, false},      // surrogate
        {"\xf4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.valid);
    }
}

TEST(Text, CutsByCodePoints) {
    EXPECT_EQ(cut_code_points("中文ab", 3), "中文a");
    // A limit beyond the length returns the whole text.
    EXPECT_EQ(cut_code_points("中文ab", 10), "中文ab");
    EXPECT_EQ(cut_code_points("中文ab", 0), "");
    EXPECT_EQ(count_code_points("中文ab\xf0\x9f\x98\x80"), 5u);
}

TEST(Text, DisplayPathReplacesInvalidBytes) {
    EXPECT_EQ(display_path(std::filesystem::path("/tmp/a\xff.wav")), "/tmp/a\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace rec

namespace rec {
namespace {

TEST(Text, CutsByBytesAtCharacterBoundariesAndCodePoints) {
    // Each 歌 takes three bytes, so a limit of 8 has room for two (6 bytes) and the third is
    // dropped whole. With 9 all three fit. 𝄞 takes four bytes, so "a𝄞" needs 5 and a limit of 4
    // leaves just the a.
    EXPECT_EQ(cut_utf8_bytes("歌歌歌", 8), "歌歌");
    EXPECT_EQ(cut_utf8_bytes("歌歌歌", 9), "歌歌歌");
    EXPECT_EQ(cut_utf8_bytes("a𝄞", 4), "a");
    EXPECT_EQ(cut_utf8_bytes("abc", 0), "");
    EXPECT_EQ(utf8_code_points("a歌𝄞"), U"a歌𝄞");
    EXPECT_EQ(utf8_code_points("a\xFF"), U"a\uFFFD");
    EXPECT_EQ(utf8_encode(U"a\u00e9歌𝄞"), "a\u00e9歌𝄞");
}

}  // namespace
}  // namespace rec
