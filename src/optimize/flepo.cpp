#include "optimize/flepo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "common/calculation_state.h"
#include "common/dot_product.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "common/stop_job.h"
#include "energy/heat_of_formation.h"
#include "geometry/geometry_print.h"
#include "optimize/line_search.h"
#include "optimize/optimizer_start.h"
#include "optimize/restart_file.h"

namespace quorb {

namespace {

constexpr double resetCosine = 0.05;
constexpr int attemptLimit = 3;
constexpr double timeFactor = 1.5;
constexpr double diagonalBoundNumerator = 0.1;
constexpr double lowestGradientNormLimit = 1.0e-4;
constexpr double precisionAttemptDrop = static_cast<double>(0.003f);

constexpr std::string_view gnormTooLowLayout = "(/,A)";
constexpr std::string_view criterionLayout = "(' GRADIENT CRITERION IN FLEPO =',F12.5)";
constexpr std::string_view sinceCosLayout =
    "(/,/,5X,'SINCE COS=',F9.3,5X,'THE PROGRAM WILL GO TO RE','START SECTION',/)";
constexpr std::string_view oldGradientsLayout = "(' GRADIENTS OF OLD GEOMETRY, GNORM=',F13.6)";
constexpr std::string_view newGradientsLayout = "(' GRADIENTS OF NEW GEOMETRY, GNORM=',F13.6)";
constexpr std::string_view gradientListLayout = "(6F12.6)";
constexpr std::string_view abandonedLayout = "(/,/,/,20X,'CALCULATION ABANDONED AT THIS POINT!')";
constexpr std::string_view abandonReasonLayout =
    "(/,/,10X,' SMALL CHANGES IN INTERNAL COORDINATES ARE',/,10X,' CAUSING A LARGE CHANGE IN THE DISTANCE BETWEEN')";
constexpr std::string_view abandonAdviceLayout =
    "(10X,' CHEMICALLY-BOUND ATOMS. THE OPTIMISATION',/,10X,' PROCEDURE WOULD LIKELY PRODUCE INCORRECT RESULTS')";
constexpr std::string_view replacedLayout =
    "(' FUNCTION VALUE=',F13.7,' IS BEING REPLACED BY VALUE=',F13.7,/,10X,' FOUND IN RESTART PROCEDURE',/,6X,"
    "'THE CORRESPONDING X VALUES AND GRADIENTS ARE ALSO BEING REPLACED',/)";
constexpr std::string_view notReplacedLayout =
    "(' FUNCTION VALUE=',F13.7,'  WILL NOT BE REPLACED BY VALUE=',F13.7,/,10X,'CALCULATED BY RESTART PROCEDURE',/)";
constexpr std::string_view currentPointLayout = "('  THE CURRENT POINT IS ...')";
constexpr std::string_view blockStartLayout = "(/)";
constexpr std::string_view numbersLayout = "(' ',3X,'I',9X,I3,9(8X,I3))";
constexpr std::string_view valuesLayout = "(' ',1X,'XPARAM(I)',1X,F9.4,2X,9(F9.4,2X))";
constexpr std::string_view gradientsLayout = "(' ',1X,'GRAD  (I)',F10.4,1X,9(F10.4,1X))";
constexpr std::string_view stepsLayout = "(' ',1X,'PVECT (I)',2X,F10.6,1X,9(F10.6,1X))";
constexpr std::string_view herbertLayout = "(/,/,10X,'HERBERTS TEST SATISFIED - GEOMETRY OPTIMIZED')";
constexpr std::string_view noLowerPointLayout =
    "(' ',/,/,/,20X,'NO POINT LOWER IN ENERGY ','THAN THE STARTING POINT',/,20X,'COULD BE FOUND ','IN THE LINE "
    "MINIMIZATION')";
constexpr std::string_view searchEndedLayout = "(' ',/,/,20X,'SINCE COS WAS JUST RESET,THE SEARCH',' IS BEING ENDED')";
constexpr std::string_view anotherAttemptLayout = "(' ',20X,'COS WILL BE RESET AND ANOTHER ','ATTEMPT MADE')";
constexpr std::string_view linminFailedLayout = "('0LINMIN FAILED AT CYCLE',I5,/,'0')";
constexpr std::string_view stationaryLayout = "(/,/,' HEAT OF FORMATION IS ESSENTIALLY STATIONARY')";
constexpr std::string_view cycleDebugLayout =
    "(/,'           NUMBER OF COUNTS =',I6,'         COS    =',F11.4,/,'  ABSOLUTE  CHANGE IN X     =',F13.6,"
    "'  ALPHA  =',F11.4,/,'  PREDICTED CHANGE IN F     =  ',G11.4,'  ACTUAL =  ',G11.4,/,"
    "'  GRADIENT NORM             =  ',G11.4,/,/)";
constexpr std::string_view xTestLayout = "('0TEST ON X SATISFIED')";
constexpr std::string_view heatTestLayout = "(' HEAT OF FORMATION TEST SATISFIED')";
constexpr std::string_view gradientTestLayout = "('0TEST ON GRADIENT SATISFIED')";
constexpr std::string_view petersLayout = "(' PETERS TEST SATISFIED ')";
constexpr std::string_view howeverLayout = "(20X,'HOWEVER, A COMPONENT OF GRADIENT IS ','LARGER THAN',F6.2,/)";
constexpr std::string_view attemptsLayout =
    "(7X,' THERE HAVE BEEN',I2,' ATTEMPTS TO REDUCE THE ',' GRADIENT.',/,7X,' DURING THESE ATTEMPTS THE ENERGY "
    "DROPPED',' BY LESS THAN',F7.4,' KCAL/MOLE',/,10X,' FURTHER CALCULATION IS NOT JUSTIFIED AT THIS POINT.')";
constexpr std::string_view restartWrittenLayout =
    "(' RESTART FILE WRITTEN,   TIME LEFT:',F9.1,' GRAD.:',F10.3,' HEAT:',G13.7)";
constexpr std::string_view cycleLayout =
    "(' CYCLE:',I4,' TIME:',F7.2,' TIME LEFT:',F9.1,' GRAD.:',F10.3,' HEAT:',G13.7)";
// Not from the optimiser's own messages: a heat or gradient that is not a
// finite number passes none of the tests and would cycle until the time runs out.
constexpr std::string_view notFiniteLayout = "(/,/,10X,'THE HEAT OF FORMATION OR ITS GRADIENT IS NOT A FINITE NUMBER')";
constexpr std::string_view cannotOptimiseLayout = "(10X,'THE GEOMETRY CANNOT BE OPTIMISED')";
// The last line of the report of a job that stopped early with its restart written.
constexpr std::string_view notEnoughTimeLayout =
    "(20X,'THERE IS NOT ENOUGH TIME FOR ANOTHER CYCLE',/,30X,'NOW GOING TO FINAL')";

// Why an optimisation ended (state.exitReason; 1 is the single point's).
enum class Finish : int {
    gradientInitiallySmall = 2,
    herbertsTest = 3,
    lineSearchFailedTwice = 4,
    petersTest = 6,
    gradientNotJustified = 8,
};

}  // namespace

void setUpOptimizer(JobSetup& setup, OptimizerState& optimizer, std::ostream& report, std::size_t n) {
    const JobSettings& kw = setup.settings;
    FlepoSettings& s = setup.optimizer;
    s = FlepoSettings{};
    const bool gnormGiven = kw.gnorm.has_value();
    const double toleranceScale = gnormGiven ? 1.0e-20 : 1.0;
    s.xTolerance = 1.0e-4 * toleranceScale;
    s.herbertTolerance = 1.0e-3 * toleranceScale;
    s.heatTolerance = 2.0e-3 * toleranceScale;
    s.gradientTolerance = 1.0;
    s.attemptDrop = 0.3;
    if (kw.force) {
        s.xTolerance = 1.0e-5;
        s.herbertTolerance = 1.0e-4;
        s.heatTolerance = 2.0e-4;
        s.gradientTolerance = 0.1;
    }
    if (kw.precise) {
        s.xTolerance *= 0.01;
        s.herbertTolerance *= 0.01;
        s.heatTolerance *= 0.01;
        s.gradientTolerance *= 0.1;
        s.attemptDrop = precisionAttemptDrop;
    }
    s.rootN = gnormGiven ? 1.0 : std::sqrt(static_cast<double>(n) + 1.0e-5);
    s.gradientBase = 1.0;
    s.printCycles = !kw.saddle || kw.debug;

    if (kw.gnorm) {
        s.gradientTolerance = *kw.gnorm;
        if (!kw.letWord && !kw.geometryOk && s.gradientTolerance < lowestGradientNormLimit) {
            writeRecords(report, gnormTooLowLayout, {"  GNORM HAS BEEN SET TOO LOW, RESET TO 0.0001"});
            s.gradientTolerance = s.gradientBase = lowestGradientNormLimit;
        }
    } else {
        s.gradientTolerance /= s.rootN;
    }
    optimizer.gradientTolerance = s.gradientTolerance;
    optimizer.started = false;
}

void updateInverseHessian(PackedMatrix& H, const std::vector<double>& s, const std::vector<double>& y,
                          std::vector<double>& Hy, bool dfp) {
    const std::size_t n = H.order;
    Hy.resize(std::max(Hy.size(), n));
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) sum += H(i, j) * y[j];
        Hy[i] = sum;
    }
    const double yHy = dotProduct(y.data(), Hy.data(), static_cast<int>(n));
    const double sy = dotProduct(s.data(), y.data(), static_cast<int>(n));
    if (sy == 0.0 || (dfp && yHy == 0.0)) return;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            if (dfp)
                H(j, i) += s[i] * s[j] / sy - Hy[i] * Hy[j] / yHy;
            else
                H(j, i) += ((1.0 + yHy / sy) * s[j] * s[i] - s[i] * Hy[j] - s[j] * Hy[i]) / sy;
        }
    }
}

