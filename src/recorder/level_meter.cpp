/*
 * Turns packet peak magnitudes into meter values that jump up at once and fall by a fixed factor
 * per update, so the speed of the fall depends on how often packets arrive. One mutex covers each
 * whole update and each read, so a reading never mixes two updates.
 */
#include "recorder/level_meter.hpp"

namespace rec {
namespace {

// NaN stays NaN: both comparisons are false for it.
float clamp_unit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

void follow_peak(float input, float& peak) {
    if (input >= peak)
        peak = input;
    else
        peak = peak * LevelState::peak_fall;
    // Multiplying alone would only creep towards zero, so small values are cut to exact silence.
    if (peak < LevelState::floor) peak = 0.0f;
}

void follow_hold(float input, float& hold, std::uint16_t& count) {
    if (input >= hold) {
        hold = input;
        // An equal input restarts the count too, so a steady tone keeps its hold.
        count = LevelState::hold_time;
    } else if (count > 0) {
        --count;
    } else {
        hold = hold * LevelState::hold_fall;
        if (hold < LevelState::floor) hold = 0.0f;
    }
}

}  // namespace

void LevelState::update(float left, float right) {
    left = clamp_unit(left);
    right = clamp_unit(right);
    std::lock_guard<std::mutex> l(mutex_);
    follow_peak(left, peak_l_);
    follow_peak(right, peak_r_);
    follow_hold(left, hold_l_, hold_count_l_);
    follow_hold(right, hold_r_, hold_count_r_);
}

void LevelState::reset() {
    std::lock_guard<std::mutex> l(mutex_);
    peak_l_ = peak_r_ = hold_l_ = hold_r_ = 0.0f;
    hold_count_l_ = hold_count_r_ = 0;
}

LevelReading LevelState::read() const {
    std::lock_guard<std::mutex> l(mutex_);
    return {peak_l_, peak_r_, hold_l_, hold_r_};
}

}  // namespace rec
