// The program's command table.
//
// Adding a command: describe it in contract/page_core.json (its name, argument keys and kinds,
// answer), which gives its name in commands/page_contract.hpp and its function to the page.
// Write its handler as a plain function of its typed arguments in the order the page sends
// them, the application handle first where it needs one and the state last,
// returning its value, Answer<T> (value or error text; `return failure(text)` when T is a
// string) or Result<T, Error> (the outermost context reaches the page). Then add one row:
//
//   synchronous, answered on the main thread:
//     sync_command(command::rename_recording, rename_recording, text{"id"}, text{"newName"}, state),
//   asynchronous: the body runs as a task on a worker and returns a Job<R> for the blocking
//   pool (or Answer<Job<R>> to refuse before any job; or a plain answer for a task that
//   answers at once); it must copy what the job needs:
//     async_command(command::list_recordings, [](const AppState& s) -> Job<Answer<std::vector<RecordingInfo>>> {
//         return [copy = s.clone()] { return list_recordings(copy); }; }, state),
//
// Argument kinds (rec::arg): text, boolean, number, optional_text, custom<T>{key, parse},
// app, state. They are taken in the order written; the first refusal answers the call.
#include "commands/dispatcher.hpp"

#include "commands/page_contract.hpp"
#include "commands/editing_commands.hpp"
#include "commands/segment_args.hpp"
#include "commands/settings_commands.hpp"
#include "commands/library_commands.hpp"
#include "commands/recognition_commands.hpp"
#include "recorder/audio_sources.hpp"
#include "commands/recorder_commands.hpp"
#include "commands/recording_commands.hpp"

namespace rec {

using namespace arg;
namespace command = contract::command;

const CommandTable& program_commands() {
    static const CommandTable table({
        sync_command(command::get_record_format, get_record_format, state),
        sync_command(command::set_record_format, set_record_format, text{"format"}, state),
        sync_command(command::get_deepseek_settings, get_deepseek_settings, state),
        sync_command(command::set_deepseek_settings, set_deepseek_settings, boolean{"enabled"}, text{"apiKey"}, state),
        async_command(
            command::list_audio_devices,
            []() -> Job<Result<std::vector<AudioDevice>>> { return [] { return list_audio_devices_job(); }; }),
        async_command(
            command::start_level_monitor,
            [](const std::string& id, const std::string& kind, const AppState& s) -> Answer<Job<Answer<RecorderStatus>>> {
                auto source = check_level_monitor_source(id, kind);
                if (!source) return source.error();
                return Job<Answer<RecorderStatus>>([source = source.value(), recorder = s.recorder] {
                    return start_level_monitor_job(source.first, source.second, recorder);
                });
            },
            text{"deviceId"}, text{"deviceKind"}, state),
        async_command(
            command::stop_level_monitor,
            [](const AppState& s) -> Job<RecorderStatus> {
                return [recorder = s.recorder] { return stop_level_monitor_job(recorder); };
            },
            state),
        async_command(
            command::start_recording,
            [](const std::string& id, const std::string& name, const std::string& kind,
               const std::optional<std::string>& format, const AppState& s) -> Job<Answer<RecorderStatus>> {
                // The take begins when the page asked for it, not when the job got its thread.
                return [=, copy = s.clone(), requested_at = std::chrono::steady_clock::now()] {
                    return start_recording_job(copy, id, name, kind, format, requested_at);
                };
            },
            text{"deviceId"}, text{"deviceName"}, text{"deviceKind"}, optional_text{"recordFormat"}, state),
        sync_command(command::pause_recording, [](const AppState& s) { return pause_recording(*s.recorder); }, state),
        sync_command(command::resume_recording, [](const AppState& s) { return resume_recording(*s.recorder); }, state),
        sync_command(
            command::stop_recording,
            [](const AppHandle& handle, const AppState& s) -> Answer<ojson> {
                auto info = stop_recording(handle, s);
                if (!info) return info.error();
                return info.value().serialize();
            },
            app, state),
        sync_command(command::get_recorder_status, [](const AppState& s) { return get_recorder_status(*s.recorder); },
                     state),
        async_command(
            command::list_recordings,
            [](const AppState& s) -> Job<Answer<std::vector<RecordingInfo>>> {
                return [copy = s.clone()] { return list_recordings(copy); };
            },
            state),
        sync_command(command::delete_recording,
                     [](const std::string& id, const AppState& s) { return delete_recording(id, s); }, text{"id"}, state),
        sync_command(command::rename_recording, rename_recording, text{"id"}, text{"newName"}, state),
        sync_command(command::export_recording, export_recording, app, text{"id"}, state),
        sync_command(command::read_recording_srt, read_recording_srt_command, text{"id"}, state),
        sync_command(command::analyze_recording_segments, analyze_recording_segments, app, text{"id"}, state),
        sync_command(command::trim_recording_silence, trim_recording_silence, app, text{"id"}, state),
        sync_command(command::apply_recording_segment, apply_recording_segment, app, text{"id"}, number{"startSecs"},
                     number{"endSecs"}, state),
        sync_command(command::remove_recording_segment, remove_recording_segment, app, text{"id"}, number{"startSecs"},
                     number{"endSecs"}, custom<std::vector<AudioSegment>>{"segments", parse_audio_segments},
                     number{"totalSecs"}, state),
        sync_command(command::split_recording_segments, split_recording_segments, app, text{"id"},
                     custom<std::vector<SplitSegmentInput>>{"segments", parse_split_segments}, state),
        async_command(command::recognize_and_rename_recording, recognize_and_rename_recording, app, text{"id"}, state),
    });
    return table;
}

bool dispatch_command(Invocation& invocation) { return program_commands().dispatch(invocation); }

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

void dispatch_or_reject(Invocation& invocation, const CommandTable& table) {
    if (!table.dispatch(invocation)) invocation.responder->reject_text(command_not_found_text(invocation.name));
}

}  // namespace rec
