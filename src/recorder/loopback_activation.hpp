#pragma once
// Obtaining a capture client for the sound of one application's process tree.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_layer.hpp"
#include "common/error.hpp"

namespace rec {

// The process ids tried in order: the root, the process itself, and those of its first 8
// ancestors whose executable stem is exactly the root's.
std::vector<std::uint32_t> loopback_candidates(audio::ProcessInfo& processes, std::uint32_t pid);

// How long one activation may take before it counts as failed, and how often the stop flag is
// looked at meanwhile.
inline constexpr std::chrono::milliseconds activation_timeout{5000};
inline constexpr std::chrono::milliseconds activation_poll{20};

// Tries the candidates in order; the first success wins, else the last candidate's error.
// The waits end early when `stop_flag` is set.
Result<std::unique_ptr<audio::AudioClient>> activate_process_loopback_client(
    const audio::AudioPlatform& platform, std::uint32_t pid, const std::atomic<bool>& stop_flag,
    std::chrono::milliseconds timeout = activation_timeout);

}  // namespace rec
