/*
 * Checks how replace_with_temp puts a processed temp file in a recording's place, judged by what
 * is left at three paths: the temp, the target and the backup beside it. Each test writes real
 * files into a temporary folder, runs one replacement and then reads those paths again. Failures
 * are staged through FailingOps, which refuses the steps listed in its failing set and logs each
 * attempted step in order. The constant running through the tables is that a refused replacement
 * leaves the target with its old content and no new backup behind.
 */
#include "library/replace.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fakes/failing_file_ops.hpp"
#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using namespace rec::testing;

// These tables are about sizes and moves: every result counts as whole.
const WholeCheck kAnyAudio = [](const fs::path&) { return true; };

// The minimum is 64 bytes for an mp3 target, whatever the case of its extension, and 44 for the
// other targets here, including one with no extension. The temp is named x.tmp.out in every row,
// so the limit can only come from the target's name.
TEST(ReplaceWithTemp, MinimumSizeFollowsTheTargetsExtension) {
    fakes::TempDir t;
    struct Case {
        const char* target;
        std::size_t size;
        bool accepted;
    } cases[] = {
        {"a.MP3", 63, false}, {"a.mp3", 64, true}, {"b.wav", 43, false}, {"b.wav", 44, true},
        {"c", 43, false},     {"c", 44, true},     {"d.flac", 44, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.size));
        const fs::path target = t / c.target;
        const fs::path temp = t / "x.tmp.out";
        fakes::write_text_file(target, "original");
        fakes::write_text_file(temp, std::string(c.size, 'n'));
        const auto replaced = replace_with_temp(temp, target, kAnyAudio);
        EXPECT_EQ(replaced.ok(), c.accepted);
        // Gone either way: an accepted temp has been moved onto the target, a refused one has been
        // deleted.
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_EQ(fakes::read_text_file(target), c.accepted ? std::string(c.size, 'n') : "original");
        if (!c.accepted) {
            EXPECT_EQ(replaced.error().message(), "处理结果异常（文件过短），已取消覆盖");
        }
        EXPECT_FALSE(fs::exists(replace_backup_path(target)));
    }
}

TEST(ReplaceWithTemp, StaleBackupAndMissingTarget) {
    fakes::TempDir t;
    const fs::path target = t / "song.wav";
    EXPECT_EQ(replace_backup_path(target), t / "song.wav.replace.bak");
    // Without its target a backup may be the recording's only copy: it stays.
    fakes::write_text_file(t / "song.wav.replace.bak", "only copy");
    fakes::write_text_file(t / "a.tmp.wav", std::string(100, 'n'));
    ASSERT_TRUE(replace_with_temp(t / "a.tmp.wav", target, kAnyAudio));  // a plain move
    EXPECT_EQ(fakes::read_text_file(target), std::string(100, 'n'));
    EXPECT_EQ(fakes::read_text_file(t / "song.wav.replace.bak"), "only copy");

    // With the target present a left-over backup is stale and makes room for the new one.
    fakes::write_text_file(t / "b.tmp.wav", std::string(200, 'm'));
    ASSERT_TRUE(replace_with_temp(t / "b.tmp.wav", target, kAnyAudio));
    EXPECT_EQ(fakes::read_text_file(target), std::string(200, 'm'));
    EXPECT_FALSE(fs::exists(t / "song.wav.replace.bak"));

    // A temp that does not exist gets its own message, not the one for a short result, and the
    // check comes before the target is touched.
    const auto unreadable = replace_with_temp(t / "missing.tmp.wav", target, kAnyAudio);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "读取临时文件失败");
    EXPECT_EQ(fakes::read_text_file(target), std::string(200, 'm'));
}

TEST(ReplaceWithTemp, OutcomesWhenMovesFail) {
    const std::string fresh(100, 'n');
    struct Case {
        const char* name;
        // Entries are "operation:file name", named after the file being moved, copied or removed.
        // So rename:song.wav is the recording's move to its backup, and rename:x.tmp.wav is the
        // result's move onto the target.
        std::set<std::string> failing;
        std::string message;  // empty: success
        // The temp survives when the recording could not be set aside, so the result is not lost.
        // When the final move itself fails it is removed, unless the removal is what fails.
        bool temp_left;
        // Null in every row. With "target held open" the backup copy succeeds but the original
        // cannot be removed, so that copy has to be discarded again. In the last two rows the
        // backup has to go back over the target, even after the new content was already copied
        // there.
        const char* backup;  // content, or nullptr when absent
    } cases[] = {
        {"rename to backup fails, copy works", {"rename:song.wav"}, "", false, nullptr},
        {"backup cannot be made", {"rename:song.wav", "copy:song.wav"}, "备份原文件失败", true, nullptr},
        {"target held open", {"rename:song.wav", "remove:song.wav"},
         "无法替换原文件（可能正被播放占用，请先停止试听）", true, nullptr},
        {"final move fails", {"rename:x.tmp.wav", "copy:x.tmp.wav"}, "覆盖原文件失败: No space left on device", false,
         nullptr},
        {"temp cannot be removed after copy", {"rename:x.tmp.wav", "remove:x.tmp.wav"},
         "覆盖原文件失败: Device or resource busy", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::TempDir t;
        const fs::path target = t / "song.wav";
        const fs::path temp = t / "x.tmp.wav";
        fakes::write_text_file(target, "original");
        fakes::write_text_file(temp, fresh);
        // The failing set is matched by exact name, so moving song.wav.replace.bak back is not
        // blocked by an entry for song.wav.
        FailingOps ops;
        ops.failing = c.failing;
        const auto replaced = replace_with_temp(temp, target, kAnyAudio, ops);
        if (c.message.empty()) {
            ASSERT_TRUE(replaced);
            EXPECT_EQ(fakes::read_text_file(target), fresh);
        } else {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().message(), c.message);
            // Whatever failed, the recording keeps its earlier content.
            EXPECT_EQ(fakes::read_text_file(target), "original");
        }
        EXPECT_EQ(fs::exists(temp), c.temp_left);
        EXPECT_EQ(fs::exists(replace_backup_path(target)), c.backup != nullptr);
        if (c.backup) {
            EXPECT_EQ(fakes::read_text_file(replace_backup_path(target)), c.backup);
        }
    }
}

