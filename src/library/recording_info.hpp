#pragma once
// One recording of the library as the page sees it.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace rec {

struct RecordingInfo {
    std::string id;
    std::string file_name;
    std::string file_path;
    std::string device_name;
    std::string device_kind;
    double duration_secs = 0;
    std::int64_t file_size = 0;
    std::string status = "done";  // done, recording, paused, converting, saving
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t updated_at = 0;  // Unix seconds
    bool exists = false;

    // The eleven keys in declaration order: answers, lists and whole-record payloads.
    ojson serialize() const;
    // The same keys sorted, for a record inside a payload built key by key.
    json to_value() const;

    bool operator==(const RecordingInfo&) const = default;
};

// For answers: a record (or a list of them) converts to ojson in its declared key order.
inline void to_json(ojson& j, const RecordingInfo& r) { j = r.serialize(); }

// A list of records in order, as one JSON array.
ojson serialize_list(const std::vector<RecordingInfo>& items);

}  // namespace rec
