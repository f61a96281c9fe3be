/*
 * Maps ids to files of a folder and lists the stems a folder holds. recording_path and
 * subtitle_path both go through file_with_extension, which tries the lower-case name and scans the
 * folder only when that misses. Nothing is cached, so each answer reflects the disk at the time of
 * the call. Folder errors are not reported: a scan just ends with what it has found.
 */
#include "library/recording_id.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

bool is_valid_recording_id(std::string_view id) {
    // The length 4 makes the NUL part of the set. Without separators the id stays a single name
    // when joined to a folder.
    return !id.empty() && id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<fs::path> file_with_extension(const fs::path& dir, std::string_view id,
                                            std::string_view lower_extension) {
    const std::string exact = std::string(id) + "." + std::string(lower_extension);
    fs::path candidate = dir / exact;
    if (is_regular(candidate)) return candidate;

    // Another spelling of the extension (Song.MP3): the folder is scanned only on a miss.
    std::optional<fs::path> best;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only the extension may differ in case: for "Song.mp3", "Song.MP3" matches and "song.MP3"
        // does not. The size is compared first, so substr never starts past the end.
        if (name.size() != exact.size() || name.compare(0, id.size(), id) != 0 ||
            ascii_lower(name.substr(id.size())) != exact.substr(id.size()))
            continue;
        if (!is_regular(it->path())) continue;
        // Directory order is unspecified; taking the smallest name gives the same file each time,
        // "Song.MP3" before "Song.Mp3".
        if (!best || name < best->filename().string()) best = it->path();
    }
    return best;
}

Answer<fs::path> recording_path(const fs::path& dir, std::string_view id) {
    if (!is_valid_recording_id(id)) return std::string(library_texts::kInvalidId);
    // An .mp3 in any spelling wins over a .wav of the same id.
    for (const char* ext : {"mp3", "wav"})
        if (auto file = file_with_extension(dir, id, ext)) return *file;
    return std::string(library_texts::kFileMissing);
}

std::set<std::string> stems_held(const fs::path& folder, std::initializer_list<std::string_view> lower_extensions,
                                 const fs::path& except) {
    std::set<std::string> stems;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        const std::string ext = ascii_lower(entry.extension().string());
        for (std::string_view wanted : lower_extensions)
            if (ext == wanted && entry != except) stems.insert(entry.stem().string());
    }
    return stems;
}

fs::path subtitle_path(const fs::path& dir, std::string_view id) {
    if (is_valid_recording_id(id))
        if (auto file = file_with_extension(dir, id, "srt")) return *file;
    // The path for a subtitle yet to be written; the file need not exist.
    return dir / (std::string(id) + ".srt");
}

}  // namespace rec
