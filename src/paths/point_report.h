#pragma once
// How the reaction drivers have the final report of a point written: the
// report lives above them, so the job driver hands them a callback.

#include <functional>

namespace quorb {

// Writes the full final report of the point the calculation state holds,
// whose heat of formation (kcal/mol) is `heat`, timed from `startTime`.
using PointReport = std::function<void(double heat, double startTime)>;

}  // namespace quorb
