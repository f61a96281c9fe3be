#include <thread>

#include "recorder/recorder.hpp"

namespace rec {

CaptureBodies system_capture_bodies(audio::AudioPlatform platform) {
    auto shared = std::make_shared<const audio::AudioPlatform>(std::move(platform));
    CaptureBodies b;
    b.recording = [shared](RecordingRequest r) { return recording_thread(*shared, std::move(r)); };
    b.monitor = [shared](MonitorRequest r) { return level_monitor_thread(*shared, std::move(r)); };
    // A fixed wait; the recorder then looks once whether the thread has ended.
    b.start_wait = [](std::chrono::milliseconds wait, const std::function<bool()>&) {
        std::this_thread::sleep_for(wait);
    };
    return b;
}

std::shared_ptr<Recorder> Recorder::create() {
    return create(system_capture_bodies(audio::system_audio_platform()));
}

}  // namespace rec