namespace {

// p = -H g; returns |p| and sets the cosine between p and -g.
double searchDirection(OptimizerState& st, const std::vector<double>& g, std::size_t n, double gnorm,
                       double& cosine) {
    const PackedMatrix& H = st.inverseHessian;
    std::vector<double>& p = st.searchDirection;
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) sum += H(i, j) * g[j];
        p[i] = -sum;
    }
    const double pNorm = norm(p, n);
    const double denominator = pNorm * gnorm;
    cosine = denominator > 0.0 ? -dotProduct(p.data(), g.data(), static_cast<int>(n)) / denominator : 0.0;
    return pNorm;
}

void printCurrentPoint(std::ostream& report, const std::vector<double>& x, const std::vector<double>& g,
                       const std::vector<double>& p, double alpha, std::size_t n) {
    writeRecords(report, currentPointLayout);
    for (std::size_t first = 0; first < n; first += 6) {
        const std::size_t last = std::min(n, first + 6);
        FormatItems numbers, values, gradients, steps;
        for (std::size_t i = first; i < last; ++i) {
            numbers.emplace_back(static_cast<int>(i + 1));
            values.emplace_back(x[i]);
            gradients.emplace_back(g[i]);
            steps.emplace_back(alpha * p[i]);
        }
        writeRecords(report, blockStartLayout);
        writeRecords(report, numbersLayout, numbers);
        writeRecords(report, valuesLayout, values);
        writeRecords(report, gradientsLayout, gradients);
        writeRecords(report, stepsLayout, steps);
    }
}