// The result's data is on the disk before the recording moves aside, and the new entry before
// the backup goes; a result whose sync fails (a late write error) never replaces.
TEST(ReplaceWithTemp, SyncsBeforeTheOldCopyGoes) {
    // Both runs use the same files and differ only in whether syncing the temp fails, so the two
    // logs can be compared step by step.
    for (const bool sync_fails : {false, true}) {
        SCOPED_TRACE(sync_fails ? "sync fails" : "sync works");
        fakes::TempDir t;
        const fs::path target = t / "song.wav";
        const fs::path temp = t / "x.tmp.wav";
        fakes::write_text_file(target, "original");
        fakes::write_text_file(temp, std::string(100, 'n'));
        FailingOps ops;
        if (sync_fails) ops.failing = {"sync:x.tmp.wav"};
        const auto replaced = replace_with_temp(temp, target, kAnyAudio, ops);
        if (sync_fails) {
            ASSERT_FALSE(replaced);
            // A failed sync is reported with the same text as a result that is too short.
            EXPECT_EQ(replaced.error().message(), "处理结果异常（文件过短），已取消覆盖");
            EXPECT_EQ(fakes::read_text_file(target), "original");
            EXPECT_FALSE(fs::exists(temp));
            // Two steps and no more: the recording was never renamed and no backup was begun, so
            // there is nothing to undo.
            EXPECT_EQ(ops.log, (std::vector<std::string>{"sync:x.tmp.wav", "remove:x.tmp.wav"}));
            continue;
        }
        ASSERT_TRUE(replaced);
        // The backup path is removed twice. The first removal clears a possible left-over and is
        // attempted even though none exists here; the second drops the backup just made, and comes
        // last so that an old copy exists until the new one is in place.
        EXPECT_EQ(ops.log, (std::vector<std::string>{"sync:x.tmp.wav", "remove:song.wav.replace.bak",
                                                     "rename:song.wav", "rename:x.tmp.wav", "sync-folder",
                                                     "remove:song.wav.replace.bak"}));
    }
    // Moved by copies: each copy is synced before the file it copies goes.
    fakes::TempDir t;
    fakes::write_text_file(t / "song.wav", "original");
    fakes::write_text_file(t / "x.tmp.wav", std::string(100, 'n'));
    FailingOps ops;
    // With both renames refused, both moves fall back to copy, sync and remove.
    ops.failing = {"rename:song.wav", "rename:x.tmp.wav"};
    ASSERT_TRUE(replace_with_temp(t / "x.tmp.wav", t / "song.wav", kAnyAudio, ops));
    // Refused renames are logged too, each followed by its fallback. A copy is logged under its
    // source and the sync after it under its destination: copy:song.wav is followed by
    // sync:song.wav.replace.bak, and only then is song.wav removed.
    EXPECT_EQ(ops.log, (std::vector<std::string>{"sync:x.tmp.wav", "remove:song.wav.replace.bak", "rename:song.wav",
                                                 "copy:song.wav", "sync:song.wav.replace.bak", "remove:song.wav",
                                                 "rename:x.tmp.wav", "copy:x.tmp.wav", "sync:song.wav",
                                                 "remove:x.tmp.wav", "sync-folder", "remove:song.wav.replace.bak"}));
}

TEST(ReplaceWithTemp, ResultThatIsNotWholeNeverReplaces) {
    fakes::TempDir t;
    const fs::path target = t / "song.wav";
    const fs::path temp = t / "song.seg.tmp.wav";
    write_wav(target, 44100, 2, 44100);
    const std::string original = fakes::read_text_file(target);
    // Above the size minimum, yet not what the plan asked for.
    fakes::write_text_file(temp, wav_bytes(44100, 2, 0) + std::string(34, '\0'));
    // Records what the check is given, to show that it runs once, on the temp, and never on the
    // recording.
    std::vector<fs::path> checked;
    const auto replaced = replace_with_temp(temp, target, [&](const fs::path& p) {
        checked.push_back(p);
        return false;
    });
    ASSERT_FALSE(replaced);
    // A result refused by the check shares its text with one that is too short, so callers cannot
    // tell the two apart by message.
    EXPECT_EQ(replaced.error().message(), "处理结果异常（文件过短），已取消覆盖");
    EXPECT_EQ(checked, std::vector<fs::path>{temp});
    EXPECT_EQ(fakes::read_text_file(target), original);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(replace_backup_path(target)));
}

}  // namespace
}  // namespace rec
