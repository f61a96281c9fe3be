/*
 * Builds the JSON of a record from one template instantiated for two object types, so both forms
 * carry the same keys and values, and a field added there appears in both.
 */
#include "library/recording_info.hpp"

namespace rec {

namespace {

template <class J>
J fields(const RecordingInfo& r) {
    J j = J::object();
    // The order of these assignments is what serialize() puts out, as ojson keeps insertion order.
    j["id"] = r.id;
    j["fileName"] = r.file_name;
    j["filePath"] = r.file_path;
    j["deviceName"] = r.device_name;
    j["deviceKind"] = r.device_kind;
    j["durationSecs"] = r.duration_secs;
    j["fileSize"] = r.file_size;
    j["status"] = r.status;
    j["createdAt"] = r.created_at;
    j["updatedAt"] = r.updated_at;
    j["exists"] = r.exists;
    return j;
}

}  // namespace

ojson RecordingInfo::serialize() const { return fields<ojson>(*this); }

json RecordingInfo::to_value() const { return fields<json>(*this); }

ojson serialize_list(const std::vector<RecordingInfo>& items) {
    ojson list = ojson::array();
    for (const auto& item : items) list.push_back(item.serialize());
    return list;
}

}  // namespace rec