FormatItems itemsOf(const std::vector<double>& v, std::size_t n) {
    FormatItems items;
    for (std::size_t i = 0; i < n; ++i) items.emplace_back(v[i]);
    return items;
}

[[noreturn]] void abandon(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& g,
                          const std::vector<double>& probeGradient, std::size_t n) {
    std::string records = formatRecords(oldGradientsLayout, {state.GNORM});
    records += formatRecords(gradientListLayout, itemsOf(g, n));
    records += formatRecords(newGradientsLayout, {norm(probeGradient, n)});
    records += formatRecords(gradientListLayout, itemsOf(probeGradient, n));
    records += formatRecords(abandonedLayout);
    records += formatRecords(abandonReasonLayout);
    records += formatRecords(abandonAdviceLayout);
    records += formatGeometry(setup, state, state.geometry);
    stopWithError(io, records);
}

// Stops the job when the current point cannot be optimised from.
void stopUnlessOptimisable(const JobSetup& setup, CalculationState& state, JobIo& io, double heat) {
    stopUnlessFinite(setup, state, io, heat, formatRecords(cannotOptimiseLayout));
}

// COMPFG with the gradient into `gradient` instead of state.gradientVector;
// the gradient routine reads the incoming contents of that vector.
double evaluateWithGradientInto(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& x,
                                std::vector<double>& gradient) {
    std::swap(state.gradientVector, gradient);
    double energy = 0.0;
    try {
        energy = COMPFG(setup, state, io, x, true, true);
    } catch (...) {
        std::swap(state.gradientVector, gradient);
        throw;
    }
    std::swap(state.gradientVector, gradient);
    return energy;
}

// The working values of one FLEPO call, passed between its steps.
struct FlepoRun {
    std::size_t n = 0;
    bool firstCall = false;           // the first call of the calculation
    double minimumCosine = 0.0;       // below it an updated direction needs a small predicted drop
    double accumulatedSeconds = 0.0;  // CPU time of the runs before a restart
    double cycleStart = 0.0;          // CPU seconds at the start of the cycle
    double cycleStartEnergy = 0.0;    // heat before the line search
    double previousDirectionNorm = 0.0;
    double directionNorm = 0.0;
};

