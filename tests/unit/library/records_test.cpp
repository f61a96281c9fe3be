/*
 * Checks how files in a recordings folder become records: an id leads to a path, file times and
 * length fill a RecordingInfo, and a folder becomes a list. The tests climb from the id and time
 * rules through single items and listings to JSON and lookup by id. Several calls take the id of
 * the recording in progress with its status; an item with that id shows this status, others show
 * done. Files made during a test get real times, so those checks enclose them between two readings
 * of now().
 */
#include "library/records.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/wav_fixture.hpp"
#include "library/recording_id.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using namespace rec::testing;

// Whole seconds since 1970, the unit of created_at and updated_at, so the bounds can be compared
// directly with them.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(RecordingId, ValidityTable) {
    for (const std::string id : {"a", "录音 1", ".wav", "it's", "x.tmp.y"}) EXPECT_TRUE(is_valid_recording_id(id)) << id;
    // The explicit lengths keep the zero byte inside the id; a plain literal would stop before it
    // and test a different id.
    for (const std::string& id : std::vector<std::string>{"", "a/b", "a\\b", "c:x", std::string("x\0", 2), std::string("\0", 1)})
        EXPECT_FALSE(is_valid_recording_id(id)) << id;
}

TEST(RecordingId, RecordingPathAndSubtitle) {
    fakes::TempDir t;
    fakes::write_text_file(t / "a.mp3", "m");
    fakes::write_text_file(t / "a.wav", "w");
    fakes::write_text_file(t / "b.wav", "w");
    fakes::write_text_file(t / "Song.MP3", "m");
    fakes::write_text_file(t / "Song.wav", "w");
    fakes::write_text_file(t / "x", "not a recording");
    // A folder can bear a recording's name; it must count as not found.
    fs::create_directories(t / "dir.mp3");
    fakes::write_text_file(t / "c.SRT", "s");

    EXPECT_EQ(recording_path(t.path(), "a").value(), t / "a.mp3");      // the MP3 wins
    EXPECT_EQ(recording_path(t.path(), "b").value(), t / "b.wav");
    EXPECT_EQ(recording_path(t.path(), "Song").value(), t / "Song.MP3");  // in any letter case
    EXPECT_EQ(recording_path(t.path(), "dir").error(), "文件不存在");
    // The extension matches in any letter case, but the id itself does not.
    EXPECT_EQ(recording_path(t.path(), "song").error(), "文件不存在");
    for (const std::string& id : std::vector<std::string>{"", "a/b", "a\\b", "c:x", std::string("x\0", 2)})
        EXPECT_EQ(recording_path(t.path(), id).error(), "无效的音频 ID") << id;

    EXPECT_EQ(subtitle_path(t.path(), "c"), t / "c.SRT");
    // With no subtitle there yet, the path is still given, with a lower-case extension.
    EXPECT_EQ(subtitle_path(t.path(), "d"), t / "d.srt");
}

TEST(RecordTimes, Table) {
    // The clock is passed in as a fixed value, so a fallback to the current time can be checked
    // exactly.
    const std::int64_t n = 1'700'000'000;
    struct Case {
        std::optional<std::int64_t> birth, modified;
        std::int64_t created, updated;
    } cases[] = {
        {100, 200, 100, 200},
        {std::nullopt, 200, 200, 200},  // no birth time kept: the last-write time
        {-5, 200, 200, 200},            // a birth time before 1970: updatedAt
        {100, -5, 100, n},              // a last-write time before 1970: now
        {-1, -1, n, n},
    };
    for (const auto& c : cases) {
        const auto times = record_times(c.birth, c.modified, n);
        EXPECT_EQ(times.created_at, c.created);
        EXPECT_EQ(times.updated_at, c.updated);
    }
    EXPECT_EQ(record_times(std::nullopt, -1, -30).updated_at, 0);  // a clock before 1970
}

