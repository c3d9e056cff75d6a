/*
 * Makes one COMPFG evaluation of the heat and gradient in place of an optimisation, at the point
 * taken from the variables or, on a restart, at the one read back. Both paths meet at the
 * finiteness check, and the exit reason is set only once that has passed.
 */
#include "optimize/single_point.h"

#include <algorithm>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "energy/heat_of_formation.h"
#include "optimize/flepo.h"
#include "optimize/optimizer_start.h"

namespace quorb {

namespace {

constexpr int singlePointExit = 1;  // state.exitReason of a single point

}  // namespace

void runSinglePoint(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& xparam,
                    double& heat) {
    OptimizerState& st = state.optimizer;
    const std::size_t n = state.variables.count;
    fillFromVariables(state.variables, xparam);
    startCpuBudget(setup.settings, st, io);
    // Comes before both branches: the copy into probeGradient below needs n places in each vector.
    sizeWorkVectors(st, state.gradientVector, n);
    if (setup.settings.restart) {
        // The earlier runs' CPU time counts as this job's.
        const double earlierSeconds = restoreStartPoint(setup, state, io, xparam, heat);
        heat = COMPFG(setup, state, io, xparam, true, true);
        io.clock.jobStartTime -= earlierSeconds;
    } else {
        heat = COMPFG(setup, state, io, xparam, true, true);
        std::copy_n(state.gradientVector.begin(), n, st.probeGradient.begin());
        if (n > 0) state.GNORM = norm(state.gradientVector, n);
    }
    stopUnlessFinite(setup, state, io, heat, "");
    state.exitReason = singlePointExit;
}

}  // namespace quorb
