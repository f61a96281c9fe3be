#include "commands/finishing.hpp"

#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

#include "commands/job_events.hpp"
#include "commands/page_contract.hpp"
#include "common/failure_log.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "ffmpeg/media_cuts.hpp"
#include "ffmpeg/wav_reader.hpp"
#include "library/edit_files.hpp"
#include "library/records.hpp"
#include "library/texts.hpp"
#include "recorder/texts.hpp"

namespace rec {

namespace fs = std::filesystem;
using namespace finishing_texts;

namespace {

struct Encoder {
    const char* name;
    std::vector<std::string> args;  // between the input file and the output file
};

std::vector<Encoder> encoder_attempts(const std::string& rate) {
    return {
        {"libmp3lame", {"-threads", "0", "-codec:a", "libmp3lame", "-b:a", rate, "-compression_level", "0", "-vn"}},
        {"mp3", {"-threads", "0", "-codec:a", "mp3", "-b:a", rate, "-vn"}},
    };
}

// The MP3 is whole: every frame complete up to its end, its Xing/Info count right, and as long
// as the WAV to a frame. With the encoder's tag it is never shorter than the WAV: LAME's tag can
// understate the end padding by up to a frame (ffmpeg's writes 1681 where more was added).
bool mp3_is_whole(const fs::path& mp3, const fs::path& wav) {
    const auto index = index_mp3(mp3);
    if (!index || !index->whole()) return false;
    const auto header = read_wav_header(wav);
    if (!header) return true;
    const double frame_secs = static_cast<double>(index->samples_per_frame) / index->sample_rate;
    const double longer_by = index->duration_secs() - header->duration_secs();
    const double shortest = index->has_tag ? -1e-6 * frame_secs : -frame_secs;
    return longer_by > shortest - 1e-9 && longer_by < frame_secs + 1e-9;
}

// The page gets the outermost text; standard error gets the whole chain.
JobReport error_report(const FinishingJob& job, const char* event, Error error) {
    return [app = job.app, event, id = job.id, error = std::move(error)] {
        log_background_failure(std::string("finishing ") + event, error);
        emit_error(app, event, id, error.message());
    };
}

}  // namespace

Answer<void> convert_wav_to_mp3(const fs::path& wav, const fs::path& mp3, std::uint32_t bitrate,
                                const FfmpegLocator& locate) {
    if (!is_regular(wav)) return std::string(kAudioFileMissing);
    if (bitrate != 128 && bitrate != 192 && bitrate != 256 && bitrate != 320) bitrate = 320;
    auto ffmpeg = locate();
    if (!ffmpeg) return ffmpeg.error().message();
    // ffmpeg writes under a working name that the library does not list and the next start
    // removes: a kill during the conversion leaves no part of an MP3 beside the WAV.
    const auto working = edit_temp_path(mp3, "convert");
    if (!working) return std::string(library_texts::kSaveFailedPrefix) + mp3.string();
    {
        std::error_code ec;
        fs::create_directories(mp3.parent_path(), ec);
        remove_quietly(mp3);
        remove_quietly(*working);
    }
    std::string last_error;
    for (const auto& encoder : encoder_attempts(std::to_string(bitrate) + "k")) {
        std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error", "-i", wav.string()};
        args.insert(args.end(), encoder.args.begin(), encoder.args.end());
        args.push_back(working->string());
        auto run = run_ffmpeg(ffmpeg.value(), args);
        if (!run) return run.error().message();
        if (run->exit_code == 0 && reports_write_error(run->err)) {
            last_error = ffmpeg_error_text(run->err, fill(kEncoderFailed, {encoder.name}));
        } else if (run->exit_code == 0) {
            std::error_code ec;
            const auto size = fs::file_size(*working, ec);
            if (ec) {
                remove_quietly(*working);
                return std::string(kReadMp3Failed);
            }
            // Whole, and its data on the disk: a late write error refuses it.
            if (size >= 64 && mp3_is_whole(*working, wav) && !sync_file(*working)) {
                fs::rename(*working, mp3, ec);
                if (!ec) return {};
                remove_quietly(*working);
                return std::string(library_texts::kSaveFailedPrefix) + ec.message();
            }
            last_error = kMp3TooShort;
        } else {
            last_error = ffmpeg_error_text(run->err, fill(kEncoderFailed, {encoder.name}));
        }
        remove_quietly(*working);
    }
    return fill(kConvertFailed, {last_error});
}

JobReport finish_recording(FinishingJob& job) {
    auto finished = job.recorder->finish(std::move(job.finished));
    if (!finished) return error_report(job, contract::event::recording_stop_error, finished.error());
    const fs::path wav = finished->output_path;
    if (!is_regular(wav))
        return error_report(job, contract::event::recording_stop_error, Error(library_texts::kRecordingFileMissing));
    if (job.convert) {
        fs::path mp3 = wav;
        mp3.replace_extension("mp3");
        auto converted = convert_wav_to_mp3(wav, mp3, job.bitrate, job.locate_ffmpeg);
        if (!converted) return error_report(job, contract::event::mp3_convert_error, Error(converted.error()));
        // The WAV goes only once the MP3's folder entry is on the disk too.
        if (!sync_folder(mp3.parent_path())) {
            remove_quietly(wav);
            sync_folder(wav.parent_path());
        }
    }
    // Looked up once the mark is gone, so that the record shows the recording as done.
    return [app = job.app, dir = job.recordings_dir, id = job.id, convert = job.convert] {
        auto found = find_recording(dir, id);
        if (found && found.value()) {
            emit_event(app, convert ? contract::event::mp3_convert_done : contract::event::recording_saved,
                       found.value()->serialize());
        } else {
            log_background_failure("finishing recording-stop-error", Error(kSavedButNotFound));
            emit_error(app, contract::event::recording_stop_error, id, kSavedButNotFound);
        }
    };
}

void report_finishing_crash(const AppHandle& app, const std::string& id, const std::optional<std::string>& text) {
    emit_error(app, contract::event::recording_stop_error, id, text.value_or(texts::recording_thread_crashed));
}

}  // namespace rec
