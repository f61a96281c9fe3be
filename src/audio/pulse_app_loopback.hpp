#pragma once
// Process loopback on PulseAudio: the sound of a process tree is the mix of one monitor
// stream per sink-input that a process of the tree plays.
#include <cstdint>
#include <memory>

#include "audio/audio_layer.hpp"

namespace rec::audio {

// Starts connecting for the capture of process `root` and its descendants; fails at once
// when the server cannot be reached.
Result<std::unique_ptr<LoopbackActivation>> start_app_loopback(std::uint32_t root,
                                                               std::shared_ptr<ProcessInfo> processes);

}  // namespace rec::audio
