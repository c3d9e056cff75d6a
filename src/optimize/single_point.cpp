#include "optimize/single_point.h"

#include <algorithm>

#include "common/job.h"
#include "energy/heat_of_formation.h"
#include "optimize/optimizer_start.h"

namespace quorb {

namespace {

constexpr int singlePointExit = 1;  // job.state.exitReason of a single point

}  // namespace

void runSinglePoint(Job& job, std::vector<double>& xparam, double& heat) {
    OptimizerState& st = job.state.optimizer;
    const std::size_t n = job.state.variables.count;
    fillFromVariables(job.state.variables, xparam);
    startCpuBudget(st, job.io);
    sizeWorkVectors(st, job.state.gradientVector, n);
    if (st.settings.restart) {
        // The earlier runs' CPU time counts as this job's.
        const double earlierSeconds = restoreStartPoint(job, xparam, heat);
        heat = COMPFG(job, xparam, true, true);
        job.io.clock.jobStartTime -= earlierSeconds;
    } else {
        heat = COMPFG(job, xparam, true, true);
        std::copy_n(job.state.gradientVector.begin(), n, st.probeGradient.begin());
        if (n > 0) job.state.GNORM = norm(job.state.gradientVector, n);
    }
    job.state.exitReason = singlePointExit;
}

}  // namespace quorb