// The start values, the CPU budget on the first call of a calculation,
// the work vectors and fresh state blocks; the probe step carries over
// from an earlier call.
FlepoRun startFlepo(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& xparam) {
    OptimizerState& st = state.optimizer;
    FlepoRun run;
    run.n = state.variables.count;
    fillFromVariables(state.variables, xparam);
    run.firstCall = !st.started;
    if (run.firstCall) {
        st.started = true;
        startCpuBudget(setup.settings, st, io);
    }
    sizeWorkVectors(st, state.gradientVector, run.n);

    const double keptProbeStep = st.reals.probeStep;
    st.counters = OptimizerCounters{};
    st.reals = OptimizerReals{};
    if (!run.firstCall) st.reals.probeStep = keptProbeStep;
    st.cycleState = FlepoCycleState{};
    run.minimumCosine = std::min(1.0 / setup.optimizer.rootN, 0.15);
    return run;
}

// A transition-state search scales the criterion with the gradient it starts from.
void scaleSaddleCriterion(const JobSetup& setup, CalculationState& state, std::ostream& report, std::size_t n) {
    if (!setup.settings.saddle) return;
    double& tolerance = state.optimizer.gradientTolerance;
    if (n > 0) {
        state.GNORM = std::min(norm(state.gradientVector, n) - 3.0, 10.0);
        if (state.GNORM > 1.0) tolerance = setup.optimizer.gradientBase * state.GNORM;
    }
    writeRecords(report, criterionLayout, {tolerance});
}

// The start point: read back from the restart file on the first call of a
// "RESTART" job, else evaluated here with its gradient.
void evaluateStartPoint(const JobSetup& setup, CalculationState& state, JobIo& io, FlepoRun& run,
                        std::vector<double>& xparam, double& heat) {
    OptimizerState& st = state.optimizer;
    if (run.firstCall && setup.settings.restart) {
        run.accumulatedSeconds = restoreStartPoint(setup, state, io, xparam, heat);
    } else {
        heat = COMPFG(setup, state, io, xparam, true, true);
        std::copy_n(state.gradientVector.begin(), run.n, st.probeGradient.begin());
    }
}

// Without variables, or with a gradient already below the criterion, the
// start point is the answer: it is evaluated once more as the last SCF.
bool finishIfNothingToDo(const JobSetup& setup, CalculationState& state, JobIo& io, const FlepoRun& run,
                         std::vector<double>& xparam, double& heat) {
    if (run.n > 0) state.GNORM = norm(state.gradientVector, run.n);
    state.exitReason = static_cast<int>(Finish::gradientInitiallySmall);
    if (state.GNORM < state.optimizer.gradientTolerance || run.n == 0) {
        state.lastScf = 1;
        heat = COMPFG(setup, state, io, xparam, true, setup.settings.restart);
        return true;
    }
    return false;
}

// The time before the first cycle is charged to the budget.
void startCycleClock(OptimizerState& st, JobIo& io, FlepoRun& run) {
    checkStopRequest(io);
    run.cycleStart = cpuSeconds(io.clock);
    st.timeLeft -= run.cycleStart - st.timeStamp;
    st.timeStamp = run.cycleStart;
}

// The last SCF at the point reached, the earlier runs' CPU time counted as
// this job's, and the reason for stopping.
void finish(const JobSetup& setup, CalculationState& state, JobIo& io, const FlepoRun& run,
            const std::vector<double>& xparam, Finish code) {
    state.lastScf = 1;
    COMPFG(setup, state, io, xparam, true, false);
    io.clock.jobStartTime -= run.accumulatedSeconds;
    state.exitReason = static_cast<int>(code);
}

// Updates the inverse Hessian with the last step and takes its direction.
// False when the direction is poor (too far from -g): the inverse Hessian
// is then rebuilt.
bool updateAndTakeDirection(const JobSettings& kw, CalculationState& state, std::ostream& report, FlepoRun& run,
                            const std::vector<double>& xparam) {
    OptimizerState& st = state.optimizer;
    OptimizerCounters& counters = st.counters;
    OptimizerReals& reals = st.reals;
    const std::vector<double>& g = state.gradientVector;
    const std::size_t n = run.n;
    counters.updateCount += 2;
    std::vector<double> step(n), gradientChange(n);
    for (std::size_t i = 0; i < n; ++i) {
        step[i] = xparam[i] - st.lastPoint[i];
        gradientChange[i] = g[i] - st.lastGradient[i];
    }
    updateInverseHessian(st.inverseHessian, step, gradientChange, st.hessianTimesY, kw.davidonFletcherPowell);
    run.previousDirectionNorm = reals.directionNorm;
    run.directionNorm = searchDirection(st, g, n, state.GNORM, reals.cosine);
    reals.directionNorm = run.directionNorm;
    const bool accept =
        counters.updateCount == 0 ||
        ((reals.predictedDrop <= 1.0 || reals.cosine > run.minimumCosine) && reals.cosine > resetCosine);
    if (!accept) {
        reals.directionNorm = run.previousDirectionNorm;
        if (kw.printFlepo) writeRecords(report, sinceCosLayout, {reals.cosine});
    }
    return accept;
}

