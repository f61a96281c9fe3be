/*
 * Gets a loopback client by trying several process ids of one application until one activates. The
 * candidate list comes from climbing the process tree; each id is then activated, waited for and
 * its result turned into a client or an error. The stop flag ends both the current wait and the
 * search.
 */
#include "recorder/loopback_activation.hpp"

#include <algorithm>
#include <cstdio>

#include "common/text.hpp"
#include "recorder/audio_sources.hpp"
#include "recorder/texts.hpp"

namespace rec {
namespace {

// The cast to unsigned keeps the bit pattern of a negative code: -1 gives FFFFFFFF.
std::string hex8(std::int32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    return buf;
}

// Waits for one activation, at most `timeout`, looking at the stop flag between short waits.
void wait_bounded(audio::LoopbackActivation& activation, const std::atomic<bool>& stop_flag,
                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!stop_flag.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        // With 5 ms left the wait is 5 ms, not the full poll interval, so the deadline is kept.
        if (activation.wait_completed(std::min(left, activation_poll))) return;
    }
}

Result<std::unique_ptr<audio::AudioClient>> activate_candidate(audio::AudioSystem& system,
                                                               std::uint32_t pid,
                                                               const std::atomic<bool>& stop_flag,
                                                               std::chrono::milliseconds timeout) {
    auto activation = system.activate_process_loopback(pid);
    // Two failures meet here: an error from the system, and a success that holds a null operation.
    if (!activation || !activation.value())
        return (activation ? Error("no activation operation") : std::move(activation).error())
            .context(texts::activate_loopback_failed);
    wait_bounded(*activation.value(), stop_flag, timeout);
    // An activation that has not completed cannot report a result.
    auto result = activation.value()->result();
    if (!result) return std::move(result).error().context(texts::read_activation_failed);
    // Negative codes are failures; zero and positive ones go on to the client check.
    if (result->code < 0)
        return Error(fill(texts::loopback_activation_code,
                                 {hex8(result->code), std::to_string(pid), result->code_description}));
    if (!result->client) return Error(texts::no_audio_interface);
    return std::move(result->client);
}

}  // namespace

std::vector<std::uint32_t> loopback_candidates(audio::ProcessInfo& processes, std::uint32_t pid) {
    const std::uint32_t root = find_root_process(processes, pid);
    std::vector<std::uint32_t> list;
    // When the process is its own root, it is listed once.
    if (root != pid) list.push_back(root);
    list.push_back(pid);
    std::uint32_t cur = pid;
    // The step limit also ends the climb if the parent ids form a loop.
    for (int step = 0; step < 8; ++step) {
        const auto parent = processes.parent_process_id(cur);
        if (!parent || *parent == 0 || *parent == cur) break;
        // Moves up before the checks, so an ancestor that is skipped does not end the climb.
        cur = *parent;
        if (std::find(list.begin(), list.end(), *parent) != list.end()) continue;
        const auto root_stem = processes.process_exe_stem(root);
        const auto parent_stem = processes.process_exe_stem(*parent);
        // An executable name that cannot be read counts as no match. With root 100, process 300
        // and a parent 200 of the root's name, the list is 100, 300, 200.
        if (root_stem && parent_stem && *root_stem == *parent_stem) list.push_back(*parent);
    }
    return list;
}

Result<std::unique_ptr<audio::AudioClient>> activate_process_loopback_client(
    const audio::AudioPlatform& platform, std::uint32_t pid, const std::atomic<bool>& stop_flag,
    std::chrono::milliseconds timeout) {
    Result<std::unique_ptr<audio::AudioClient>> last = Error(texts::activate_loopback_failed);
    for (std::uint32_t candidate : loopback_candidates(*platform.processes, pid)) {
        // Each candidate gets the whole timeout again: three candidates at 5 s can take 15 s.
        last = activate_candidate(*platform.audio, candidate, stop_flag, timeout);
        if (last || stop_flag.load()) break;
    }
    return last;
}

}  // namespace rec
