#pragma once
// Song recognition from the page: the command that checks and marks a recording, the background
// task that reports one event, and the blocking job that recognises the title and renames the
// recording with its subtitle.
#include <functional>
#include <string>

#include "app/app_state.hpp"
#include "common/app_handle.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "library/recording_info.hpp"

namespace rec {

// The payload of "recognize-done": the record under its new name, the title as recognised and
// the artist (always empty with the lyrics recogniser).
struct RecognizeResult {
    RecordingInfo item;
    std::string title;
    std::string artist;
    ojson serialize() const;
};

// Refuses while the recording is finished or recognised, or cannot be worked on; otherwise
// marks it, starts the background task and answers at once.
Answer<Unit> recognize_and_rename_recording(const AppHandle& app, const std::string& id, const AppState& state);

// The job: fresh settings, the recogniser, the rename.
Answer<RecognizeResult> recognize_and_rename_recording_job(const AppState& state, const std::string& id);

// The start through the job owner around any job (tests hand in one that throws): refuses while
// the recording is finished or recognised, or cannot be worked on; otherwise marks it and runs
// the job on a thread of its own. Once the job has ended, in whatever way, the mark is removed
// and "recognize-done" or "recognize-error" is emitted.
using RecognitionJob = std::function<Answer<RecognizeResult>()>;
Answer<Unit> start_recognition(const AppHandle& app, const AppState& state, const std::string& id, RecognitionJob job);

}  // namespace rec