// A diagonal inverse Hessian from the gradient at one probe step against
// the gradient; the lower of the two points is kept, and its direction taken.
void rebuildInverseHessian(const JobSetup& setup, CalculationState& state, JobIo& io, FlepoRun& run,
                           std::vector<double>& xparam, double& heat) {
    OptimizerState& st = state.optimizer;
    const JobSettings& kw = setup.settings;
    const FlepoSettings& s = setup.optimizer;
    OptimizerCounters& counters = st.counters;
    OptimizerReals& reals = st.reals;
    std::vector<double>& g = state.gradientVector;
    const std::size_t n = run.n;
    st.cycleState.justRebuilt = true;
    for (std::size_t i = 0; i < n; ++i)
        st.probePoint[i] = g[i] >= 0.0 ? xparam[i] - reals.probeStep : xparam[i] + reals.probeStep;
    const double probeEnergy = evaluateWithGradientInto(setup, state, io, st.probePoint, st.probeGradient);
    const std::vector<double>& gp = st.probeGradient;

    if (!kw.geometryOk && counters.cycle > 2 && state.GNORM / s.rootN > 20.0 && norm(gp, n) / state.GNORM > 10.0)
        abandon(setup, state, io, g, gp, n);

    ++counters.eventCount;
    std::fill(st.inverseHessian.values.begin(), st.inverseHessian.values.end(), 0.0);
    const bool probeLower = probeEnergy < heat;
    for (std::size_t i = 0; i < n; ++i) {
        double d = g[i] - gp[i];
        if (std::abs(d) < 1.0e-10) d = 1.0e-10;
        const double ga = probeLower ? std::abs(gp[i]) : std::abs(g[i]);
        double h = (g[i] >= 0.0 ? reals.probeStep : -reals.probeStep) / d;
        if (ga < 1.0e-12 && h < 0.0) h = 0.01;
        if (h < 0.0) h = 6.0 * reals.probeStep / ga;
        st.inverseHessian(i, i) = std::min(h, std::abs(diagonalBoundNumerator / std::max(ga, 1.0e-12)));
    }
    counters.updateCount = 0;
    if (counters.cycle < 2) state.searchCosine = 1.0;

    if (probeLower) {
        if (kw.printFlepo) writeRecords(io.report(), replacedLayout, {heat, probeEnergy});
        std::copy_n(st.probePoint.begin(), n, xparam.begin());
        heat = probeEnergy;
        std::copy_n(gp.begin(), n, g.begin());
        state.GNORM = norm(g, n);
    } else {
        if (kw.printFlepo) writeRecords(io.report(), notReplacedLayout, {heat, probeEnergy});
        heat = COMPFG(setup, state, io, xparam, true, false);
        state.searchCosine = 1.0;
    }
    run.previousDirectionNorm = reals.directionNorm;
    run.directionNorm = searchDirection(st, g, n, state.GNORM, reals.cosine);
    reals.directionNorm = run.directionNorm;
}

// Keeps the point and gradient the search starts from and returns the
// first step length: the last one scaled by the change of |p|, or 1 after
// a rebuild.  The predicted drop of the heat goes to the reals.
double prepareSearch(const JobSettings& kw, CalculationState& state, std::ostream& report, const FlepoRun& run,
                     const std::vector<double>& xparam) {
    OptimizerState& st = state.optimizer;
    OptimizerReals& reals = st.reals;
    const std::vector<double>& g = state.gradientVector;
    const std::vector<double>& p = st.searchDirection;
    const std::size_t n = run.n;
    if (kw.printFlepo) printCurrentPoint(report, xparam, g, p, reals.alpha, n);
    st.counters.rebuildPending = false;
    std::copy_n(g.begin(), n, st.lastGradient.begin());
    std::copy_n(xparam.begin(), n, st.lastPoint.begin());
    const double initialAlpha = st.counters.updateCount == 0 || run.directionNorm == 0.0
                                    ? 1.0
                                    : reals.alpha * run.previousDirectionNorm / run.directionNorm;
    reals.predictedDrop = std::abs(initialAlpha * dotProduct(p.data(), g.data(), static_cast<int>(n)));
    return initialAlpha;
}

// Herbert's test: an updated direction that predicts almost no drop of the heat.
bool herbertsTestPassed(const FlepoSettings& s, const OptimizerState& st, std::ostream& report) {
    if (st.counters.updateCount == 0 || st.reals.predictedDrop >= s.herbertTolerance) return false;
    if (s.printCycles) writeRecords(report, herbertLayout);
    return true;
}

