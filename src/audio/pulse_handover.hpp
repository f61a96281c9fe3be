#pragma once
// The hand-over at the start of a recording. A sink renders ahead by its latency when no
// client asks for low latency, and what it rendered before a record stream connected never
// reaches that stream. So a level monitor's streams are not closed with the monitor: they
// stay connected, keeping what they receive, for at most `hand_over_linger`. A recording of
// the same source that begins meanwhile takes such a stream over, with what it received since
// the recording began: the take starts at its start however long its own set-up took, and
// the sink never leaves low latency. A kept stream is closed when its time is up or when
// another stream on its source delivers.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulse_connection.hpp"
#include "audio/pulse_stream.hpp"

namespace rec::audio {

inline constexpr std::chrono::milliseconds hand_over_linger{3000};

// What a kept stream received: bytes, or a hole of `hole_bytes`.
struct KeptPacket {
    std::chrono::steady_clock::time_point arrived;
    std::vector<std::uint8_t> bytes;
    std::size_t hole_bytes = 0;
};

struct TakenOverStream {
    std::shared_ptr<PulseConnection> connection;
    std::unique_ptr<PulseRecordStream> stream;
    std::deque<KeptPacket> received;  // since the time asked for, oldest first
};

// Keeps the streams (all on `connection`, which nobody else uses any more) open.
void hand_over_streams(std::shared_ptr<PulseConnection> connection,
                       std::vector<std::unique_ptr<PulseRecordStream>> streams);

// Takes over a kept stream recording `source` (any source when empty) with `spec`, following
// sink-input `monitored` (PA_INVALID_INDEX: a whole source), with what it received since `since`.
std::optional<TakenOverStream> take_over_stream(const std::string& source, std::uint32_t monitored,
                                                const pa_sample_spec& spec,
                                                std::chrono::steady_clock::time_point since);

// A stream on the server's source `source_index` delivers: the streams kept for that source
// are closed.
void stream_flowing(std::uint32_t source_index);

// How many handed-over streams are still open (for tests).
std::size_t streams_kept_open();

}  // namespace rec::audio
