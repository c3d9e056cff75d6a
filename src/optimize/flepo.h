#pragma once
// The default geometry optimiser.  This build evaluates single points
// only: the quasi-Newton cycles over the variables are still to come.

#include <vector>

namespace quorb {

struct Job;

// Minimises the heat of formation over the xparam values of job.variables
// (their count is job.variables.count).  With no variables: one energy
// evaluation, exitReason 1 ("1SCF") or, without "1SCF", a second
// evaluation and exitReason 2.  Leaves the energy in heat.  With variables
// the job stops with ExitStatus::notAvailable.
void FLEPO(Job& job, std::vector<double>& xparam, double& heat);

}  // namespace quorb
