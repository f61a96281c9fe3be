/*
 * Covers reading a recording's subtitle file by id, and the rules for naming recordings: checking
 * a typed name, choosing the extension, building the file name and numbering it. The subtitle
 * cases read real files from a temporary folder, while the name cases are plain string
 * calculations.
 */
#include <gtest/gtest.h>

#include "fakes/wav_fixture.hpp"
#include "library/names.hpp"
#include "library/subtitles.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using namespace rec::testing;

TEST(ReadRecordingSrt, Table) {
    fakes::TempDir t;
    fakes::write_text_file(t / "plain.srt", "1\n00:00:01,000 --> 00:00:02,000\n歌词\n");
    // The literal is split because a hex escape takes in every hex digit after it, and "a" is one.
    fakes::write_text_file(t / "bom.srt", "\xEF\xBB\xBF" "a");
    fakes::write_text_file(t / "twobom.srt", "\xEF\xBB\xBF\xEF\xBB\xBF" "a");
    fakes::write_text_file(t / "bad.srt", "a\xFF\xFE" "b");
    fakes::write_text_file(t / "empty.srt", "");
    // Found under the id "Upper", so the extension is matched whatever its case.
    fakes::write_text_file(t / "Upper.SRT", "u");
    fs::create_directories(t / "folder.srt");

    struct Case {
        const char* id;
        // No value means there is no subtitle file, which is a success and distinct from an empty
        // one. One byte order mark is dropped, a second is kept, and each invalid byte becomes
        // U+FFFD.
        std::optional<std::string> text;
    } cases[] = {
        {"plain", "1\n00:00:01,000 --> 00:00:02,000\n歌词\n"},
        {"bom", "a"},
        {"twobom", "\xEF\xBB\xBF" "a"},
        {"bad", "a\uFFFD\uFFFDb"},
        {"empty", ""},
        {"Upper", "u"},
        {"missing", std::nullopt},
        {"folder", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_recording_srt(t.path(), c.id);
        ASSERT_TRUE(read) << c.id;
        EXPECT_EQ(*read, c.text) << c.id;
    }
    // The explicit length keeps the zero byte in the id; without it the string would end at
    // "plain", which is valid.
    for (const std::string& id : std::vector<std::string>{"", "a/b", "a\\b", "c:x", std::string("plain\0", 6)})
        EXPECT_EQ(read_recording_srt(t.path(), id).error(), "无效的音频 ID") << id;
}

TEST(NewNames, CheckTable) {
    EXPECT_EQ(check_new_name("  b \u3000").value(), "b");
    EXPECT_EQ(check_new_name("a\tb").value(), "a\tb");  // control characters pass
    // The ideographic space U+3000 is trimmed like ordinary white space.
    for (const std::string n : {"", "   ", "\u3000\n"}) EXPECT_EQ(check_new_name(n).error().message(), "文件名不能为空");
    // Besides the reserved characters, ".tmp." is refused anywhere in the name, in any case.
    for (const std::string& n : std::vector<std::string>{"a:b", "x?y", "c/d", "a|b", "<a", "a>", "\"q\"", "a\\b", "a*", std::string("b\0", 2),
                                                         "a.tmp.b", "x.TMP.wav", ".Tmp.y"})
        EXPECT_EQ(check_new_name(n).error().message(), "文件名包含非法字符") << n;
}

TEST(NewNames, FileNamesAndNumbering) {
    EXPECT_EQ(kept_extension("/r/a.WAV"), "wav");
    EXPECT_EQ(kept_extension("/r/a.mp3"), "mp3");
    EXPECT_EQ(kept_extension("/r/a.flac"), "mp3");
    EXPECT_EQ(kept_extension("/r/a"), "mp3");

    // Only the last extension is replaced, and a leading dot does not start one. For ".." the
    // whole name is the stem, hence "...wav".
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"b", "b.wav"}, {"b.mp3", "b.wav"}, {"b.final.txt", "b.final.wav"}, {".hidden", ".hidden.wav"},
        {"..", "...wav"}, {"a.", "a.wav"}, {"歌 名", "歌 名.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(renamed_file_name(c.name, "wav"), c.file) << c.name;

    // The number goes before the extension, so the file type is kept.
    EXPECT_EQ(numbered_file_name("b.wav", 2), "b (2).wav");
    EXPECT_EQ(numbered_file_name("b.final.mp3", 99), "b.final (99).mp3");
}

}  // namespace
}  // namespace rec
