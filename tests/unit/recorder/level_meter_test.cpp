/*
 * Checks the peak and hold values of the level meter by feeding it counted updates. Time exists
 * for the meter only as the number of updates, and what it shows depends on all updates since its
 * start or last reset, so the tests use fresh meters and exact counts.
 */
#include "recorder/level_meter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rec {
namespace {

// Number of updates with input 0 until the peak reaches 0.
int updates_until_peak_zero(float start) {
    LevelState m;
    m.update(start, start);
    for (int i = 1; i < 1000; ++i) {
        m.update(0, 0);
        if (m.read().peak_l == 0.0f) return i;
    }
    // Tells a peak that never reached 0 within 999 updates from a real count.
    return -1;
}

TEST(LevelMeter, PeakFallsByTheFactorUntilTheFloor) {
    // 32-bit float arithmetic fixes these counts.
    EXPECT_EQ(updates_until_peak_zero(0.5f), 42);
    // 0.86 to the 45th power is about 0.00113 and still shows; the 46th, about 0.00097, is under
    // the floor and becomes 0.
    EXPECT_EQ(updates_until_peak_zero(1.0f), 46);
    LevelState m;
    m.update(0.5f, 0.5f);
    m.update(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(m.read().peak_l, 0.5f * 0.86f);
}

TEST(LevelMeter, HoldStaysSeventyUpdatesThenFalls) {
    LevelState m;
    m.update(0.8f, 0.8f);
    for (int i = 0; i < 70; ++i) {
        m.update(0, 0);
        ASSERT_EQ(m.read().hold_l, 0.8f) << "update " << i + 1;
    }
    m.update(0, 0);
    EXPECT_EQ(m.read().hold_l, 0.8f * 0.94f);
    // From 1.0 the hold reaches 0 after 70 flat and 112 falling updates.
    LevelState n;
    n.update(1.0f, 1.0f);
    int updates = 0;
    while (n.read().hold_l > 0.0f && updates < 1000) {
        n.update(0, 0);
        ++updates;
    }
    // 0.94 to the 112th power is about 0.00098, the first value under the floor.
    EXPECT_EQ(updates, 182);
}

TEST(LevelMeter, EqualInputRestartsTheHoldCount) {
    LevelState m;
    m.update(0.5f, 0.5f);
    for (int i = 0; i < 60; ++i) m.update(0, 0);
    // Without a restart the hold would begin to fall after 10 more updates, not 70.
    m.update(0.5f, 0.5f);  // equal: a rise
    for (int i = 0; i < 70; ++i) m.update(0, 0);
    EXPECT_EQ(m.read().hold_l, 0.5f);
    m.update(0, 0);
    EXPECT_LT(m.read().hold_l, 0.5f);
}

TEST(LevelMeter, TinyRiseIsNotFlooredButFallsToZero) {
    LevelState m;
    m.update(0.0005f, 0.0005f);
    // The floor applies to the peak at once, but to the hold only when it falls.
    EXPECT_EQ(m.read().peak_l, 0.0f);
    EXPECT_EQ(m.read().hold_l, 0.0005f);
    for (int i = 0; i < 70; ++i) m.update(0, 0);
    EXPECT_EQ(m.read().hold_l, 0.0005f);
    m.update(0, 0);
    EXPECT_EQ(m.read().hold_l, 0.0f);
}

TEST(LevelMeter, ClampsAndIgnoresNaN) {
    LevelState m;
    m.update(1.5f, -0.2f);
    EXPECT_EQ(m.read(), (LevelReading{1.0f, 0.0f, 1.0f, 0.0f}));

    LevelState n;
    n.update(0.5f, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    n.update(nan, nan);
    EXPECT_FLOAT_EQ(n.read().peak_l, 0.43f);
    EXPECT_EQ(n.read().hold_l, 0.5f);  // counting down, not rising
    // One NaN update has already counted, so 69 more complete the 70.
    for (int i = 0; i < 69; ++i) n.update(nan, nan);
    EXPECT_EQ(n.read().hold_l, 0.5f);
    n.update(nan, nan);
    EXPECT_FLOAT_EQ(n.read().hold_l, 0.5f * 0.94f);
}

TEST(LevelMeter, ChannelsAreIndependent) {
    LevelState m;
    m.update(0.0f, 0.6f);
    // The right side uses up 50 of its 70 updates here and the other 20 in the next loop.
    for (int i = 0; i < 50; ++i) m.update(0.9f, 0.0f);  // left keeps rising, right counts down
    for (int i = 0; i < 20; ++i) m.update(0.0f, 0.0f);
    EXPECT_EQ(m.read().hold_r, 0.6f);
    m.update(0, 0);
    EXPECT_LT(m.read().hold_r, 0.6f);
    EXPECT_EQ(m.read().hold_l, 0.9f);
}

TEST(LevelMeter, ResetZeroesTheCountsToo) {
    LevelState m;
    m.update(0.9f, 0.9f);
    m.reset();
    EXPECT_EQ(m.read(), LevelReading{});
    // 0.3 is a rise only because the reset took the hold from 0.9 to 0; it then gets its full 70
    // updates.
    m.update(0.3f, 0.3f);
    for (int i = 0; i < 70; ++i) m.update(0, 0);
    EXPECT_EQ(m.read().hold_l, 0.3f);
    m.update(0, 0);
    EXPECT_LT(m.read().hold_l, 0.3f);
}

}  // namespace
}  // namespace rec