TEST(RecordingOrder, NewestFirstThenNameDescending) {
    // Fills only the two fields the order depends on.
    auto rec = [](std::string name, std::int64_t created) {
        RecordingInfo r;
        r.file_name = std::move(name);
        r.created_at = created;
        return r;
    };
    std::vector<RecordingInfo> items = {rec("a.mp3", 5), rec("b.mp3", 5), rec("ab.mp3", 5), rec("old.wav", 1),
                                        rec("new.wav", 9), rec("a", 5), rec("Z.mp3", 5)};
    sort_recordings(items);
    std::vector<std::string> names;
    for (const auto& i : items) names.push_back(i.file_name);
    // The five names created at 5 are ordered by bytes, highest first: a.mp3 comes before its own
    // prefix a, and Z.mp3 comes last because capitals have lower codes than small letters.
    EXPECT_EQ(names, (std::vector<std::string>{"new.wav", "b.mp3", "ab.mp3", "a.mp3", "a", "Z.mp3", "old.wav"}));
}

TEST(RecordingList, NameFilterAndRecords) {
    fakes::TempDir t;
    const std::int64_t before = now();
    const std::string listed[] = {"Song.MP3", "a.WAV", ".wav", "名字 带空格 'q'.wav", "a.mp3"};
    // Each of these breaks a name rule: .tmp before the extension in any letter case, a last
    // extension other than mp3 or wav, no extension at all, or bytes that are not UTF-8.
    const std::string skipped[] = {"x.trim.tmp.mp3", "y.TMP.wav", "notes.txt", "z.mp3.bak", "a.wav.replace.bak",
                                   "a.srt", "mp3", ".mp3x", "bad\xFF.wav"};
    // The .mp3 names get WAV bytes too, and the same length is expected of them: 4000 frames at
    // 8000 Hz are 0.5 s and 8000 data bytes.
    for (const auto& n : listed) write_wav(t / n, 8000, 1, 4000);
    for (const auto& n : skipped) fakes::write_text_file(t / n, "x");
    fs::create_directories(t / "folder.wav");

    const auto items = list_recording_items(t.path(), {std::string("a"), "paused"});
    const std::int64_t after = now();
    ASSERT_TRUE(items) << items.error();
    // A multiset, so a file listed twice would show up. The order is not compared, since files
    // made within one second may tie.
    std::multiset<std::string> names;
    for (const auto& i : *items) {
        names.insert(i.file_name);
        EXPECT_EQ(i.file_path, (t / i.file_name).string());
        EXPECT_TRUE(i.exists);
        EXPECT_EQ(i.file_size, 44 + 8000);
        EXPECT_DOUBLE_EQ(i.duration_secs, 0.5);
        // Both a.WAV and a.mp3 have the id a, so both show the given status.
        EXPECT_EQ(i.status, i.id == "a" ? "paused" : "done");
        EXPECT_EQ(i.device_name, "");
        EXPECT_EQ(i.device_kind, "");
        for (const auto secs : {i.created_at, i.updated_at}) {
            EXPECT_GE(secs, before);
            EXPECT_LE(secs, after);
        }
    }
    EXPECT_EQ(names, std::multiset<std::string>(std::begin(listed), std::end(listed)));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_EQ(list_recording_items(t / "missing").value().size(), 0u);
}

TEST(RecordingBuilder, FileBeingRecordedIsMeasuredAfresh) {
    fakes::TempDir t;
    const fs::path p = t / "rec.wav";
    write_wav(p, 8000, 2, 12000);
    EXPECT_DOUBLE_EQ(build_recording_item(p)->duration_secs, 1.5);  // now cached
    ASSERT_TRUE(rewrite_keeping_time(p, wav_bytes(16000, 2, 12000)));
    // The rewrite kept size and time, so the cache would still answer 1.5; naming the file as the
    // one in progress forces a new read, and 12000 frames at 16000 Hz are 0.75 s.
    EXPECT_DOUBLE_EQ(build_recording_item(p, {std::string("rec"), "recording"})->duration_secs, 0.75);
}

