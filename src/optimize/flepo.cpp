#include "optimize/flepo.h"

#include "common/job.h"
#include "common/job_stop.h"
#include "energy/heat_of_formation.h"

namespace quorb {

void FLEPO(Job& job, std::vector<double>& xparam, double& heat) {
    if (job.variables.count > 0)
        throw JobStop(ExitStatus::notAvailable,
                      "geometry optimisation is not available in this build yet; use 1SCF");

    // Entry evaluation (with the gradient, which for no variables is empty).
    heat = COMPFG(job, xparam, true, true);
    if (job.keywords.contains("1SCF")) {
        job.exitReason = 1;
        return;
    }
    // Nothing to optimise: the start point is final.
    job.exitReason = 2;
    job.lastScf = 1;
    heat = COMPFG(job, xparam, true, job.keywords.contains("RESTART"));
}

}  // namespace quorb
