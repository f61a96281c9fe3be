#pragma once
// The live level meter: per channel a fast-falling peak and a slow peak-hold value.
#include <cstdint>
#include <memory>
#include <mutex>

namespace rec {

struct LevelReading {
    float peak_l = 0, peak_r = 0, hold_l = 0, hold_r = 0;
    bool operator==(const LevelReading&) const = default;
};

// Shared between the Recorder and its capture threads.
class LevelState {
public:
    // Feeds one packet's peak magnitudes (0 and 0 for nothing captured).
    void update(float left, float right);
    // Zeroes the values and the hold counts in one lock hold.
    void reset();
    // The four visible values, taken in one lock hold.
    LevelReading read() const;

    static constexpr float peak_fall = 0.86f;
    static constexpr float hold_fall = 0.94f;
    static constexpr float floor = 0.001f;
    static constexpr std::uint16_t hold_time = 70;

private:
    mutable std::mutex mutex_;
    float peak_l_ = 0, peak_r_ = 0, hold_l_ = 0, hold_r_ = 0;
    std::uint16_t hold_count_l_ = 0, hold_count_r_ = 0;
};

using SharedLevels = std::shared_ptr<LevelState>;

}  // namespace rec
