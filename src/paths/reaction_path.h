#pragma once
// The reaction path (PATH): the coordinate marked -1 takes the listed
// values in turn, and every other variable is optimised with FLEPO at each
// value, starting from a quadratic extrapolation of the last three points.

#include <array>
#include <vector>

#include "paths/point_report.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// Why the path driver returned.
enum class PathEnd { listEnded, hundredPoints };

// Runs the path of setup.path: a full report per point (through `report`),
// the progress kept in state.optimizer.path so that FLEPO's restart dumps
// carry it.  With "RESTART" the path resumes at the point that was being
// computed.  A path with no point after the input value stops the job.
PathEnd runReactionPath(const JobSetup& setup, CalculationState& state, JobIo& io, const PointReport& report);

// Quadratic extrapolation of one variable through its values a at the
// reaction-coordinate values X (oldest first) to the value x; linear when
// the three X do not determine a parabola.
double extrapolatePathValue(const std::array<double, 3>& X, const std::array<double, 3>& a, double x);

}  // namespace quorb
