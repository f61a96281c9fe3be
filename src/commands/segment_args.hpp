#pragma once
// The two segment-list argument kinds of the editing commands: each element an object with the
// record's keys or an array of its values in field order.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "library/segments.hpp"

namespace rec {

// Elements {index, startSecs, endSecs, durationSecs} or [index, startSecs, endSecs, durationSecs].
Answer<std::vector<AudioSegment>> parse_audio_segments(const json& value);
// Elements {startSecs, endSecs} or [startSecs, endSecs].
Answer<std::vector<SplitSegmentInput>> parse_split_segments(const json& value);

}  // namespace rec
