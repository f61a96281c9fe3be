/*
 * Builds the names of an edit's files from the recording's path and recognises them again later.
 * Apart from stem_taken, which lists a folder, everything here is text work and creates no file.
 * The names built and the names is_edit_working_name accepts must change together, because the
 * folder repair at start deletes what it accepts.
 */
#include "library/edit_files.hpp"

#include "common/text.hpp"
#include "library/recording_id.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestPartId = 200;

std::string stem_or(const fs::path& p, std::string_view fallback) {
    const std::string stem = p.stem().string();
    return stem.empty() || !is_valid_utf8(stem) ? std::string(fallback) : stem;
}

std::string ext_or_wav(const fs::path& p) {
    // A size of 1 is the lone dot of "song.". The letter case is kept, so "Song.MP3" gives "MP3".
    const std::string ext = p.extension().string();
    return ext.size() <= 1 || !is_valid_utf8(ext) ? std::string("wav") : ext.substr(1);
}

}  // namespace

std::optional<fs::path> edit_temp_path(const fs::path& recording, std::string_view job) {
    if (!recording.has_parent_path()) return std::nullopt;
    // "talk.mp3" with job "trim" becomes "talk.trim.tmp.mp3".
    return recording.parent_path() / (stem_or(recording, job) + "." + std::string(job) + ".tmp." + ext_or_wav(recording));
}

std::optional<RemovalFiles> removal_files(const fs::path& recording) {
    if (!recording.has_parent_path()) return std::nullopt;
    const fs::path dir = recording.parent_path();
    const std::string stem = stem_or(recording, "cut"), ext = ext_or_wav(recording);
    return RemovalFiles{dir / (stem + ".cut.tmp." + ext), dir / (stem + ".cut.p1.tmp." + ext),
                        dir / (stem + ".cut.p2.tmp." + ext), dir / (stem + ".cut.concat.txt")};
}

SplitNaming split_naming(const fs::path& recording, const fs::path& fallback_folder) {
    return {recording.has_parent_path() ? recording.parent_path() : fallback_folder, stem_or(recording, "split"),
            ascii_lower(recording.extension().string()) == ".mp3" ? "mp3" : "wav"};
}

std::string split_part_id(std::string_view stem, std::size_t n, std::string_view tag) {
    const std::string suffix = "-p" + std::to_string(n) + "-" + std::string(tag);
    // The suffix is kept whole and only the stem gives way: "-p3-abcd" takes 8 bytes and leaves
    // 192. The comparison keeps the unsigned subtraction from wrapping.
    const std::size_t room = kLongestPartId > suffix.size() ? kLongestPartId - suffix.size() : 0;
    return cut_utf8_bytes(stem, room) + suffix;
}

bool is_edit_working_name(std::string_view name) {
    if (name.ends_with(".cut.concat.txt")) return name.size() > std::string_view(".cut.concat.txt").size();
    const std::string ext = ascii_lower(fs::path(name).extension().string());
    if (ext != ".wav" && ext != ".mp3") return false;
    // Peels the name from its end: "a.cut.p1.tmp.MP3" loses ".MP3", then ".tmp", and the job is
    // matched on "a.cut.p1".
    name.remove_suffix(ext.size());
    if (!name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    // ".cut.p1" does not end with ".cut", so each part needs its own entry.
    for (std::string_view job : {".trim", ".seg", ".cut.p1", ".cut.p2", ".cut", ".convert"})
        if (name.ends_with(job) && name.size() > job.size()) return true;
    return false;
}

bool stem_taken(const fs::path& folder, std::string_view stem) {
    // Subtitles count too, since a new recording with that stem would be paired with the old .srt.
    // Stems are compared with letter case.
    return stems_held(folder, {".wav", ".mp3", ".srt"}).count(std::string(stem)) > 0;
}

}  // namespace rec
