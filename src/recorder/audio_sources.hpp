#pragma once
// The sources a user can record or monitor: input endpoints, output endpoints, applications.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/audio_layer.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace rec {

struct AudioDevice {
    std::string id;
    std::string name;
    std::string kind;  // "input", "output" or "app"
    bool is_default = false;

    ojson serialize() const;  // keys id, name, kind, isDefault in that order
    bool operator==(const AudioDevice&) const = default;
};

inline void to_json(ojson& j, const AudioDevice& d) { j = d.serialize(); }

struct AppSourceEntry {
    std::string name;
    std::uint32_t pid = 0;
    bool active = false;
};

struct AppSessionEntry {
    std::string name;
    bool active = false;
};
using AppMap = std::unordered_map<std::uint32_t, AppSessionEntry>;

// The blocking job of the command `list_audio_devices`, on the system's sound server.
Result<std::vector<AudioDevice>> list_audio_devices_job();
Result<std::vector<AudioDevice>> list_audio_devices_job(const audio::AudioPlatform& platform);
Result<std::vector<AudioDevice>> enumerate_audio_devices(const audio::AudioPlatform& platform);
Result<void> append_endpoint_devices(audio::DeviceEnumerator& enumerator, audio::Flow flow,
                                     const std::string& kind, std::vector<AudioDevice>& list);

// The top-most ancestor of pid that runs the same executable (at most 24 steps up).
std::uint32_t find_root_process(audio::ProcessInfo& processes, std::uint32_t pid);
std::vector<AppSourceEntry> collect_app_devices(const AppMap& apps);

}  // namespace rec
