/*
 * Derives records from what the file system says about a file. A path first passes the name
 * filter, then its metadata gives size and times, and a regular file also has its duration
 * measured. The listing builds a record for each accepted folder entry and sorts the result; the
 * lookup tries the id's own file first and falls back to that listing. The caller's
 * ActiveRecording is handed down to the builder, which takes the status of the recording in
 * progress from it.
 */
#include "library/records.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "library/duration.hpp"
#include "library/recording_id.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

struct FileFacts {
    bool regular = false;
    std::int64_t size = 0;
    std::optional<std::int64_t> birth;
    std::int64_t modified = 0;
};

// The file's metadata (symbolic links followed), its birth time where the file system keeps one.
std::optional<FileFacts> read_facts(const fs::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.regular = S_ISREG(st.stx_mode);
    facts.size = static_cast<std::int64_t>(st.stx_size);
    facts.modified = st.stx_mtime.tv_sec;
    // The kernel sets this bit only when it filled in the birth time; without the test, a missing
    // one would read as 0, that is 1970.
    if (st.stx_mask & STATX_BTIME) facts.birth = st.stx_btime.tv_sec;
    return facts;
}

std::int64_t now_secs() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return std::max<std::int64_t>(secs, 0);
}

}  // namespace

bool is_library_file_name(std::string_view file_name) {
    const std::string lower = ascii_lower(file_name);
    if (lower.size() < 4 || lower.find(".tmp.") != std::string::npos) return false;
    return lower.ends_with(".wav") || lower.ends_with(".mp3");
}

RecordTimes record_times(std::optional<std::int64_t> birth, std::optional<std::int64_t> modified,
                         std::int64_t now) {
    RecordTimes t;
    // Negative times count as unknown. With birth none, modified 1000 and now 2000, both times
    // become 1000; with modified none as well, both become 2000.
    t.updated_at = modified && *modified >= 0 ? *modified : std::max<std::int64_t>(now, 0);
    t.created_at = birth && *birth >= 0 ? *birth : t.updated_at;
    return t;
}

std::optional<RecordingInfo> build_recording_item(const fs::path& path, const ActiveRecording& active) {
    const std::string name = path.filename().string();
    if (name.empty() || !is_valid_utf8(name) || !is_library_file_name(name)) return std::nullopt;
    const std::string stem = path.stem().string();
    if (stem.empty()) return std::nullopt;

    RecordingInfo item;
    item.id = stem;
    item.file_name = name;
    // The match is by stem, so a.wav and a.mp3 both count as being recorded while the active id is
    // "a".
    const bool being_recorded = active.id && *active.id == item.id;
    const auto facts = read_facts(path);
    if (facts) {
        item.file_size = facts->size;
        if (facts->regular)
            item.duration_secs = measure_recording_duration(path, facts->size, facts->modified, being_recorded);
        const auto times = record_times(facts->birth, facts->modified, now_secs());
        item.created_at = times.created_at;
        item.updated_at = times.updated_at;
    } else {
        // Unreadable metadata still gives a record: size 0, duration 0, the current time and
        // exists false.
        item.created_at = item.updated_at = now_secs();
    }
    item.status = being_recorded ? active.status : "done";
    item.file_path = display_path(path);
    item.exists = facts && facts->regular;
    return item;
}

void sort_recordings(std::vector<RecordingInfo>& items) {
    std::stable_sort(items.begin(), items.end(), [](const RecordingInfo& a, const RecordingInfo& b) {
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.file_name > b.file_name;
    });
}

Answer<std::vector<RecordingInfo>> list_recording_items(const fs::path& dir, const ActiveRecording& active) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::vector<RecordingInfo>{};
    std::vector<RecordingInfo> items;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return ec.message();
    for (; it != end; it.increment(ec)) {
        // A separate error code, so an entry whose type cannot be read is skipped without being
        // taken for a failure of the iteration.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;  // the entry's own type, links followed
        if (auto item = build_recording_item(it->path(), active)) items.push_back(std::move(*item));
    }
    // A failed increment turns the iterator into the end iterator, so a read error ends the loop
    // quietly and shows only here.
    if (ec) return ec.message();
    sort_recordings(items);
    return items;
}

Answer<std::optional<RecordingInfo>> find_recording(const fs::path& dir, std::string_view id,
                                                    const ActiveRecording& active) {
    if (!is_valid_recording_id(id)) return std::optional<RecordingInfo>{};
    // A path found here settles the answer, even when the builder returns none. An error from
    // recording_path is dropped and the listing decides.
    if (auto path = recording_path(dir, id)) return build_recording_item(*path, active);
    auto listed = list_recording_items(dir, active);
    if (!listed) return std::move(listed.error());
    for (auto& item : *listed)
        if (item.id == id) return std::optional<RecordingInfo>(std::move(item));
    return std::optional<RecordingInfo>{};
}

}  // namespace rec
