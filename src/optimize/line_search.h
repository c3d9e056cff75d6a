#pragma once
// LINMIN: energy-only line search by three-point bracketing and successive
// parabolic interpolation.

#include <vector>

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;
struct OptimizerState;

// Derives LINMIN's settings (setup.lineSearch) from the keywords and the
// occupancy, before the calculation; the line searches have not started yet.
void setUpLineSearch(JobSetup& setup, OptimizerState& optimizer);

// Searches along p from x (energy `energy`, kcal/mol) for a step length
// that lowers the heat of formation.  On return x, energy and alpha are
// those of the best point seen; lowerFound says whether it lies below the
// start, searchConverged whether a convergence test (not the limit of 15
// points) ended the search.  A lower point found only at negative alpha is
// returned with alpha and p negated.  The first search of a calculation
// starts with alpha 1.0 and searchCosine 99.99.
void LINMIN(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x, double& alpha,
            std::vector<double>& p, double& energy, bool& lowerFound, bool& searchConverged);

}  // namespace quorb
