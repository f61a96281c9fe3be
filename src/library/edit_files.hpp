#pragma once
// Names of the files an edit writes beside a recording: the temporary results of trim, keep and
// removal, and the parts of a split.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rec {

// "{stem}.{job}.tmp.{ext}" in the recording's folder, job "trim" or "seg"; the stem is job when
// the recording's stem is missing or not UTF-8, the extension "wav" when missing or not UTF-8.
// None when the path has no folder.
std::optional<std::filesystem::path> edit_temp_path(const std::filesystem::path& recording, std::string_view job);

// The working files of a removal: the result, the parts before and after the range and the
// concat list ("{stem}.cut.tmp.{ext}", "….cut.p1.tmp.…", "….cut.p2.tmp.…", "{stem}.cut.concat.txt").
struct RemovalFiles {
    std::filesystem::path result, before, after, list;
};
std::optional<RemovalFiles> removal_files(const std::filesystem::path& recording);

// True for a name of an edit's working file: "{stem}.{job}.tmp.{ext}" for the jobs "trim", "seg",
// "cut", "cut.p1" and "cut.p2", the extension wav or mp3 in any case, and "{stem}.cut.concat.txt";
// a non-empty stem.
bool is_edit_working_name(std::string_view name);

// How the parts of a split are named: folder (the recording's, else fallback_folder), stem
// ("split" when missing or not UTF-8) and extension ("mp3" for an MP3 recording, else "wav").
struct SplitNaming {
    std::filesystem::path folder;
    std::string stem;
    std::string ext;
};
SplitNaming split_naming(const std::filesystem::path& recording, const std::filesystem::path& fallback_folder);

// "{stem}-p{n}-{tag}", the stem cut at a character boundary so that the id stays within 200 bytes.
std::string split_part_id(std::string_view stem, std::size_t n, std::string_view tag);

// True when folder holds a recording or subtitle of that stem (.wav, .mp3, .srt in any case).
bool stem_taken(const std::filesystem::path& folder, std::string_view stem);

}  // namespace rec