// The search along p: LINMIN for a real gradient and direction, else
// halving a short step until the heat does not rise.
void searchAlongDirection(const JobSetup& setup, CalculationState& state, JobIo& io, FlepoRun& run,
                          std::vector<double>& xparam, double& heat, double initialAlpha) {
    OptimizerState& st = state.optimizer;
    OptimizerReals& reals = st.reals;
    std::vector<double>& p = st.searchDirection;
    run.cycleStartEnergy = heat;
    if (state.GNORM > 1.0 && run.directionNorm > 0.001) {
        reals.alpha = initialAlpha;
        LINMIN(setup, state, io, xparam, reals.alpha, p, heat, st.cycleState.lowerFound, st.cycleState.searchConverged);
    } else {
        reals.alpha = run.directionNorm > 0.1 ? 0.1 / run.directionNorm : 1.0;
        for (int evaluation = 1;; ++evaluation) {
            for (std::size_t i = 0; i < run.n; ++i) xparam[i] = st.lastPoint[i] + reals.alpha * p[i];
            heat = COMPFG(setup, state, io, xparam, true, false);
            if (evaluation >= 11 || heat <= run.cycleStartEnergy + 1.0e-5 || reals.alpha * run.directionNorm <= 1.0e-6)
                break;
            reals.alpha *= 0.5;
        }
    }
    ++st.counters.eventCount;
}

// After a search that found no lower point: back to the start of the
// cycle, to rebuild the inverse Hessian.  True when the search had just
// followed a rebuild: the optimisation ends.
bool returnToCycleStart(const JobSetup& setup, CalculationState& state, std::ostream& report, const FlepoRun& run,
                        std::vector<double>& xparam, double& heat) {
    OptimizerState& st = state.optimizer;
    st.counters.rebuildPending = true;
    if (setup.optimizer.printCycles) writeRecords(report, noLowerPointLayout);
    heat = run.cycleStartEnergy;
    std::copy_n(st.lastGradient.begin(), run.n, state.gradientVector.begin());
    std::copy_n(st.lastPoint.begin(), run.n, xparam.begin());
    if (st.counters.updateCount == 0) {
        writeRecords(report, searchEndedLayout);
        return true;
    }
    if (setup.settings.printFlepo) writeRecords(report, anotherAttemptLayout);
    st.reals.cosine = 0.0;
    return false;
}

// The heat and gradient at the point the search found.
void evaluateNewPoint(const JobSetup& setup, CalculationState& state, JobIo& io, const FlepoRun& run,
                      const std::vector<double>& xparam, double& heat) {
    OptimizerState& st = state.optimizer;
    std::vector<double>& g = state.gradientVector;
    if (st.cycleState.justRebuilt) {
        std::fill_n(g.begin(), run.n, 0.0);
        st.cycleState.justRebuilt = false;
    }
    heat = heatAndGradient(setup, state, io, xparam);
    state.GNORM = norm(g, run.n);
    stopUnlessOptimisable(setup, state, io, heat);
    if (setup.optimizer.printCycles && !st.cycleState.searchConverged)
        writeRecords(io.report(), linminFailedLayout, {st.counters.cycle});
}

// How far the cycle moved the variables and the heat.
struct StepMeasures {
    double variableNorm = 0.0;
    double relativeStep = 0.0;  // |alpha p| / |x|
    double heatChange = 0.0;    // kcal/mol, positive when the heat dropped
};

StepMeasures measureStep(const OptimizerReals& reals, const FlepoRun& run, const std::vector<double>& xparam,
                         double heat) {
    StepMeasures m;
    m.variableNorm = norm(xparam, run.n);
    m.relativeStep = std::abs(reals.alpha * run.directionNorm);
    if (m.variableNorm != 0.0) m.relativeStep /= m.variableNorm;
    m.heatChange = run.cycleStartEnergy - heat;
    return m;
}

// Short steps or no lowering while the direction is good: after five of
// them the next cycle rebuilds the inverse Hessian.
void countSmallSteps(OptimizerState& st, const FlepoRun& run) {
    OptimizerReals& reals = st.reals;
    FlepoCycleState& c = st.cycleState;
    if (reals.alpha < 0.01 || c.lastLoweringEnergy - run.cycleStartEnergy < 1.0e-7) {
        c.smallSteps = reals.cosine >= resetCosine ? c.smallSteps + 1 : 0;
        if (c.smallSteps >= 5) reals.cosine = -1.0;
    } else if (reals.alpha > 0.1) {
        c.smallSteps = 0;
    }
}

