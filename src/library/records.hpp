#pragma once
// Records built from the files of the recordings folder: the builder, the lookup by id and
// the listing in its fixed order.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "library/recording_info.hpp"

namespace rec {

// The recording in progress as the recorder reports it: its id and its state text
// ("recording" or "paused"). The record of that id carries the state as its status.
struct ActiveRecording {
    std::optional<std::string> id;  // none when nothing is recorded
    std::string status;
};

// True for a file name the library lists: ends in .wav or .mp3 (any case), no ".tmp.".
bool is_library_file_name(std::string_view file_name);

// The record of path, or none when its name is not a library file's (or not UTF-8).
std::optional<RecordingInfo> build_recording_item(const std::filesystem::path& path,
                                                  const ActiveRecording& active = {});

// The record of id: its audio file's, else the first listed record with that id. None for an
// invalid id or no such recording; the error is the folder's I/O error text.
Answer<std::optional<RecordingInfo>> find_recording(const std::filesystem::path& dir,
                                                    std::string_view id,
                                                    const ActiveRecording& active = {});

// Every library file of dir, newest first (createdAt, then fileName descending, stable).
// A missing folder lists as empty; an error reading it is answered as its text.
Answer<std::vector<RecordingInfo>> list_recording_items(const std::filesystem::path& dir,
                                                        const ActiveRecording& active = {});

// The listing order, stable.
void sort_recordings(std::vector<RecordingInfo>& items);

// createdAt and updatedAt from a file's times in Unix seconds (none: unknown), given now.
struct RecordTimes {
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};
RecordTimes record_times(std::optional<std::int64_t> birth, std::optional<std::int64_t> modified,
                         std::int64_t now);

}  // namespace rec
