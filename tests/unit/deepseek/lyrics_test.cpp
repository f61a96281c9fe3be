/*
 * Checks how lyric text is drawn from SRT subtitles: first the timestamp test that decides whether
 * a block is a cue, then the extraction built on such cues. Extraction returns the text lines
 * joined by line breaks, without markup and without direct repeats, up to six of them. Input that
 * holds no valid cue gives an empty string, not an error.
 */
#include <gtest/gtest.h>

#include "deepseek/lyrics.hpp"

namespace rec {
namespace {

TEST(SrtTimestamp, Table) {
    // Hours have no two-digit limit but must fit 32 unsigned bits: 4294967295 passes and
    // 4294967296 in the next table does not. Blanks around the whole stamp are trimmed, including
    // the ideographic one.
    for (const char* yes : {"00:01:02,500", "0:1:2.5", "100:00:00,000", "00:00:01.000", " 00:00:01,000\u3000",
                            "+1:02:03,4", "4294967295:00:00,0"})
        EXPECT_TRUE(is_srt_timestamp(yes)) << yes;
    // Minutes and seconds stop at 59, and a fraction after a comma or full stop is required.
    // Blanks inside the stamp, a missing or extra part and trailing position data all refuse it.
    for (const char* no : {"00:60:00,000", "00:00:60,000", "00:00:01", "00:00:01,", "01:02,500", "1:2:3:4,5",
                           "-1:00:00,000", "00:00:01,5a", "00:00:04,000 X1:40", "4294967296:00:00,0", "a:00:00,0",
                           "00: 01:02,5", ":01:02,5", "00:01:02.3,45", ""})
        EXPECT_FALSE(is_srt_timestamp(no)) << no;
}

TEST(LyricLines, Table) {
    struct Case {
        const char* what;
        std::string subtitle;
        std::string lyrics;
    };
    // Cues are separated by truly empty lines. A line of spaces does not end a cue, so the next
    // index and time line become lyrics of the first one. An unclosed tag such as "<br" is dropped
    // up to the end of its line, while a lone ">" stays. Repeats are compared after cleaning and
    // across cues: the three spellings of 甲 乙 collapse into one line, whereas 啦 returns once 哦 has
    // come between. A lone carriage return is no line end, so that text has no readable cue.
    const Case cases[] = {
        {"three standard cues", "1\n00:00:01,000 --> 00:00:02,000\n一\n\n2\n00:00:02,000 --> 00:00:03,000\n二\n\n"
                                "3\n00:00:03,000 --> 00:00:04,000\n三\n", "一\n二\n三"},
        {"CRLF line ends", "1\r\n00:00:01,000 --> 00:00:02,000\r\n一\r\n\r\n2\r\n00:00:02,000 --> 00:00:03,000\r\n二\r\n",
         "一\n二"},
        {"no index line", "00:00:01,000 --> 00:00:02,000\n甲\n乙\n", "甲\n乙"},
        {"extra blank line between cues", "1\n00:00:01,000 --> 00:00:02,000\n一\n\n\n2\n00:00:02,000 --> 00:00:03,000\n二\n",
         "一\n二"},
        {"a line of spaces joins two cues", "1\n00:00:01,000 --> 00:00:02,000\n一\n   \n2\n00:00:02,000 --> 00:00:03,000\n二\n",
         "一\n2\n00:00:02,000 --> 00:00:03,000\n二"},
        {"position data after the end time", "1\n00:00:01,000 --> 00:00:04,000 X1:40 X2:600\n一\n", ""},
        {"full-width index digit", "１\n00:00:01,000 --> 00:00:02,000\n一\n", ""},
        {"cue times with full stops", "1\n00:00:01.000 --> 00:00:02.000\n一\n", "一"},
        {"markup", "1\n00:00:01,000 --> 00:00:02,000\n<i>你好</i>\na > b\n你好<br\n<font color=red>红</font>色\n",
         "你好\na > b\n你好\n红色"},
        {"white space collapses", "1\n00:00:01,000 --> 00:00:02,000\n甲  乙\n甲\t乙\n甲\u3000乙\n", "甲 乙"},
        {"a line of tags or blanks only", "1\n00:00:01,000 --> 00:00:02,000\n<b></b>\n\u3000<i> </i>\n一\n", "一"},
        {"repeats of the line before are dropped, later ones kept",
         "1\n0:0:1,0 --> 0:0:2,0\n啦\n\n2\n0:0:2,0 --> 0:0:3,0\n啦\n\n3\n0:0:3,0 --> 0:0:4,0\n哦\n\n"
         "4\n0:0:4,0 --> 0:0:5,0\n啦\n", "啦\n哦\n啦"},
        {"lone carriage returns", "1\r00:00:01,000 --> 00:00:02,000\r一\r\r2\r00:00:02,000 --> 00:00:03,000\r二\r", ""},
        {"plain text", "这不是字幕\n只是文字\n\n再一段\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_lyric_lines(c.subtitle), c.lyrics) << c.what;
}

TEST(LyricLines, StopsAfterSixLines) {
    std::string srt;
    for (int i = 1; i <= 10; ++i)
        srt += std::to_string(i) + "\n00:00:0" + std::to_string(i % 10) + ",000 --> 00:00:0" + std::to_string(i % 10) +
               ",500\nline " + std::to_string(i) + "\n\n";
    EXPECT_EQ(extract_lyric_lines(srt), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6");
    // Within one cue the limit holds too.
    EXPECT_EQ(extract_lyric_lines("0:0:1,0 --> 0:0:2,0\na\nb\nc\nd\ne\nf\ng\nh\n"), "a\nb\nc\nd\ne\nf");
}

}  // namespace
}  // namespace rec
