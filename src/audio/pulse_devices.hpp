#pragma once
// Reading sinks, sources and sink-inputs from the server, blocking on one connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulse_connection.hpp"

namespace rec::audio {

struct PulseDevice {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool is_sink = false;
    bool is_monitor = false;     // a source that is the monitor of a sink
    std::string monitor_source;  // a sink's monitor
};

struct PulseSinkInput {
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::optional<std::uint32_t> pid;  // application.process.id
    std::optional<std::string> app_name;
    std::string media_role;
    bool corked = false;
};

Result<std::vector<PulseDevice>> list_sinks(PulseConnection& c);
Result<std::vector<PulseDevice>> list_sources(PulseConnection& c);
Result<std::vector<PulseSinkInput>> list_sink_inputs(PulseConnection& c);
Result<PulseDevice> find_device(PulseConnection& c, const std::string& name, bool sink);
// The server's default sink or source name.
Result<std::string> default_device_name(PulseConnection& c, bool sink);

PulseSinkInput sink_input_from(const pa_sink_input_info& info);

}  // namespace rec::audio