TEST(RecordingBuilder, FieldsOfOneFile) {
    fakes::TempDir t;
    const std::int64_t before = now();
    write_wav(t / "录音 1.wav", 16000, 2, 8000);
    // UTIME_OMIT leaves the access time as it is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {-315619200, 0}};  // last write in 1960
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "录音 1.wav").c_str(), times, 0), 0);

    const auto item = build_recording_item(t / "录音 1.wav", {std::string("录音 1"), "recording"});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "录音 1");
    EXPECT_EQ(item->status, "recording");
    EXPECT_DOUBLE_EQ(item->duration_secs, 0.5);
    EXPECT_GE(item->updated_at, before);  // before 1970: the current time
    EXPECT_LE(item->updated_at, now());

    // A missing file with a fitting name still gives an item, marked as not existing; a name of
    // another kind gives none.
    EXPECT_EQ(build_recording_item(t / "missing.wav")->file_size, 0);
    EXPECT_FALSE(build_recording_item(t / "missing.wav")->exists);
    EXPECT_FALSE(build_recording_item(t / "notes.txt"));
    // The status needs the whole id to match; sharing its beginning is not enough.
    EXPECT_EQ(build_recording_item(t / "录音 1.wav", {std::string("录音"), "recording"})->status, "done");
}

TEST(RecordingInfoJson, KeyOrderOfBothForms) {
    RecordingInfo r;
    r.id = "a";
    r.file_name = "a.wav";
    r.file_path = "/r/a.wav";
    r.duration_secs = 1.5;
    r.file_size = 44;
    r.created_at = 1;
    r.updated_at = 2;
    r.exists = true;
    // The dumped text is compared because parsed objects would hide the key order: serialize keeps
    // a fixed order of its own, to_value sorts the keys by name.
    EXPECT_EQ(r.serialize().dump(),
              R"({"id":"a","fileName":"a.wav","filePath":"/r/a.wav","deviceName":"","deviceKind":"",)"
              R"("durationSecs":1.5,"fileSize":44,"status":"done","createdAt":1,"updatedAt":2,"exists":true})");
    EXPECT_EQ(r.to_value().dump(),
              R"({"createdAt":1,"deviceKind":"","deviceName":"","durationSecs":1.5,"exists":true,)"
              R"("fileName":"a.wav","filePath":"/r/a.wav","fileSize":44,"id":"a","status":"done","updatedAt":2})");
    EXPECT_EQ(serialize_list({r, r}).dump(), "[" + r.serialize().dump() + "," + r.serialize().dump() + "]");
    // Converting a vector to ojson must give the serialize form, not the sorted one.
    EXPECT_EQ(ojson(std::vector<RecordingInfo>{r}).dump(), "[" + r.serialize().dump() + "]");
    // A whole number of seconds keeps its decimal point, so the field is written as a
    // floating-point number even at 0.
    r.duration_secs = 0;
    EXPECT_NE(r.serialize().dump().find(R"("durationSecs":0.0)"), std::string::npos);
}

TEST(FindRecording, LookupAndFallback) {
    fakes::TempDir t;
    write_wav(t / "a.wav", 8000, 1, 800);
    fakes::write_text_file(t / "a.mp3", "not really audio but listed");
    write_wav(t / ".wav", 8000, 1, 800);
    write_wav(t / "x.tmp.wav", 8000, 1, 800);

    // The MP3 wins over the WAV of the same id, as in recording_path.
    EXPECT_EQ(find_recording(t.path(), "a").value()->file_name, "a.mp3");
    EXPECT_EQ(find_recording(t.path(), ".wav").value()->file_name, ".wav");  // found by the listing
    // The file exists and the id is valid, but temporary files are not recordings.
    EXPECT_FALSE(find_recording(t.path(), "x.tmp").value());
    EXPECT_FALSE(find_recording(t.path(), "nothing").value());
    // An id that breaks the rules gives an empty result here, where recording_path returns an
    // error.
    for (const std::string& id : std::vector<std::string>{"", "a/b", "a\\b", "c:x", std::string("a\0", 2)})
        EXPECT_FALSE(find_recording(t.path(), id).value()) << id;
    EXPECT_EQ(find_recording(t.path(), "a", {std::string("a"), "recording"}).value()->status, "recording");
}

}  // namespace
}  // namespace rec
