// Raw similarity -> calibrated score (-10 * log10 of the false match rate), from a table measured
// on impostor comparisons (engine/CALIBRATION.md says on which data and how).
//
// Contract: monotone non-decreasing, 0 for a raw similarity of 0 or below, linear between the
// table's points, and past the last point continued along the last segment's slope up to 100.
#pragma once

namespace wyn::engine {

double ScoreFromRaw(double raw) noexcept;

}  // namespace wyn::engine
