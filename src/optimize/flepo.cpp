#include "optimize/flepo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "common/dot_product.h"
#include "common/job.h"
#include "common/job_stop.h"
#include "common/number_readers.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "common/stop_job.h"
#include "energy/heat_of_formation.h"
#include "geometry/geometry_print.h"
#include "optimize/line_search.h"
#include "optimize/restart_file.h"

namespace quorb {

namespace {

constexpr double resetCosine = 0.05;
constexpr int attemptLimit = 3;
constexpr double timeFactor = 1.5;
constexpr double diagonalBoundNumerator = 0.1;
constexpr double lowestGradientNormLimit = 1.0e-4;
constexpr double stopRequestSeconds = 1.0e6;  // what a stop request adds to cpuSeconds
constexpr double precisionAttemptDrop = static_cast<double>(0.003f);

constexpr std::string_view gnormTooLowLayout = "(/,A)";
constexpr std::string_view criterionLayout = "(' GRADIENT CRITERION IN FLEPO =',F12.5)";
constexpr std::string_view totalTimeLayout = "(/,/,10X,'TOTAL TIME USED SO FAR:',F13.2,' SECONDS')";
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
constexpr std::string_view notFiniteLayout =
    "(/,/,10X,'THE HEAT OF FORMATION OR ITS GRADIENT IS NOT A FINITE NUMBER',/,10X,"
    "'THE GEOMETRY CANNOT BE OPTIMISED')";
constexpr std::string_view notEnoughTimeLayout =
    "(20X,'THERE IS NOT ENOUGH TIME FOR ANOTHER CYCLE',/,30X,'NOW GOING TO FINAL')";

// Why an optimisation ended (job.state.exitReason).
enum class Finish : int {
    singlePoint = 1,
    gradientInitiallySmall = 2,
    herbertsTest = 3,
    lineSearchFailedTwice = 4,
    petersTest = 6,
    gradientNotJustified = 8,
};

double norm(const std::vector<double>& v, std::size_t n) {
    return std::sqrt(dotProduct(v.data(), v.data(), static_cast<int>(n)));
}

void deriveSettings(Job& job, std::size_t n) {
    const JobSettings& kw = job.setup.settings;
    FlepoSettings& s = job.state.optimizer.settings;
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
    s.flepoDebug = kw.printFlepo;
    s.dfp = kw.davidonFletcherPowell;
    s.restart = kw.restart;
    s.geoOk = kw.geometryOk;
    s.timeLimitSeconds = kw.timeLimitSeconds;
    s.dumpIntervalSeconds = kw.dumpIntervalSeconds;

    if (kw.gnorm) {
        s.gradientTolerance = *kw.gnorm;
        if (!kw.letWord && !s.geoOk && s.gradientTolerance < lowestGradientNormLimit) {
            writeRecords(job.io.report(), gnormTooLowLayout, {"  GNORM HAS BEEN SET TOO LOW, RESET TO 0.0001"});
            s.gradientTolerance = s.gradientBase = lowestGradientNormLimit;
        }
    } else {
        s.gradientTolerance /= s.rootN;
    }
}

}  // namespace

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

void printCurrentPoint(Job& job, const std::vector<double>& x, const std::vector<double>& g,
                       const std::vector<double>& p, double alpha, std::size_t n) {
    std::ostream& report = job.io.report();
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

[[noreturn]] void abandon(Job& job, const std::vector<double>& g, const std::vector<double>& probeGradient,
                          std::size_t n) {
    std::string records = formatRecords(oldGradientsLayout, {job.state.GNORM});
    records += formatRecords(gradientListLayout, itemsOf(g, n));
    records += formatRecords(newGradientsLayout, {norm(probeGradient, n)});
    records += formatRecords(gradientListLayout, itemsOf(probeGradient, n));
    records += formatRecords(abandonedLayout);
    records += formatRecords(abandonReasonLayout);
    records += formatRecords(abandonAdviceLayout);
    records += formatGeometry(job, job.state.geometry);
    stopWithError(job, records);
}

// Stops the job when the current point cannot be optimised from.
void stopUnlessFinite(Job& job, double heat) {
    if (std::isfinite(heat) && std::isfinite(job.state.GNORM)) return;
    stopWithError(job, formatRecords(notFiniteLayout) + formatGeometry(job, job.state.geometry));
}

// COMPFG with the gradient into `gradient` instead of job.state.gradientVector;
// the gradient routine reads the incoming contents of that vector.
double evaluateWithGradientInto(Job& job, const std::vector<double>& x, std::vector<double>& gradient) {
    std::swap(job.state.gradientVector, gradient);
    double energy = 0.0;
    try {
        energy = COMPFG(job, x, true, true);
    } catch (...) {
        std::swap(job.state.gradientVector, gradient);
        throw;
    }
    std::swap(job.state.gradientVector, gradient);
    return energy;
}

}  // namespace

void FLEPO(Job& job, std::vector<double>& xparam, double& heat) {
    OptimizerState& st = job.state.optimizer;
    const JobSettings& kw = job.setup.settings;
    const std::size_t n = job.state.variables.count;
    for (std::size_t i = xparam.size(); i < n; ++i) xparam.push_back(job.state.variables.entries[i].value);

    // Entry 1: settings and the CPU budget, once per calculation.
    const bool firstCall = st.settingsSerial != job.calculationSerial;
    if (firstCall) {
        deriveSettings(job, n);
        st.settingsSerial = job.calculationSerial;
        checkStopRequest(job.io);
        const double now = cpuSeconds(job.io.clock);
        st.timeLeft = st.settings.timeLimitSeconds - (now - job.io.clock.jobStartTime);
        st.timeStamp = now;
        st.budgetAtLastDump = st.settings.timeLimitSeconds;
    }
    FlepoSettings& s = st.settings;

    for (std::vector<double>* v : {&st.lastPoint, &st.lastGradient, &st.searchDirection, &st.probePoint,
                                   &st.probeGradient, &st.hessianTimesY})
        v->resize(n, 0.0);
    if (st.inverseHessian.order != n) st.inverseHessian.resize(n);
    if (job.state.gradientVector.size() < n) job.state.gradientVector.resize(n, 0.0);
    std::vector<double>& g = job.state.gradientVector;
    std::vector<double>& p = st.searchDirection;

    // Entry 2: the state blocks and the per-call locals.
    const double keptProbeStep = st.reals.probeStep;
    st.counters = OptimizerCounters{};
    st.reals = OptimizerReals{};
    if (!firstCall) st.reals.probeStep = keptProbeStep;
    OptimizerCounters& counters = st.counters;
    OptimizerReals& reals = st.reals;
    double cycleStartEnergy = 0.0;
    st.cycleState = FlepoCycleState{};
    double& lastLoweringEnergy = st.cycleState.lastLoweringEnergy;
    int& stationaryCycles = st.cycleState.stationaryCycles;
    int& smallSteps = st.cycleState.smallSteps;
    int& gradientAttempts = st.cycleState.gradientAttempts;
    bool& justRebuilt = st.cycleState.justRebuilt;
    bool& lowerFound = st.cycleState.lowerFound;
    bool& searchConverged = st.cycleState.searchConverged;
    const double minimumCosine = std::min(1.0 / s.rootN, 0.15);

    // Entry 3: a transition-state search scales the criterion with the gradient it starts from.
    if (kw.saddle) {
        if (n > 0) {
            job.state.GNORM = std::min(norm(g, n) - 3.0, 10.0);
            if (job.state.GNORM > 1.0) s.gradientTolerance = s.gradientBase * job.state.GNORM;
        }
        writeRecords(job.io.report(), criterionLayout, {s.gradientTolerance});
    }

    // Entry 4: the start point, from the restart file or evaluated here.
    double accumulatedSeconds = 0.0;
    auto finish = [&](Finish code) {
        job.state.lastScf = 1;
        COMPFG(job, xparam, true, false);
        job.io.clock.jobStartTime -= accumulatedSeconds;
        job.state.exitReason = static_cast<int>(code);
    };
    if (firstCall && s.restart) {
        counters.restartMode = RestartMode::restore;
        optimizerRestart(job, accumulatedSeconds, xparam, st.probeGradient, st.lastPoint, heat, counters, reals);
        // The interrupted run had started its line searches: the resumed one
        // goes on with the step length and search cosine it left, instead of
        // starting the searches afresh, so that it follows the same path.
        if (counters.spare[0] == 1) {
            resumeLineSearch(job);
            job.state.searchCosine = reals.searchCosine;
        }
        accumulatedSeconds -= stopRequestSeconds * std::trunc(accumulatedSeconds / stopRequestSeconds);
        reals.earlierRunsSeconds = accumulatedSeconds;
        writeRecords(job.io.report(), totalTimeLayout, {accumulatedSeconds});
        job.state.scfCount = counters.savedScfCount;
        if (kw.oneScf) {
            heat = COMPFG(job, xparam, true, true);
            job.io.clock.jobStartTime -= accumulatedSeconds;
            job.state.exitReason = static_cast<int>(Finish::singlePoint);
            return;
        }
    } else {
        heat = COMPFG(job, xparam, true, true);
        std::copy_n(g.begin(), n, st.probeGradient.begin());
    }

    // Entry 5-6: nothing to do for a single point or a gradient already small.
    if (n > 0) job.state.GNORM = norm(g, n);
    if (kw.oneScf) {
        job.state.exitReason = static_cast<int>(Finish::singlePoint);
        return;
    }
    job.state.exitReason = static_cast<int>(Finish::gradientInitiallySmall);
    if (job.state.GNORM < s.gradientTolerance || n == 0) {
        job.state.lastScf = 1;
        heat = COMPFG(job, xparam, true, s.restart);
        return;
    }

    stopUnlessFinite(job, heat);

    // Entry 7.
    checkStopRequest(job.io);
    double cycleStart = cpuSeconds(job.io.clock);
    st.timeLeft -= cycleStart - st.timeStamp;
    st.timeStamp = cycleStart;

    for (;;) {
        ++counters.cycle;
        double previousDirectionNorm = reals.directionNorm;
        double directionNorm = reals.directionNorm;

        // Cycle 2-3: update the inverse Hessian and take its direction, unless
        // a rebuild is due or the direction would be poor.
        bool rebuild = counters.rebuildPending || reals.cosine <= resetCosine;
        if (!rebuild) {
            counters.updateCount += 2;
            std::vector<double> step(n), gradientChange(n);
            for (std::size_t i = 0; i < n; ++i) {
                step[i] = xparam[i] - st.lastPoint[i];
                gradientChange[i] = g[i] - st.lastGradient[i];
            }
            updateInverseHessian(st.inverseHessian, step, gradientChange, st.hessianTimesY, s.dfp);
            previousDirectionNorm = reals.directionNorm;
            directionNorm = searchDirection(st, g, n, job.state.GNORM, reals.cosine);
            reals.directionNorm = directionNorm;
            const bool accept = counters.updateCount == 0 ||
                                ((reals.predictedDrop <= 1.0 || reals.cosine > minimumCosine) &&
                                 reals.cosine > resetCosine);
            if (!accept) {
                reals.directionNorm = previousDirectionNorm;
                if (s.flepoDebug) writeRecords(job.io.report(), sinceCosLayout, {reals.cosine});
                rebuild = true;
            }
        }

        // Cycle 4: rebuild a diagonal inverse Hessian from one probe step.
        if (rebuild) {
            justRebuilt = true;
            for (std::size_t i = 0; i < n; ++i)
                st.probePoint[i] = g[i] >= 0.0 ? xparam[i] - reals.probeStep : xparam[i] + reals.probeStep;
            const double probeEnergy = evaluateWithGradientInto(job, st.probePoint, st.probeGradient);
            const std::vector<double>& gp = st.probeGradient;

            if (!s.geoOk && counters.cycle > 2 && job.state.GNORM / s.rootN > 20.0 && norm(gp, n) / job.state.GNORM > 10.0)
                abandon(job, g, gp, n);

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
            if (counters.cycle < 2) job.state.searchCosine = 1.0;

            if (probeLower) {
                if (s.flepoDebug) writeRecords(job.io.report(), replacedLayout, {heat, probeEnergy});
                std::copy_n(st.probePoint.begin(), n, xparam.begin());
                heat = probeEnergy;
                std::copy_n(gp.begin(), n, g.begin());
                job.state.GNORM = norm(g, n);
            } else {
                if (s.flepoDebug) writeRecords(job.io.report(), notReplacedLayout, {heat, probeEnergy});
                heat = COMPFG(job, xparam, true, false);
                job.state.searchCosine = 1.0;
            }
            previousDirectionNorm = reals.directionNorm;
            directionNorm = searchDirection(st, g, n, job.state.GNORM, reals.cosine);
            reals.directionNorm = directionNorm;
        }

        // Cycle 5-7.
        if (s.flepoDebug) printCurrentPoint(job, xparam, g, p, reals.alpha, n);
        counters.rebuildPending = false;
        std::copy_n(g.begin(), n, st.lastGradient.begin());
        std::copy_n(xparam.begin(), n, st.lastPoint.begin());
        const double initialAlpha =
            counters.updateCount == 0 || directionNorm == 0.0 ? 1.0
                                                              : reals.alpha * previousDirectionNorm / directionNorm;
        reals.predictedDrop = std::abs(initialAlpha * dotProduct(p.data(), g.data(), static_cast<int>(n)));

        // Cycle 8: Herbert's test on the predicted drop.
        if (counters.updateCount != 0 && reals.predictedDrop < s.herbertTolerance) {
            if (s.printCycles) writeRecords(job.io.report(), herbertLayout);
            finish(Finish::herbertsTest);
            return;
        }

        // Cycle 9: the search along p.
        cycleStartEnergy = heat;
        if (job.state.GNORM > 1.0 && directionNorm > 0.001) {
            reals.alpha = initialAlpha;
            LINMIN(job, xparam, reals.alpha, p, heat, lowerFound, searchConverged);
        } else {
            reals.alpha = directionNorm > 0.1 ? 0.1 / directionNorm : 1.0;
            for (int evaluation = 1;; ++evaluation) {
                for (std::size_t i = 0; i < n; ++i) xparam[i] = st.lastPoint[i] + reals.alpha * p[i];
                heat = COMPFG(job, xparam, true, false);
                if (evaluation >= 11 || heat <= cycleStartEnergy + 1.0e-5 ||
                    reals.alpha * directionNorm <= 1.0e-6)
                    break;
                reals.alpha *= 0.5;
            }
        }
        ++counters.eventCount;

        bool testsDone = false;
        if (!lowerFound) {
            // Cycle 11: back to the start of the cycle; a second failure right
            // after a rebuild ends the optimisation.
            counters.rebuildPending = true;
            if (s.printCycles) writeRecords(job.io.report(), noLowerPointLayout);
            heat = cycleStartEnergy;
            std::copy_n(st.lastGradient.begin(), n, g.begin());
            std::copy_n(st.lastPoint.begin(), n, xparam.begin());
            if (counters.updateCount == 0) {
                writeRecords(job.io.report(), searchEndedLayout);
                finish(Finish::lineSearchFailedTwice);
                return;
            }
            if (s.flepoDebug) writeRecords(job.io.report(), anotherAttemptLayout);
            reals.cosine = 0.0;
            testsDone = true;
        }

        if (!testsDone) {
            // Cycle 12: the gradient at the new point.
            if (justRebuilt) {
                std::fill_n(g.begin(), n, 0.0);
                justRebuilt = false;
            }
            heat = COMPFG(job, xparam, true, true);
            job.state.GNORM = norm(g, n);
            stopUnlessFinite(job, heat);
            if (s.printCycles && !searchConverged) writeRecords(job.io.report(), linminFailedLayout, {counters.cycle});

            // Cycle 13-14: step and energy change; the small-step and stationary counters.
            const double variableNorm = norm(xparam, n);
            double relativeStep = std::abs(reals.alpha * directionNorm);
            if (variableNorm != 0.0) relativeStep /= variableNorm;
            const double heatChange = cycleStartEnergy - heat;

            if (reals.alpha < 0.01 || lastLoweringEnergy - cycleStartEnergy < 1.0e-7) {
                smallSteps = reals.cosine >= resetCosine ? smallSteps + 1 : 0;
                if (smallSteps >= 5) reals.cosine = -1.0;
            } else if (reals.alpha > 0.1) {
                smallSteps = 0;
            }
            if (lastLoweringEnergy - cycleStartEnergy < 1.0e-7) {
                if (++stationaryCycles > 10) {
                    writeRecords(job.io.report(), stationaryLayout);
                    finish(Finish::petersTest);
                    return;
                }
            } else {
                stationaryCycles = 0;
                lastLoweringEnergy = cycleStartEnergy;
            }

            if (s.flepoDebug)
                writeRecords(job.io.report(), cycleDebugLayout,
                             {counters.eventCount, reals.cosine, relativeStep * variableNorm, reals.alpha,
                              -reals.predictedDrop, -heatChange, job.state.GNORM});

            // Cycle 16: convergence tests, then Peters' test on every component.
            std::string_view passed;
            if (relativeStep <= s.xTolerance)
                passed = xTestLayout;
            else if (std::abs(heatChange) <= s.heatTolerance)
                passed = heatTestLayout;
            else if (job.state.GNORM <= s.gradientTolerance * s.rootN)
                passed = gradientTestLayout;
            if (!passed.empty()) {
                if (s.printCycles) writeRecords(job.io.report(), passed);
                const bool everyComponentSmall =
                    std::all_of(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(n),
                                [&](double gi) { return std::abs(gi) <= s.gradientTolerance; });
                if (everyComponentSmall) {
                    if (s.printCycles) writeRecords(job.io.report(), petersLayout);
                    finish(Finish::petersTest);
                    return;
                }
                if (++gradientAttempts <= 1) {
                    reals.attemptReferenceEnergy = heat;
                    reals.cosine = 0.0;
                }
                if (s.printCycles) writeRecords(job.io.report(), howeverLayout, {s.gradientTolerance});
                if (std::abs(heat - reals.attemptReferenceEnergy) > s.attemptDrop) gradientAttempts = 0;
                if (gradientAttempts > attemptLimit) {
                    writeRecords(job.io.report(), attemptsLayout, {attemptLimit, s.attemptDrop});
                    finish(Finish::gradientNotJustified);
                    return;
                }
            }
        }

        // Cycle 17: the next probe step, the CPU budget and the dumps.
        const double energyChange = std::abs(cycleStartEnergy - heat);
        if (energyChange > 10.0) reals.cosine = 0.0;
        reals.probeStep = energyChange > 5.0 ? 0.01 : energyChange > 1.0 ? 0.005 : 0.002;

        checkStopRequest(job.io);
        const double now = cpuSeconds(job.io.clock);
        const double cycleSeconds = now - cycleStart;
        st.timeStamp = cycleStart = now;
        double shownSeconds = 0.0;  // a stop request adds 1.0e6 s, not shown as cycle time
        if (cycleSeconds < 1.0e5) {
            reals.cycleTimeEstimate = std::max(0.8 * reals.cycleTimeEstimate, cycleSeconds);
            shownSeconds = cycleSeconds;
        }
        st.timeLeft -= cycleSeconds;
        if (st.timeLeft < 0.0) st.timeLeft = -0.1;

        const double shownTimeLeft = std::min(st.timeLeft, 9999999.9);
        const double shownGradient = std::min(job.state.GNORM, 999999.999);
        if (st.budgetAtLastDump - st.timeLeft > s.dumpIntervalSeconds) {
            counters.restartMode = RestartMode::periodicDump;
            counters.savedScfCount = job.state.scfCount;
            counters.spare[0] = lineSearchStarted(job) ? 1 : 0;
            reals.searchCosine = job.state.searchCosine;
            double dumpSeconds = accumulatedSeconds + cpuSeconds(job.io.clock) - job.io.clock.jobStartTime;
            optimizerRestart(job, dumpSeconds, xparam, st.probeGradient, st.lastPoint, heat, counters, reals);
            st.budgetAtLastDump = st.timeLeft;
            if (s.printCycles)
                writeRecords(job.io.report(), restartWrittenLayout, {shownTimeLeft, shownGradient, heat});
        } else if (s.printCycles) {
            writeRecords(job.io.report(), cycleLayout,
                         {counters.cycle, std::min(shownSeconds, 9999.99), shownTimeLeft, shownGradient, heat});
        }

        if (timeFactor * reals.cycleTimeEstimate >= st.timeLeft) {
            writeRecords(job.io.report(), notEnoughTimeLayout);
            accumulatedSeconds += cpuSeconds(job.io.clock) - job.io.clock.jobStartTime;
            reals.earlierRunsSeconds = accumulatedSeconds;
            counters.restartMode = RestartMode::timeUpDump;
            counters.savedScfCount = job.state.scfCount;
            counters.spare[0] = lineSearchStarted(job) ? 1 : 0;
            reals.searchCosine = job.state.searchCosine;
            optimizerRestart(job, accumulatedSeconds, xparam, st.probeGradient, st.lastPoint, heat, counters, reals);
            job.io.report().flush();
            throw JobStop(ExitStatus::normal, "");
        }

        if (reals.cosine < resetCosine) std::fill(st.probeGradient.begin(), st.probeGradient.end(), 0.5);
    }
}

}  // namespace quorb
