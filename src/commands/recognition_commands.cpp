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

Answer<Unit> recognize_and_rename_recording(const AppHandle& app, const std::string& id, const AppState& state) {
    if (auto begun = begin_recognition(state, id); !begun) return std::move(begun).error();
    if (auto found = resolve_recording_for_job(state, id); !found) {
        end_recognition(state, id);
        return std::move(found).error();
    }
    recognition_task(app, state.clone(), state.clone(), id, id);
    return Unit{};
}

Answer<RecognizeResult> recognize_and_rename_recording_job(const AppState& state, const std::string& id) {
    const AppSettings settings = load_settings(state);
    auto outcome = recognize_by_lyrics(state.recordings_dir, id,
                                       RecognitionSettings{settings.deepseek_enabled, settings.deepseek_api_key},
                                       state.chat_service);
    if (!outcome) return std::move(outcome).error();
    if (!outcome->recognized) return outcome->message.value_or(kNotRecognized);

    const std::string title = outcome->title.value_or("");
    const std::string artist = outcome->artist.value_or("");
    const std::string file_name = outcome->file_name ? *outcome->file_name : build_title_file_name(title, artist);
    // From here on another recognition of this recording is no longer refused.
    end_recognition(state, id);
    auto renamed = rename_recording_file(id, file_name, state);
    if (!renamed) return std::move(renamed).error();
    return RecognizeResult{std::move(renamed).value(), title, artist};
}

void recognition_task(const AppHandle& app, AppState job_state, AppState task_state, std::string job_id,
                      std::string task_id) {
    run_recognition_task(
        app,
        [state = std::move(job_state), id = std::move(job_id)] { return recognize_and_rename_recording_job(state, id); },
        std::move(task_state), std::move(task_id));
}

void run_recognition_task(const AppHandle& app, RecognitionJob job, AppState task_state, std::string task_id) {
    auto done = [app, state = std::move(task_state), id = std::move(task_id)](JobOutcome<Answer<RecognizeResult>> out) {
        end_recognition(state, id);
        if (out.index() == 1)
            return emit_recognize_error(app, id, Error(std::get<1>(out).describe()).context(kJobCrashed));
        auto& result = std::get<0>(out);
        if (!result) return emit_recognize_error(app, id, Error(result.error()));
        emit_event(app, contract::event::recognize_done, result->serialize());
    };
    if (!app.runtime) return done(JobFailure{});
    app.runtime->spawn_blocking<Answer<RecognizeResult>>(std::move(job), std::move(done));
}

}  // namespace rec
