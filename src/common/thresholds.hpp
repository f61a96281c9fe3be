#pragma once
// Decimal thresholds over binary arithmetic: 3.0 - 2.6 is 0.3999999999999999, yet a 0.4 s
// segment. Every "at least t" and "more than t" of the editing rules goes through these.
namespace rec {

inline constexpr double kThresholdSlack = 1e-9;

inline bool at_least(double x, double t) { return x >= t - kThresholdSlack; }
inline bool more_than(double x, double t) { return x > t + kThresholdSlack; }
// The negations, spelled as the rules read.
inline bool less_than(double x, double t) { return !at_least(x, t); }
inline bool at_most(double x, double t) { return !more_than(x, t); }

}  // namespace rec
