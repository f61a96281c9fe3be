#pragma once
// The capture threads: the recording thread writes a WAV file, the level-monitor thread
// only feeds the level meter. Both run until their stop flag is set or an error ends them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_layer.hpp"
#include "common/error.hpp"
#include "recorder/level_meter.hpp"
#include "recorder/wav_writer.hpp"

namespace rec {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The cells a recording thread shares with the Recorder. The rate cell starts at 48000 and
// is written once, before the stream is initialised.
struct RecordingCells {
    SharedFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
    SharedFlag pause_flag = std::make_shared<std::atomic<bool>>(false);
    SharedCounter frames = std::make_shared<std::atomic<std::uint64_t>>(0);
    SharedCounter rate = std::make_shared<std::atomic<std::uint64_t>>(48000);
    // When the stop was asked for (steady clock, ns since its epoch), set before the stop flag;
    // 0: not asked. The take holds the sound up to then, however late the thread sees the flag.
    SharedCounter stop_requested_ns = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// What a recording thread is started with.
struct RecordingRequest {
    std::string device_id;
    std::string device_kind;  // "output", "input" or "app"
    std::filesystem::path output_path;
    RecordingCells cells;
    SharedLevels levels;
    // When the recording was asked for: the take holds the source's sound from then on when it
    // can (a level monitor's stream handed over to it). None: when the thread began.
    std::optional<std::chrono::steady_clock::time_point> requested_at = std::nullopt;
};

// What a level-monitor thread is started with.
struct MonitorRequest {
    std::string device_id;
    std::string device_kind;
    SharedFlag stop_flag;
    SharedLevels levels;
};

Result<void> recording_thread(const audio::AudioPlatform& platform, RecordingRequest request);

Result<void> level_monitor_thread(const audio::AudioPlatform& platform, MonitorRequest request);

// The capture loop of the recording thread; it owns the writer and completes it.
Result<void> capture_to_wav(audio::AudioClient& client, audio::CaptureClient& capture,
                            WavWriter writer, const audio::StreamFormat& format, bool is_float,
                            const std::atomic<bool>& stop_flag,
                            const std::atomic<bool>& pause_flag, std::atomic<std::uint64_t>& frames,
                            LevelState& levels, const std::atomic<std::uint64_t>* stop_requested_ns = nullptr);

// The process id of an "app:" source id: an optional "+", then decimal digits only, 1 to
// 4294967295. None for anything else.
std::optional<std::uint32_t> parse_app_process_id(std::string_view device_id);

// Whether a format carries 32-bit floats (tag 3, or extensible with the float sub-format).
bool is_float_format(const audio::StreamFormat& format);

// The fixed format of an application source: PCM, 2 channels, 44100 Hz, 16 bits.
audio::StreamFormat app_capture_format();

// Frames between two rewrites of the WAV sizes during capture.
inline constexpr std::uint64_t flush_every_frames = 96000;

}  // namespace rec
