#include "library/rename.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include "app/recorder_activity.hpp"
#include "ffmpeg/files.hpp"
#include "library/library_commands.hpp"
#include "library/names.hpp"
#include "library/recording_id.hpp"
#include "library/records.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;
using namespace library_texts;

namespace {

constexpr int kLastNumber = 99;

Answer<RecordingInfo> record_of(const AppState& state, const std::string& id, const char* missing_text) {
    auto found = find_recording(state.recordings_dir, id, recorder_activity(state));
    if (!found) return std::move(found.error());
    if (!*found) return std::string(missing_text);
    return std::move(**found);
}

// Moves the subtitle of old_id to new_id's name when that name is free; failures are ignored.
void move_subtitle(const fs::path& folder, const std::string& old_id, const std::string& new_id) {
    const fs::path old_subtitle = subtitle_path(folder, old_id);
    const fs::path new_subtitle = folder / (new_id + ".srt");
    if (!is_regular(old_subtitle) || old_subtitle == new_subtitle) return;
    if (metadata_readable(subtitle_path(folder, new_id))) return;
    rename_no_replace(old_subtitle, new_subtitle);
}

}  // namespace

Answer<RecordingInfo> rename_recording_file(const std::string& id, const std::string& new_name,
                                            const AppState& state, const BeforeRename& before_rename) {
    if (is_being_recorded(state, id)) return std::string(kRenameWhileRecording);
    if (is_finishing(state, id)) return std::string(kRenameWhileFinishing);
    if (is_editing(state, id)) return std::string(kRenameWhileEditing);
    auto name = check_new_name(new_name);
    if (!name) return name.error().message();
    auto current = recording_path(state.recordings_dir, id);
    if (!current) return std::move(current.error());

    const std::string file_name = renamed_file_name(*name, kept_extension(*current));
    if (file_name == current->filename().string()) return record_of(state, id, kFileMissing);

    fs::path folder = current->parent_path();
    if (folder.empty()) folder = state.recordings_dir;
    std::vector<std::string> candidates{file_name};
    for (int n = 2; n <= kLastNumber; ++n) candidates.push_back(numbered_file_name(file_name, n));

    // A name taken by the time of the move counts as taken: the next number is tried.
    for (const auto& candidate : candidates) {
        const fs::path target = folder / candidate;
        if (metadata_readable(target)) continue;
        if (before_rename) before_rename(target);
        const std::error_code ec = rename_no_replace(*current, target);
        if (ec == std::errc::file_exists) continue;
        if (ec) return kRenameFailedPrefix + ec.message();

        std::string new_id = target.stem().string();
        if (new_id.empty()) new_id = id;
        move_subtitle(folder, id, new_id);
        return record_of(state, new_id, kRenamedButNotFound);
    }
    return std::string(kNameTaken);
}

Answer<RecordingInfo> rename_recording(const std::string& id, const std::string& new_name, const AppState& state) {
    return rename_recording_file(id, new_name, state);
}

}  // namespace rec
