/*
 * Checks the file names used when a recording is edited: temporary files beside it, the parts of a
 * split, and the test for a stem already in use. The first two tests only compute names, so their
 * paths need not exist; the last one looks into a real temporary folder. The expected values also
 * fix the fallbacks: an absent or unreadable extension becomes wav, and an unreadable stem becomes
 * a fixed word.
 */
#include "library/edit_files.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

TEST(EditFiles, TemporaryNames) {
    const struct {
        const char* recording;
        const char* trim;
        const char* removal_result;
        const char* list;
    } cases[] = {
        {"/r/abc.wav", "/r/abc.trim.tmp.wav", "/r/abc.cut.tmp.wav", "/r/abc.cut.concat.txt"},
        {"/r/a.b.MP3", "/r/a.b.trim.tmp.MP3", "/r/a.b.cut.tmp.MP3", "/r/a.b.cut.concat.txt"},
        {"/r/noext", "/r/noext.trim.tmp.wav", "/r/noext.cut.tmp.wav", "/r/noext.cut.concat.txt"},
        {"/r/\xff.wav", "/r/trim.trim.tmp.wav", "/r/cut.cut.tmp.wav", "/r/cut.cut.concat.txt"},
        {"/r/x.\xff", "/r/x.trim.tmp.wav", "/r/x.cut.tmp.wav", "/r/x.cut.concat.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording);
        EXPECT_EQ(edit_temp_path(c.recording, "trim"), fs::path(c.trim));
        const auto files = removal_files(c.recording);
        ASSERT_TRUE(files);
        EXPECT_EQ(files->result, fs::path(c.removal_result));
        EXPECT_EQ(files->list, fs::path(c.list));
    }
    EXPECT_EQ(edit_temp_path("/r/abc.wav", "seg"), fs::path("/r/abc.seg.tmp.wav"));
    const auto files = removal_files("/r/abc.wav");
    EXPECT_EQ(files->before, fs::path("/r/abc.cut.p1.tmp.wav"));
    EXPECT_EQ(files->after, fs::path("/r/abc.cut.p2.tmp.wav"));
    // A bare file name has no folder to put a temporary file in, so there is no result.
    EXPECT_EQ(edit_temp_path("abc.wav", "seg"), std::nullopt);
    EXPECT_EQ(removal_files("abc.wav").has_value(), false);
}

TEST(EditFiles, SplitParts) {
    const auto wav = split_naming("/r/X.WAV", "/fallback");
    EXPECT_EQ(wav.folder, fs::path("/r"));
    EXPECT_EQ(wav.stem, "X");
    EXPECT_EQ(wav.ext, "wav");
    EXPECT_EQ(split_naming("/r/abc.Mp3", "/f").ext, "mp3");
    EXPECT_EQ(split_naming("/r/abc.flac", "/f").ext, "wav");
    // Splitting, unlike the temporary names, accepts a bare name and takes the fallback folder.
    EXPECT_EQ(split_naming("abc.mp3", "/f").folder, fs::path("/f"));
    EXPECT_EQ(split_naming("/r/\xfe.wav", "/f").stem, "split");

    EXPECT_EQ(split_part_id("abc", 2, "9f8e7d"), "abc-p2-9f8e7d");
    // A long stem is cut at a character boundary: the id keeps within 200 bytes.
    std::string long_stem;
    for (int i = 0; i < 100; ++i) long_stem += "歌";  // 300 bytes
    const std::string id = split_part_id(long_stem, 12, "abcdef");
    EXPECT_LE(id.size(), 200u);
    // The suffix takes 11 bytes and leaves 189, which is 63 characters of 3 bytes. A lower result
    // would mean that more was cut than the boundary needs.
    EXPECT_GE(id.size(), 198u);
    EXPECT_TRUE(id.ends_with("-p12-abcdef"));
    EXPECT_EQ((id.size() - std::string("-p12-abcdef").size()) % 3, 0u);
}

TEST(EditFiles, StemTakenByAnyRecordingOrSubtitle) {
    fakes::TempDir t;
    fakes::write_text_file(t / "a-p1-000000.SRT", "");
    fakes::write_text_file(t / "b-p1-000000.Mp3", "");
    fakes::write_text_file(t / "c-p1-000000.txt", "");
    fakes::write_text_file(t / "d-p1-000000.wav.replace.bak", "");
    EXPECT_TRUE(stem_taken(t.path(), "a-p1-000000"));
    EXPECT_TRUE(stem_taken(t.path(), "b-p1-000000"));
    EXPECT_FALSE(stem_taken(t.path(), "c-p1-000000"));
    // Only the last extension decides, so a backup of a WAV does not block the stem.
    EXPECT_FALSE(stem_taken(t.path(), "d-p1-000000"));
    // The stem must match in letter case, though the extension need not.
    EXPECT_FALSE(stem_taken(t.path(), "A-p1-000000"));
}

}  // namespace
}  // namespace rec
