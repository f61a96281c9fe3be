#pragma once
// Process loopback on PipeWire: one capture stream of ours that the session manager leaves
// unlinked, and links from the output ports of every application stream node of the process
// tree into its input ports, by channel position (a mono port feeds both). PipeWire mixes the
// links of one input port in the same graph cycle, so the family arrives sample-aligned. The
// registry is followed: a stream node of the tree that appears later is linked as it appears,
// one that goes takes its links with it; the applications' own links stay as they are.
#include <cstdint>
#include <memory>

#include "audio/audio_layer.hpp"

namespace rec::audio {

// Connects for the capture of process `root` and its descendants; fails at once when the
// daemon cannot be reached.
Result<std::unique_ptr<LoopbackActivation>> start_pipewire_app_loopback(std::uint32_t root,
                                                                        std::shared_ptr<ProcessInfo> processes);

}  // namespace rec::audio
