/*
 * Finds out which sound server runs and passes audio calls on to the matching implementation.
 * choose_sound_server decides from a probe's answers, and the chosen audio system runs it under a
 * lock at its first use, then keeps the result. While no server is found nothing is kept, so each
 * call probes again. The probe is passed in, so the choice can be made without a real server.
 */
#include "audio/sound_server.hpp"

#include <mutex>

#include "audio/pulse_connection.hpp"

namespace rec::audio {
namespace {

class SystemProbe final : public ServerProbe {
public:
    std::optional<std::string> pulse_server_name() override {
        auto c = PulseConnection::open();
        if (!c) return std::nullopt;
        struct Answer {
            std::optional<std::string> name;
        } answer;
        // Receives a pointer to the local answer, so the request has to be finished before this
        // function returns. If the callback never ran, the name is still unset and counts as no
        // answer.
        auto cb = [](pa_context*, const pa_server_info* info, void* data) {
            auto* a = static_cast<Answer*>(data);
            a->name = info && info->server_name ? info->server_name : "";
        };
        if (!c.value()->finish(pa_context_get_server_info(c.value()->context(), cb, &answer))) return std::nullopt;
        return answer.name;
    }
    // The qualifier selects the free function; without it the member would call itself.
    bool pipewire_answers() override { return audio::pipewire_answers(); }
};

class ChosenAudioSystem final : public AudioSystem {
public:
    ChosenAudioSystem(std::shared_ptr<ProcessInfo> processes, std::shared_ptr<ServerProbe> probe)
        : processes_(std::move(processes)), probe_(std::move(probe)) {}

    Result<std::unique_ptr<DeviceEnumerator>> create_enumerator() override { return chosen().create_enumerator(); }
    Result<std::unique_ptr<LoopbackActivation>> activate_process_loopback(std::uint32_t pid) override {
        return chosen().activate_process_loopback(pid);
    }

private:
    AudioSystem& chosen() {
        // Held during the probe as well, so that simultaneous first calls wait for one choice
        // instead of each making their own.
        std::lock_guard<std::mutex> l(mutex_);
        if (!system_) {
            const SoundServer server = choose_sound_server(*probe_);
            auto system = server == SoundServer::pipewire ? pipewire_audio_system(processes_)
                                                          : pulse_audio_system(processes_);
            // Stored in fallback_ because the local pointer ends here and the caller gets a
            // reference; system_ stays empty, which makes the next call probe again.
            if (server == SoundServer::none) return *(fallback_ = system);
            system_ = std::move(system);
        }
        return *system_;
    }

    std::shared_ptr<ProcessInfo> processes_;
    std::shared_ptr<ServerProbe> probe_;
    std::mutex mutex_;
    std::shared_ptr<AudioSystem> system_, fallback_;
};

}  // namespace

SoundServer choose_sound_server(ServerProbe& probe) {
    // A name settles the choice alone: one containing "PipeWire" selects the native layer, any
    // other PulseAudio. The PipeWire daemon is asked only when no name came.
    if (const auto name = probe.pulse_server_name())
        return name->find("PipeWire") != std::string::npos ? SoundServer::pipewire : SoundServer::pulseaudio;
    return probe.pipewire_answers() ? SoundServer::pipewire : SoundServer::none;
}

std::unique_ptr<ServerProbe> system_server_probe() { return std::make_unique<SystemProbe>(); }

std::shared_ptr<AudioSystem> chosen_audio_system(std::shared_ptr<ProcessInfo> processes,
                                                 std::shared_ptr<ServerProbe> probe) {
    return std::make_shared<ChosenAudioSystem>(std::move(processes), std::move(probe));
}

AudioPlatform system_audio_platform() {
    auto processes = proc_process_info();
    return AudioPlatform{chosen_audio_system(processes, system_server_probe()), processes};
}

}  // namespace rec::audio
