#pragma once
// The silence intervals of ffmpeg's silencedetect report.
#include <string_view>
#include <vector>

namespace rec {

struct Silence {
    double start = 0;
    double end = 0;  // > start
    bool operator==(const Silence&) const = default;
};

// Reads the "silence_start:" and "silence_end:" lines of the report. A start without an end
// runs to total when total lies beyond it. Sorted by start (stable).
std::vector<Silence> parse_silences(std::string_view report, double total);

}  // namespace rec
