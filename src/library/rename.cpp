#include "library/rename.hpp"

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include "common/files.hpp"
#include "library/names.hpp"
#include "library/recording_id.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;
using namespace library_texts;

namespace {

constexpr int kLastNumber = 99;

// Moves the subtitle of old_id to new_id's name when that name is free; failures are ignored.
void move_subtitle(const fs::path& folder, const std::string& old_id, const std::string& new_id) {
    const fs::path old_subtitle = subtitle_path(folder, old_id);
    const fs::path new_subtitle = folder / (new_id + ".srt");
    if (!is_regular(old_subtitle) || old_subtitle == new_subtitle) return;
    if (metadata_readable(subtitle_path(folder, new_id))) return;
    rename_no_replace(old_subtitle, new_subtitle);
}

}  // namespace

Answer<RenamedFile> rename_recording_in_folder(const fs::path& recordings_dir, const std::string& id,
                                               const std::string& new_name, const BeforeRename& before_rename,
                                               const LyricsSource* lyrics_source) {
    if (lyrics_source) {
        const auto now = file_identity(subtitle_path(recordings_dir, id));
        const auto read = lyrics_source->subtitle ? std::optional(lyrics_source->subtitle->identity()) : std::nullopt;
        if (now != read) return std::string(kChangedDuringRecognition);
    }
    auto name = check_new_name(new_name);
    if (!name) return name.error().message();
    auto current = recording_path(recordings_dir, id);
    if (!current) return std::move(current.error());

    const std::string file_name = renamed_file_name(*name, kept_extension(*current));
    if (file_name == current->filename().string()) return RenamedFile{id, false};

    fs::path folder = current->parent_path();
    if (folder.empty()) folder = recordings_dir;
    std::vector<std::string> candidates{file_name};
    for (int n = 2; n <= kLastNumber; ++n) candidates.push_back(numbered_file_name(file_name, n));

    // An id is a stem: a stem that another recording holds in either format is taken, so no two
    // recordings ever share an id (and a delete of one never takes the other).
    const std::set<std::string> held = stems_held(folder, {".wav", ".mp3"}, *current);
    // A name taken by the time of the move counts as taken: the next number is tried.
    for (const auto& candidate : candidates) {
        const fs::path target = folder / candidate;
        if (held.count(fs::path(candidate).stem().string()) || metadata_readable(target)) continue;
        if (before_rename) before_rename(target);
        const std::error_code ec = rename_no_replace(*current, target);
        if (ec == std::errc::file_exists) continue;
        if (ec) return kRenameFailedPrefix + ec.message();

        std::string new_id = target.stem().string();
        if (new_id.empty()) new_id = id;
        move_subtitle(folder, id, new_id);
        return RenamedFile{new_id, true};
    }
    return std::string(kNameTaken);
}

}  // namespace rec
