#pragma once
// Which implementation of the audio layer serves: native PipeWire when the sound server is
// PipeWire (the PulseAudio-protocol server names itself as running on PipeWire, or no
// PulseAudio server answers and a PipeWire daemon does), the PulseAudio layer otherwise.
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_layer.hpp"

namespace rec::audio {

enum class SoundServer { pulseaudio, pipewire, none };

// What the choice asks of the machine.
class ServerProbe {
public:
    virtual ~ServerProbe() = default;
    // The server name a PulseAudio-protocol server gives; none when no such server answers.
    virtual std::optional<std::string> pulse_server_name() = 0;
    virtual bool pipewire_answers() = 0;
};

SoundServer choose_sound_server(ServerProbe& probe);

// The probe of the real machine.
std::unique_ptr<ServerProbe> system_server_probe();

// The two implementations.
std::shared_ptr<AudioSystem> pulse_audio_system(std::shared_ptr<ProcessInfo> processes);
std::shared_ptr<AudioSystem> pipewire_audio_system(std::shared_ptr<ProcessInfo> processes);

// The audio system that asks `probe` at its first use and keeps the server it found; without
// a server it serves as the PulseAudio layer (whose steps then fail with their texts) and asks
// again next time.
std::shared_ptr<AudioSystem> chosen_audio_system(std::shared_ptr<ProcessInfo> processes,
                                                 std::shared_ptr<ServerProbe> probe);

// Whether a PipeWire daemon answers (pipewire_system.cpp).
bool pipewire_answers();

}  // namespace rec::audio
