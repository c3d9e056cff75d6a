#pragma once
// LINMIN: energy-only line search by three-point bracketing and successive
// parabolic interpolation.

#include <vector>

namespace quorb {

struct Job;

// Searches along p from x (energy `energy`, kcal/mol) for a step length
// that lowers the heat of formation.  On return x, energy and alpha are
// those of the best point seen; lowerFound says whether it lies below the
// start, searchConverged whether a convergence test (not the limit of 15
// points) ended the search.  A lower point found only at negative alpha is
// returned with alpha and p negated.  On the first call of a calculation
// alpha is reset to 1.0 and searchCosine to 99.99.
void LINMIN(Job& job, std::vector<double>& x, double& alpha, std::vector<double>& p, double& energy,
            bool& lowerFound, bool& searchConverged);

// Whether LINMIN has run in this calculation (its first-call reset is done).
bool lineSearchStarted(const Job& job);
// A calculation resumed from a restart file continues the line searches of
// the interrupted run: the settings are derived without the first-call reset.
void resumeLineSearch(Job& job);

}  // namespace quorb