// More than ten cycles without lowering the heat by 1.0e-7 end the optimisation.
bool heatIsStationary(OptimizerState& st, std::ostream& report, const FlepoRun& run) {
    FlepoCycleState& c = st.cycleState;
    if (c.lastLoweringEnergy - run.cycleStartEnergy < 1.0e-7) {
        if (++c.stationaryCycles > 10) {
            writeRecords(report, stationaryLayout);
            return true;
        }
    } else {
        c.stationaryCycles = 0;
        c.lastLoweringEnergy = run.cycleStartEnergy;
    }
    return false;
}

// The tests on the step, the heat change and the gradient norm; one of
// them passed, Peters' test on every gradient component ends the
// optimisation, and so do repeated attempts that no longer lower the heat.
std::optional<Finish> convergenceTests(const FlepoSettings& s, CalculationState& state, std::ostream& report,
                                       const FlepoRun& run, const StepMeasures& m, double heat) {
    OptimizerState& st = state.optimizer;
    const double gradientTolerance = st.gradientTolerance;
    const std::vector<double>& g = state.gradientVector;
    std::string_view passed;
    if (m.relativeStep <= s.xTolerance)
        passed = xTestLayout;
    else if (std::abs(m.heatChange) <= s.heatTolerance)
        passed = heatTestLayout;
    else if (state.GNORM <= gradientTolerance * s.rootN)
        passed = gradientTestLayout;
    if (passed.empty()) return std::nullopt;

    if (s.printCycles) writeRecords(report, passed);
    const bool everyComponentSmall = std::all_of(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(run.n),
                                                 [&](double gi) { return std::abs(gi) <= gradientTolerance; });
    if (everyComponentSmall) {
        if (s.printCycles) writeRecords(report, petersLayout);
        return Finish::petersTest;
    }
    int& attempts = st.cycleState.gradientAttempts;
    if (++attempts <= 1) {
        st.reals.attemptReferenceEnergy = heat;
        st.reals.cosine = 0.0;
    }
    if (s.printCycles) writeRecords(report, howeverLayout, {gradientTolerance});
    if (std::abs(heat - st.reals.attemptReferenceEnergy) > s.attemptDrop) attempts = 0;
    if (attempts > attemptLimit) {
        writeRecords(report, attemptsLayout, {attemptLimit, s.attemptDrop});
        return Finish::gradientNotJustified;
    }
    return std::nullopt;
}

// The new point, the step counters and the tests; the reason to stop when
// the optimisation ends here.
std::optional<Finish> evaluateAndTest(const JobSetup& setup, CalculationState& state, JobIo& io, const FlepoRun& run,
                                      std::vector<double>& xparam, double& heat) {
    OptimizerState& st = state.optimizer;
    std::ostream& report = io.report();
    evaluateNewPoint(setup, state, io, run, xparam, heat);
    const StepMeasures m = measureStep(st.reals, run, xparam, heat);
    countSmallSteps(st, run);
    if (heatIsStationary(st, report, run)) return Finish::petersTest;
    if (setup.settings.printFlepo)
        writeRecords(report, cycleDebugLayout,
                     {st.counters.eventCount, st.reals.cosine, m.relativeStep * m.variableNorm, st.reals.alpha,
                      -st.reals.predictedDrop, -m.heatChange, state.GNORM});
    return convergenceTests(setup.optimizer, state, report, run, m, heat);
}

// A large change of the heat makes the next cycle rebuild; the probe step
// of the next rebuild grows with the change.
void chooseNextProbeStep(OptimizerReals& reals, double energyChange) {
    if (energyChange > 10.0) reals.cosine = 0.0;
    reals.probeStep = energyChange > 5.0 ? 0.01 : energyChange > 1.0 ? 0.005 : 0.002;
}

// The state blocks as a dump stores them.
void recordDumpState(CalculationState& state, RestartMode mode) {
    OptimizerState& st = state.optimizer;
    st.counters.restartMode = mode;
    st.counters.savedScfCount = state.scfCount;
    st.counters.spare[0] = st.lineSearchStarted ? 1 : 0;
    st.reals.searchCosine = state.searchCosine;
}

