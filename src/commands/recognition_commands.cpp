/*
 * Names a recording after the song its subtitle points to, as a background job. The page command
 * wraps the work in a closure and passes it to start_recognition, whose answer tells only whether
 * the job started. The outcome comes later as one event, emitted by the report that the job's body
 * returns or, after a throw, by the crash handler. The work itself emits nothing.
 */
#include "commands/recognition_commands.hpp"

#include "app/settings.hpp"
#include "commands/job_events.hpp"
#include "commands/library_commands.hpp"
#include "commands/page_contract.hpp"
#include "commands/recorder_activity.hpp"
#include "common/failure_log.hpp"
#include "common/runtime.hpp"
#include "deepseek/recognizer.hpp"
#include "deepseek/title_file_name.hpp"
#include "library/recording_id.hpp"
#include "library/texts.hpp"

namespace rec {

namespace {

constexpr const char* kNotRecognized = "未识别到歌曲";
constexpr const char* kJobCrashed = "识曲任务异常中断";

// The page gets the outermost text; standard error gets the whole chain.
void emit_recognize_error(const AppHandle& app, const std::string& id, const Error& error) {
    log_background_failure("recognition", error);
    emit_error(app, contract::event::recognize_error, id, error.message());
}

}  // namespace

ojson RecognizeResult::serialize() const {
    ojson j;
    j["item"] = item.serialize();
    j["title"] = title;
    j["artist"] = artist;
    return j;
}

// The closure outlives this call, so it owns a clone of state and a copy of id.
Answer<Unit> recognize_and_rename_recording(const AppHandle& app, const std::string& id, const AppState& state) {
    return start_recognition(
        app, state, id, [state = state.clone(), id] { return recognize_and_rename_recording_job(state, id); });
}

Answer<RecognizeResult> recognize_and_rename_recording_job(const AppState& state, const std::string& id) {
    const AppSettings settings = load_settings(state);
    // Taken before the lyrics are read: the title goes to this recording only while that same
    // subtitle is still its own when the job renames.
    const LyricsSource lyrics_source{PinnedFile::open(subtitle_path(state.recordings_dir, id))};
    auto outcome = recognize_by_lyrics(state.recordings_dir, id,
                                       RecognitionSettings{settings.deepseek_enabled, settings.deepseek_api_key},
                                       state.chat_service);
    if (!outcome) return std::move(outcome).error();
    // An unrecognised song counts as a failure, so the page hears of it through the error event,
    // with the recogniser's message if there is one.
    if (!outcome->recognized) return outcome->message.value_or(kNotRecognized);

    const std::string title = outcome->title.value_or("");
    const std::string artist = outcome->artist.value_or("");
    const std::string file_name = outcome->file_name ? *outcome->file_name : build_title_file_name(title, artist);
    // The refusals of an ordinary rename hold here too: if an edit is running by now, the job ends
    // in the error event and the file keeps its name.
    auto renamed = rename_recording_file(id, file_name, state, {}, &lyrics_source);
    if (!renamed) return std::move(renamed).error();
    return RecognizeResult{std::move(renamed).value(), title, artist};
}

Answer<Unit> start_recognition(const AppHandle& app, const AppState& state, const std::string& id,
                               RecognitionJob job) {
    JobLaunch launch;
    launch.kind = JobKind::recognition;
    launch.id = id;
    // Holds references to the caller's state and id, so it must run before this function returns.
    // The body and the crash handler copy what they need.
    launch.check = [&state, &id]() -> Result<void, std::string> {
        if (auto found = resolve_recording_for_job(state, id); !found) return std::move(found).error();
        return {};
    };
    launch.body = [app, id, job = std::move(job)]() -> JobReport {
        auto result = job();
        if (!result) return [app, id, error = result.error()] { emit_recognize_error(app, id, Error(error)); };
        return [app, done = result->serialize()] { emit_event(app, contract::event::recognize_done, done); };
    };
    // The crash text becomes the outermost one: for an exception saying "x", the page gets only
    // kJobCrashed, while "x" goes to standard error with the chain.
    launch.on_crash = [app, id](const std::optional<std::string>& text) {
        emit_recognize_error(app, id, Error(text.value_or("")).context(kJobCrashed));
    };
    launch.not_started = editing_texts::kJobNotStarted;
    // A rename is one step: an exit may cut a recognition short.
    launch.awaited_at_exit = false;
    if (auto started = state.jobs->start(std::move(launch)); !started) return std::move(started).error();
    return Unit{};
}

}  // namespace rec
