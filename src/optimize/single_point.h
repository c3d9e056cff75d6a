#pragma once
// The single point ("1SCF"): one evaluation of the heat of formation, with
// the gradient when there are variables ("GRAD").

#include <vector>

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// Evaluates xparam (filled from the variables when shorter) once with its
// gradient; heat receives the heat of formation, state.GNORM the
// gradient norm when there are variables, state.exitReason 1.  With
// "RESTART" the point, the optimiser state and the densities are first
// read back from the restart and density files.  A heat or gradient that
// is not a finite number stops the job, as in FLEPO.
void runSinglePoint(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& xparam,
                    double& heat);

}  // namespace quorb
