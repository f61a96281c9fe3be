/*
 * Checks how a recognised title, with an optional artist, becomes a file name ending in .wav.
 * Unsafe characters turn into blanks, runs of blanks shrink, and blanks and then dots are stripped
 * from the ends before the length limits apply. The table covers the full path, and the last test
 * pins the two cleaning steps on their own.
 */
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "deepseek/title_file_name.hpp"

namespace rec {
namespace {

TEST(TitleFileName, Table) {
    struct Case {
        std::string title, artist, name;
    };
    const std::string letters130(130, 'a');
    std::string blank_at_120 = std::string(119, 'b') + " " + std::string(80, 'c');
    std::string cjk41;
    for (int i = 0; i < 41; ++i) cjk41 += "歌";
    // A title with nothing usable gives the default name, and the artist is then left out. Dots go
    // after blanks, so ". Song" keeps its inner blank as " Song". The cap of 120 counts
    // characters: 41 times 歌 is 123 bytes and stays whole. When the cut leaves a blank in place
    // 120, it is trimmed, giving 119 letters. "Demo.tmp" changes because adding .wav would create
    // ".tmp.", and an existing .WAV is not doubled.
    const Case cases[] = {
        {"", "", "未命名歌曲.wav"},
        {"\\/:*?\"<>| . ..", "歌手", "未命名歌曲.wav"},
        {"晴天", "", "晴天.wav"},
        {"Hello : World", "", "Hello World.wav"},
        {"a\tb\nc\x7f" "d\u0085e", "", "a b c d e.wav"},
        {"Song...", "", "Song.wav"},
        {". Song", "", " Song.wav"},
        {"Song .", "", "Song .wav"},
        {"Track.WAV", "", "Track.WAV"},
        {"Track.mp3", "", "Track.mp3.wav"},
        {letters130, "", std::string(120, 'a') + ".wav"},
        {blank_at_120, "", std::string(119, 'b') + ".wav"},
        {cjk41, "", cjk41 + ".wav"},
        {"晴天", "周杰伦", "周杰伦 - 晴天.wav"},
        {"", "周杰伦", "未命名歌曲.wav"},
        {"甲\u3000\u3000乙", "", "甲\u3000\u3000乙.wav"},
        {"a   b", "", "a b.wav"},
        {"A/B", "", "A B.wav"},
        // Working names of the library hold ".tmp."; a title never gives one.
        {"A.tmp.B", "", "A tmp.B.wav"},
        {"x.TMP.y.tmp.z", "", "x TMP.y tmp.z.wav"},
        {"Demo.tmp", "", "Demo tmp.wav"},
        {"Demo.tmp.wav", "", "Demo tmp.wav"},
        // Names reserved elsewhere are ordinary names here; "." and ".." lose their dots.
        {"CON", "", "CON.wav"},
        {"NUL.txt", "", "NUL.txt.wav"},
        {"..", "", "未命名歌曲.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_title_file_name(c.title, c.artist), c.name) << c.title;
}

TEST(TitleFileName, LongCjkTitlesAreCutWithin200BytesAtACharacterBoundary) {
    for (const char* ch : {"歌", "𝄞"}) {  // 3 and 4 bytes per character
        std::string title;
        for (int i = 0; i < 100; ++i) title += ch;
        // One hundred characters stay below the cap of 120, so the byte limit alone decides.
        const std::string name = build_title_file_name(title, "");
        ASSERT_TRUE(name.ends_with(".wav"));
        const std::string stem = name.substr(0, name.size() - 4);
        EXPECT_LE(stem.size(), 200u);
        // Together with the limit above, this demands the longest cut that fits: 66 characters of
        // three bytes make 198, and 50 of four bytes make 200.
        EXPECT_GT(stem.size(), 196u);
        EXPECT_TRUE(is_valid_utf8(stem));
        EXPECT_EQ(title.rfind(stem, 0), 0u) << "a start of the title";
    }
}

TEST(TitleFileName, Parts) {
    EXPECT_EQ(replace_unsafe_file_name_chars("a\\b/c:d*e?f\"g<h>i|j\x01k\u009fl"), "a b c d e f g h i j k l");
    // The control character U+009F above is replaced, but U+00A0 just after that range is kept.
    EXPECT_EQ(replace_unsafe_file_name_chars("歌\u00a0"), "歌\u00a0");
    EXPECT_EQ(sanitize_file_name_part("  ..a..  "), "a");
    EXPECT_EQ(sanitize_file_name_part("\u00a0.\u00a0a."), "\u00a0a");  // the uncovered blank stays
    // Question mark and blanks come first to a single blank, which is trimmed. Stripping dots from
    // both ends of ". .." then leaves the blank between them.
    EXPECT_EQ(sanitize_file_name_part("? . .."), " ");
    EXPECT_EQ(sanitize_file_name_part("..."), "");
}

}  // namespace
}  // namespace rec
