#pragma once
// The page's commands on the library: listing, delete, export, subtitle text, and the record
// of one id for the editing jobs, and rename.
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "common/app_handle.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "library/recording_info.hpp"
#include "library/rename.hpp"

namespace rec {

// The work of list_recordings (a job on the blocking pool): collects a recording thread that
// ended by itself, then lists the folder; the file being recorded carries the recorder's state,
// ids being finished read "converting".
Answer<std::vector<RecordingInfo>> list_recordings(const AppState& state);

// Deletes the id's audio file and, best effort, its subtitle. Refuses while the id is recorded,
// finished or edited.
Answer<Unit> delete_recording(const std::string& id, const AppState& state, FileOps& ops = real_file_ops());

// Copies the recording to a path chosen in the save dialog; a cancelled dialog copies nothing.
Answer<Unit> export_recording(const AppHandle& app, const std::string& id, const AppState& state);

// The subtitle text of id, or none.
Answer<std::optional<std::string>> read_recording_srt_command(const std::string& id, const AppState& state);

// The current record of id ("文件不存在" when there is none).
Answer<RecordingInfo> load_recording_item(const std::string& id, const AppState& state);

// The record under its new name, or the text of the first refusal or failure. Refuses while
// the id is recorded, finished or edited, and (for a recognised title) when the recording no
// longer has the subtitle the title was read from.
Answer<RecordingInfo> rename_recording_file(const std::string& id, const std::string& new_name,
                                            const AppState& state, const BeforeRename& before_rename = {},
                                            const LyricsSource* lyrics_source = nullptr);

// The page command.
Answer<RecordingInfo> rename_recording(const std::string& id, const std::string& new_name, const AppState& state);

}  // namespace rec