// Charges the cycle to the CPU budget, writes the periodic dump when one
// is due and the cycle line; when another cycle would not fit in the time
// left, dumps the optimisation for a restart and ends the job.
void checkTimeBudget(const JobSetup& setup, CalculationState& state, JobIo& io, FlepoRun& run,
                     std::vector<double>& xparam, double& heat) {
    OptimizerState& st = state.optimizer;
    const FlepoSettings& s = setup.optimizer;
    OptimizerReals& reals = st.reals;
    checkStopRequest(io);
    const double now = cpuSeconds(io.clock);
    const double cycleSeconds = now - run.cycleStart;
    st.timeStamp = run.cycleStart = now;
    double shownSeconds = 0.0;  // a stop request adds 1.0e6 s, not shown as cycle time
    if (cycleSeconds < 1.0e5) {
        reals.cycleTimeEstimate = std::max(0.8 * reals.cycleTimeEstimate, cycleSeconds);
        shownSeconds = cycleSeconds;
    }
    st.timeLeft -= cycleSeconds;
    if (st.timeLeft < 0.0) st.timeLeft = -0.1;

    const OptimizationStep step{st.counters.cycle, heat, state.GNORM};
    state.history.push_back(step);
    if (io.progress) io.progress(step);

    const double shownTimeLeft = std::min(st.timeLeft, 9999999.9);
    const double shownGradient = std::min(state.GNORM, 999999.999);
    if (st.budgetAtLastDump - st.timeLeft > setup.settings.dumpIntervalSeconds) {
        recordDumpState(state, RestartMode::periodicDump);
        double dumpSeconds = run.accumulatedSeconds + cpuSeconds(io.clock) - io.clock.jobStartTime;
        optimizerRestart(setup, state, io, dumpSeconds, xparam, st.probeGradient, st.lastPoint, heat, st.counters,
                         reals);
        st.budgetAtLastDump = st.timeLeft;
        if (s.printCycles) writeRecords(io.report(), restartWrittenLayout, {shownTimeLeft, shownGradient, heat});
    } else if (s.printCycles) {
        writeRecords(io.report(), cycleLayout,
                     {st.counters.cycle, std::min(shownSeconds, 9999.99), shownTimeLeft, shownGradient, heat});
    }

    if (timeFactor * reals.cycleTimeEstimate >= st.timeLeft) {
        writeRecords(io.report(), notEnoughTimeLayout);
        run.accumulatedSeconds += cpuSeconds(io.clock) - io.clock.jobStartTime;
        reals.earlierRunsSeconds = run.accumulatedSeconds;
        recordDumpState(state, RestartMode::timeUpDump);
        optimizerRestart(setup, state, io, run.accumulatedSeconds, xparam, st.probeGradient, st.lastPoint, heat,
                         st.counters, reals);
        stopWithRestartWritten(io);
    }
}

}  // namespace

void stopUnlessFinite(const JobSetup& setup, CalculationState& state, JobIo& io, double heat,
                      const std::string& consequence) {
    if (std::isfinite(heat) && std::isfinite(state.GNORM)) return;
    stopWithError(io, formatRecords(notFiniteLayout) + consequence + formatGeometry(setup, state, state.geometry));
}

void FLEPO(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& xparam, double& heat) {
    const FlepoSettings& s = setup.optimizer;
    OptimizerState& st = state.optimizer;
    FlepoRun run = startFlepo(setup, state, io, xparam);
    scaleSaddleCriterion(setup, state, io.report(), run.n);
    evaluateStartPoint(setup, state, io, run, xparam, heat);
    if (finishIfNothingToDo(setup, state, io, run, xparam, heat)) return;
    stopUnlessOptimisable(setup, state, io, heat);
    startCycleClock(st, io, run);

    for (;;) {
        ++st.counters.cycle;
        run.previousDirectionNorm = run.directionNorm = st.reals.directionNorm;
        const bool rebuildDue = st.counters.rebuildPending || st.reals.cosine <= resetCosine;
        if (rebuildDue || !updateAndTakeDirection(setup.settings, state, io.report(), run, xparam))
            rebuildInverseHessian(setup, state, io, run, xparam, heat);

        const double initialAlpha = prepareSearch(setup.settings, state, io.report(), run, xparam);
        if (herbertsTestPassed(s, st, io.report())) {
            finish(setup, state, io, run, xparam, Finish::herbertsTest);
            return;
        }
        searchAlongDirection(setup, state, io, run, xparam, heat, initialAlpha);

        if (!st.cycleState.lowerFound) {
            if (returnToCycleStart(setup, state, io.report(), run, xparam, heat)) {
                finish(setup, state, io, run, xparam, Finish::lineSearchFailedTwice);
                return;
            }
        } else if (const std::optional<Finish> reason = evaluateAndTest(setup, state, io, run, xparam, heat)) {
            finish(setup, state, io, run, xparam, *reason);
            return;
        }

        chooseNextProbeStep(st.reals, std::abs(run.cycleStartEnergy - heat));
        checkTimeBudget(setup, state, io, run, xparam, heat);
        if (st.reals.cosine < resetCosine) std::fill(st.probeGradient.begin(), st.probeGradient.end(), 0.5);
    }
}

}  // namespace quorb
