#pragma once
// FLEPO: the default geometry optimiser, a quasi-Newton minimiser of the
// heat of formation over the optimisation variables (BFGS, or DFP with
// "DFP"), with line searches, convergence tests, CPU-time checks and
// restart dumps.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;
struct OptimizerState;

// Derives FLEPO's convergence settings (setup.optimizer) from the keywords
// and the number of variables, before the calculation, and starts the
// working gradient criterion from them; the next FLEPO call is the first of
// the calculation (it starts the CPU budget and reads a restart file).
// A "GNORM=" below 1.0e-4 without "LET" or "GEO-OK" is raised, with a message.
void setUpOptimizer(JobSetup& setup, OptimizerState& optimizer, std::ostream& report, std::size_t variableCount);

// Minimises the heat of formation over the first state.variables.count
// values of xparam (filled from the variables when shorter).  Leaves the
// best point in xparam, its heat in heat, its gradient in
// state.gradientVector and the reason for stopping in state.exitReason
// (1 "1SCF", handed to runSinglePoint, 2 gradient initially small, 3
// Herbert's test, 4 two failed line searches, 6 Peters' test or a
// stationary heat, 8 no progress in the gradient).  On time-out or a stop request it dumps the restart and
// density files and ends the job (ExitStatus::stoppedEarly); a geometry whose
// small changes move bound atoms far stops the job with an error.
void FLEPO(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& xparam, double& heat);

// Stops the job when `heat` or state.GNORM is not a finite number: the
// message, the records of `consequence` and the geometry go to the report.
void stopUnlessFinite(const JobSetup& setup, CalculationState& state, JobIo& io, double heat,
                      const std::string& consequence);

// Adds to the inverse Hessian H the BFGS correction (the DFP correction
// with dfp) for the step s and the gradient change y, so that afterwards
// H y = s.  hessianTimesY receives H y of the old H.  H is left unchanged
// when s.y (or, for DFP, y.H.y) is zero.
void updateInverseHessian(PackedMatrix& H, const std::vector<double>& s, const std::vector<double>& y,
                          std::vector<double>& hessianTimesY, bool dfp);

}  // namespace quorb
