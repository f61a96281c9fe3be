#pragma once
// The recorder's commands outside the start and stop of a recording: the level monitor,
// pause, resume and the status poll. The dispatcher hands them the shared recorder.
#include <memory>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "recorder/recorder.hpp"

namespace rec {

// The checks start_level_monitor makes before its job: the kind trimmed and lower-cased, then
// the id trimmed. Answers (id, kind) for the job.
Answer<std::pair<std::string, std::string>> check_level_monitor_source(const std::string& device_id,
                                                                       const std::string& device_kind);
Answer<RecorderStatus> start_level_monitor_job(const std::string& device_id, const std::string& device_kind,
                                               std::shared_ptr<Recorder> recorder);
RecorderStatus stop_level_monitor_job(std::shared_ptr<Recorder> recorder);
Answer<RecorderStatus> pause_recording(Recorder& recorder);
Answer<RecorderStatus> resume_recording(Recorder& recorder);
RecorderStatus get_recorder_status(Recorder& recorder);

}  // namespace rec
