#pragma once
// The hand-over at the start of a recording. A sink renders ahead by its latency when no
// client asks for low latency, and what it rendered before a record stream connected never
// reaches that stream. So a level monitor's streams are not closed with the monitor: they
// stay connected (and are drained) until a stream on the same source delivers, at most
// `hand_over_linger`. The recording that follows a monitor thus connects while the sink still
// runs at low latency, and loses nothing of its start.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/pulse_connection.hpp"
#include "audio/pulse_stream.hpp"

namespace rec::audio {

inline constexpr std::chrono::milliseconds hand_over_linger{3000};

// Keeps the streams (all on `connection`, which nobody else uses any more) open.
void hand_over_streams(std::shared_ptr<PulseConnection> connection,
                       std::vector<std::unique_ptr<PulseRecordStream>> streams);

// A stream on the server's source `source_index` delivers: the streams kept for that source
// are closed.
void stream_flowing(std::uint32_t source_index);

// How many handed-over streams are still open (for tests).
std::size_t streams_kept_open();

}  // namespace rec::audio
