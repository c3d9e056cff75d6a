/*
 * Sets up the state an optimisation starts from, either fresh or from a restart file. The helpers
 * share OptimizerState: one sets its clock fields, one sizes its vectors and one refills it from
 * disk. The CPU seconds may carry a large marker added by a stop request, which counts in the
 * budget but is stripped from the time reported for earlier runs.
 */
#include "optimize/optimizer_start.h"

#include <cmath>
#include <string_view>

#include "common/calculation_state.h"
#include "common/dot_product.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "optimize/restart_file.h"

namespace quorb {

namespace {

constexpr double stopRequestSeconds = 1.0e6;  // what a stop request adds to cpuSeconds

constexpr std::string_view totalTimeLayout = "(/,/,10X,'TOTAL TIME USED SO FAR:',F13.2,' SECONDS')";

}  // namespace

double norm(const std::vector<double>& v, std::size_t n) {
    return std::sqrt(dotProduct(v.data(), v.data(), static_cast<int>(n)));
}

void fillFromVariables(const OptimizationVariables& variables, std::vector<double>& xparam) {
    // Starts at the current size, so values the caller supplied are kept: with 2 of 5 present,
    // only entries 2, 3 and 4 are appended.
    for (std::size_t i = xparam.size(); i < variables.count; ++i) xparam.push_back(variables.entries[i].value);
}

void startCpuBudget(const JobSettings& settings, OptimizerState& st, JobIo& io) {
    checkStopRequest(io);
    const double now = cpuSeconds(io.clock);
    st.timeLeft = settings.timeLimitSeconds - (now - io.clock.jobStartTime);
    st.timeStamp = now;
    st.budgetAtLastDump = settings.timeLimitSeconds;
}

void sizeWorkVectors(OptimizerState& st, std::vector<double>& gradient, std::size_t n) {
    for (std::vector<double>* v : {&st.lastPoint, &st.lastGradient, &st.searchDirection, &st.probePoint,
                                   &st.probeGradient, &st.hessianTimesY})
        v->resize(n, 0.0);
    if (st.inverseHessian.order != n) st.inverseHessian.resize(n);
    // The gradient only grows, so a longer one keeps its length.
    if (gradient.size() < n) gradient.resize(n, 0.0);
}

double restoreStartPoint(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& xparam,
                         double& heat) {
    OptimizerState& st = state.optimizer;
    double accumulatedSeconds = 0.0;
    st.counters.restartMode = RestartMode::restore;
    optimizerRestart(setup, state, io, accumulatedSeconds, xparam, st.probeGradient, st.lastPoint, heat, st.counters,
                     st.reals);
    // The interrupted run had started its line searches: the resumed one
    // goes on with the step length and search cosine it left, instead of
    // starting the searches afresh, so that it follows the same path.
    if (st.counters.spare[0] == 1) {
        st.lineSearchStarted = true;
        state.searchCosine = st.reals.searchCosine;
    }
    // Removes whole multiples of the stop marker: 2000350.5 becomes 350.5.
    accumulatedSeconds -= stopRequestSeconds * std::trunc(accumulatedSeconds / stopRequestSeconds);
    st.reals.earlierRunsSeconds = accumulatedSeconds;
    writeRecords(io.report(), totalTimeLayout, {accumulatedSeconds});
    // SCF counting goes on from the dumped count.
    state.scfCount = st.counters.savedScfCount;
    return accumulatedSeconds;
}

}  // namespace quorb
