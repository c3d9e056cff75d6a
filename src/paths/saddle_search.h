#pragma once
// The transition-state search ("SADDLE"): the deck holds a reactant and a
// product geometry; the lower of the two is optimised at a shrinking
// distance from the other until they nearly meet, and the two last points
// are combined into the estimate of the transition state.

#include "paths/point_report.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// Reads the second geometry from io.deck (after the first geometry and its
// symmetry data), checks that it describes the same molecule (reference
// atoms, elements and counts; a difference stops the job with exit status
// 1), walks the two geometries together with FLEPO under the distance
// constraint setup.barLength (the step a fraction "BAR=" of the distance,
// 0.15 by default), and reports the last point and the estimate through
// `report`.  The job's geometry ends as the estimate.
void runSaddleSearch(JobSetup& setup, CalculationState& state, JobIo& io, const PointReport& report);

}  // namespace quorb
