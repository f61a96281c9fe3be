/*
 * Answers the page's library requests from the recordings folder, giving either a value or a text
 * the page can show. Delete and rename first test the recorder and the job marks, and refuse
 * before any file is touched. Single records are looked up through current_record, which passes
 * the recorder's activity into the search. Rename ends in that same lookup, under the id the move
 * produced, so the page gets the record as the folder now holds it.
 */
#include "commands/library_commands.hpp"

#include <system_error>

#include "commands/recorder_activity.hpp"
#include "library/recording_id.hpp"
#include "library/records.hpp"
#include "library/rename.hpp"
#include "library/subtitles.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;
using namespace library_texts;

namespace {

// The record of id with the recorder's view of it; missing_text when there is none.
Answer<RecordingInfo> current_record(const AppState& state, const std::string& id,
                                     const char* missing_text = kFileMissing) {
    // The result has two layers: a search that failed keeps its own error, while a search that ran
    // but matched nothing becomes missing_text.
    auto found = find_recording(state.recordings_dir, id, recorder_activity(state));
    if (!found) return std::move(found.error());
    if (!*found) return std::string(missing_text);
    return std::move(**found);
}

}  // namespace

Answer<std::vector<RecordingInfo>> list_recordings(const AppState& state) {
    state.recorder->reap();
    auto items = list_recording_items(state.recordings_dir, recorder_activity(state));
    if (!items) return items;
    // The whole list is marked within one with_marks call, so no job can start between the first
    // item and the last.
    state.jobs->with_marks([&](const auto& marked) {
        for (auto& item : *items)
            if (marked(JobKind::finishing, item.id)) item.status = "converting";
    });
    return items;
}

Answer<Unit> delete_recording(const std::string& id, const AppState& state, FileOps& ops) {
    if (is_being_recorded(state, id)) return std::string(kDeleteWhileRecording);
    if (is_finishing(state, id)) return std::string(kDeleteWhileFinishing);
    // An editing job would put its result back in place of a deleted file.
    if (is_editing(state, id)) return std::string(kDeleteWhileEditing);
    auto path = recording_path(state.recordings_dir, id);
    if (!path) return std::move(path.error());
    // The audio goes first: if its removal fails, the function returns here and the subtitle still
    // lies beside it. The subtitle's own removal result is dropped.
    if (const auto ec = ops.remove(*path)) return kDeleteFailedPrefix + ec.message();
    const fs::path subtitle = subtitle_path(state.recordings_dir, id);
    if (is_regular(subtitle)) ops.remove(subtitle);
    return Unit{};
}

Answer<Unit> export_recording(const AppHandle& app, const std::string& id, const AppState& state) {
    auto record = current_record(state, id);
    if (!record) return std::move(record.error());
    const fs::path source = record->file_path;
    // Tested before the dialog opens, so that nobody picks a destination for a file that cannot be
    // read.
    if (!metadata_readable(source)) return std::string(kRecordingFileMissing);
    if (!app.save_dialog) return kSaveFailedPrefix + std::string("no save dialog");

    const auto chosen = app.save_dialog->ask_save_path(kExportTitle, record->file_name,
                                                       FileFilter{kExportFilterName, {"mp3", "wav"}});
    if (!chosen) return Unit{};
    std::error_code ec;
    // Chosen onto itself: the copy is already there, and copying would empty it.
    if (fs::equivalent(source, *chosen, ec)) return Unit{};
    // A destination that does not exist yet can leave an error in ec from the comparison above.
    // copy_file sets ec afresh, so only the copy decides the outcome.
    fs::copy_file(source, *chosen, fs::copy_options::overwrite_existing, ec);
    if (ec) return kSaveFailedPrefix + ec.message();
    return Unit{};
}

Answer<std::optional<std::string>> read_recording_srt_command(const std::string& id, const AppState& state) {
    return read_recording_srt(state.recordings_dir, id);
}

Answer<RecordingInfo> load_recording_item(const std::string& id, const AppState& state) {
    return current_record(state, id);
}

Answer<RecordingInfo> rename_recording_file(const std::string& id, const std::string& new_name,
                                            const AppState& state, const BeforeRename& before_rename,
                                            const LyricsSource* lyrics_source) {
    if (is_being_recorded(state, id)) return std::string(kRenameWhileRecording);
    if (is_finishing(state, id)) return std::string(kRenameWhileFinishing);
    // No job starts from the editing test to the end of the move: an edit asked for meanwhile
    // waits, and then finds the old id gone.
    auto renamed = state.jobs->with_marks([&](const auto& marked) -> Answer<RenamedFile> {
        if (marked(JobKind::editing, id)) return std::string(kRenameWhileEditing);
        return rename_recording_in_folder(state.recordings_dir, id, new_name, before_rename, lyrics_source);
    });
    if (!renamed) return std::move(renamed.error());
    // The missing text depends on how far the rename got: after a real move the page learns that
    // the file was renamed but not found, otherwise just that it does not exist.
    return current_record(state, renamed->id, renamed->moved ? kRenamedButNotFound : kFileMissing);
}

Answer<RecordingInfo> rename_recording(const std::string& id, const std::string& new_name, const AppState& state) {
    return rename_recording_file(id, new_name, state);
}

}  // namespace rec
