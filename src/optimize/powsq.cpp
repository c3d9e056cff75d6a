/*
 * Reduces the gradient to below a limit through repeated line searches. POWSQ first displaces the
 * variables one at a time to fill H and S, then cycles: it solves for a combination u of the rows
 * of H, turns it through S into a direction p, lets SEARCH walk along p, and has replaceRow feed
 * the observed gradient change back into H and S. PowsqState links these steps, and replaceRow
 * must read the two points SEARCH leaves there before the next search resets them. Between cycles
 * GMIN1 is the gradient at x and GMIN its norm. CPU time is checked after each displacement and
 * each cycle, so that a restart file can be written before the limit.
 */
#include "optimize/powsq.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string_view>

#include "common/calculation_state.h"
#include "common/dot_product.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "energy/heat_of_formation.h"
#include "optimize/optimizer_start.h"
#include "optimize/restart_file.h"
#include "scf/eigen_solvers.h"

namespace quorb {

namespace {

constexpr double finiteDifferenceStep = 0.00529167;  // for lengths and angles alike
// Added to the displaced variable's own gradient component, which shifts its diagonal element of H
// by -1.0e-5 / 0.00529167, about -0.0019. A variable whose displacement changes no gradient thus
// still gets a nonzero row to normalise.
constexpr double diagonalBump = 1.0e-5;
// Nonzero rows of H have unit length, so P has ones on its diagonal and eigenvalues that sum to n.
// The floor is therefore independent of the size of the force constants.
constexpr double eigenvalueFloor = 0.0001;
// With S twice the row scale, a linear gradient is cancelled at alpha = 0.5 in the first search.
constexpr double initialStepFactor = 2.0;
constexpr double replacedColumnDivisor = 0.529167;
constexpr double defaultGradientLimit = 0.4;
constexpr double preciseGradientLimit = 0.01;
constexpr double lowestGradientLimit = 0.001;
// The float 0.001 widened to double is slightly above 0.001, so a GNORM of exactly 0.001 also
// takes the reset branch and keeps its value.
constexpr double singlePrecisionLowest = static_cast<double>(0.001f);
constexpr double largestTrialStep = static_cast<double>(0.2f);
constexpr int searchEvaluationLimit = 10;

constexpr std::string_view timeForThisStepLayout = "(/,/,10X,' TIME FOR THIS STEP =',F10.2,' SECONDS')";
constexpr std::string_view gnormTooLowLayout = "(/,A)";
constexpr std::string_view xparamLayout = "(' XPARAM',6F10.6)";
constexpr std::string_view restartingAtPointLayout = "(/,/,10X,' RESTARTING AT POINT',I3)";
constexpr std::string_view restartingInCyclesLayout = "(/,/,10X,'RESTARTING IN OPTIMISATION',' ROUTINES')";
constexpr std::string_view variablesLayout = "(5(2I3,F10.4))";
constexpr std::string_view startingGradientsLayout = "(3X,8F9.4)";
constexpr std::string_view pointGradientLayout = "(I3,12(8F9.4,/,3X))";
constexpr std::string_view stepTimeLayout = "(' TIME FOR STEP:',F8.2,' LEFT',F8.2)";
constexpr std::string_view matrixLayout = "(8F10.4)";
constexpr std::string_view searchVectorLayout = "(8F10.5)";
constexpr std::string_view restartWrittenLayout =
    "('  RESTART FILE WRITTEN,  TIME LEFT:',F9.1,' GRAD.:',F10.3,' HEAT:',G14.7)";
constexpr std::string_view cycleLayout =
    "(' CYCLE:',I5,' TIME:',F6.1,' TIME LEFT:',F9.1,' GRAD.:',F10.3,' HEAT:',G14.7)";
constexpr std::string_view vectorLayout = "(6F12.6)";
constexpr std::string_view searchStartLayout = "(' GRADIENT AT START OF SEARCH:',F16.6)";
constexpr std::string_view looksLayout = "(' LOOKS',I3,' ALPHA =',F12.6,' GRADIENT',F12.3,' G  =',F16.6)";
constexpr std::string_view searchExitLayout = "(' AT EXIT FROM SEARCH')";
constexpr std::string_view searchXLayout = "(' XPARAM',6F12.6)";
constexpr std::string_view searchNextLayout = "(' GNEXT1',6F12.6)";
constexpr std::string_view searchMinLayout = "(' GMIN1 ',6F12.6)";
constexpr std::string_view searchStepsLayout = "(' AMIN, ANEXT,GMIN',4F12.6)";

constexpr int exitReasonPowsq = 11;

double euclidean(const std::vector<double>& v, std::size_t n) { return std::sqrt(dotProduct(v.data(), v.data(), n)); }

void writeVector(std::ostream& out, std::string_view layout, const std::vector<double>& v, std::size_t n) {
    writeRecords(out, layout, std::vector<FormatItem>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)));
}

// The CPU budget of the run.
struct Budget {
    // Times are CPU seconds. The limit counts from the start of the job, not from entry to POWSQ.
    double limit = 0.0;
    double timeLeft = 0.0;
    // Value of timeLeft at the last periodic dump; its excess over the current timeLeft is the
    // time used since then.
    double atLastDump = 0.0;
    double stamp = 0.0;
    // Makes the next cycle report the restart file in place of the usual cycle line, then is
    // cleared.
    bool restartWritten = false;
};

// What SEARCH leaves besides the state: the gradient of its best point,
// for the row replacement, and whether it returned to its start.
struct SearchOutcome {
    // Kept apart from GMIN1, which SEARCH resets to the starting gradient when it goes back to its
    // start.
    std::vector<double> bestGradient;
};

// Looks along p for the step at which the gradient becomes orthogonal to
// the one it started from: secant steps on G(alpha) = g0.g(x0 + alpha p),
// keeping the point of the smallest gradient norm.
SearchOutcome SEARCH(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x,
                     const std::vector<double>& p, PowsqState& w, double& heat) {
    const std::size_t n = state.variables.count;
    const bool print = setup.settings.printLineSearch;
    std::ostream& report = io.report();
    // The start is copied because x and GMIN1 are overwritten during the search and may have to be
    // put back.
    const std::vector<double> x0 = x, g0 = w.GMIN1;
    std::vector<double> xBest = x;
    w.GNEXT1 = w.GMIN1;
    // The last alpha of the previous search is the first trial here, cut to 0.2 in size with its
    // sign kept.
    if (std::abs(w.alpha) > largestTrialStep) w.alpha = std::copysign(0.2, w.alpha);
    if (print) {
        writeRecords(report, "(' SEARCH DIRECTION VECTOR')");
        writeVector(report, vectorLayout, p, n);
        writeRecords(report, "(' INITIAL GRADIENT VECTOR')");
        writeVector(report, vectorLayout, g0, n);
    }
    const double G0 = dotProduct(g0.data(), g0.data(), n);
    if (print) writeRecords(report, searchStartLayout, {std::sqrt(G0)});
    w.AMIN = 0.0;
    // localBest ranks the points of this search only, while w.GMIN is the best norm of the whole
    // run. A search can thus supply a gradient change for replaceRow without improving on the run.
    double localBest = 1.0e9;
    // Point A is the start. The huge GB marks B as unset, so the first evaluation replaces B
    // whatever alphaB was carried in.
    double alphaA = 0.0, GA = G0, alphaB = w.alphaB, GB = 1.0e9;
    for (int k = 0;; ++k) {
        for (std::size_t i = 0; i < n; ++i) x[i] = x0[i] + w.alpha * p[i];
        // A zero incoming gradient makes the gradient routine refresh its corrections.
        if (k == 1) std::fill(state.gradientVector.begin(), state.gradientVector.end(), 0.0);
        heat = COMPFG(setup, state, io, x, true, true);
        ++w.looks;
        const std::vector<double> gNew(state.gradientVector.begin(),
                                       state.gradientVector.begin() + static_cast<std::ptrdiff_t>(n));
        const double G = dotProduct(g0.data(), gNew.data(), n);
        const double q = euclidean(gNew, n);
        if (print) writeRecords(report, looksLayout, {w.looks, w.alpha, q, G});
        if (q < localBest) {
            localBest = q;
            // The earlier point moves up only if the new best lies more than 0.01 away; otherwise
            // the older one stays, since replaceRow divides by AMIN - ANEXT and a tiny gap would
            // magnify noise in the gradients.
            if (std::abs(w.AMIN - w.alpha) > 0.01) {
                w.ANEXT = w.AMIN;
                w.GNEXT1 = w.GMIN1;
            }
            w.AMIN = w.alpha;
            w.GMIN1 = gNew;
            if (q < w.GMIN) {
                xBest = x;
                w.GMIN = q;
            }
        }
        // Ends after at most ten evaluations (k = 9), or once the gradient is nearly orthogonal to
        // g0. If g0 is zero, G is zero too and the second test stops the loop before G / G0 is
        // formed.
        if (k + 2 > searchEvaluationLimit || std::abs(G) < 0.02 || std::abs(G / G0) < 0.1) break;
        // A point no better than both secant points ends the search, unless it is the first to
        // change sign: then a zero lies between, and the secant can close in on it.
        const bool crossedZero = GA * GB > 0.0 && G * GA < 0.0;
        if (std::abs(G) >= std::max(std::abs(GA), std::abs(GB)) && !crossedZero) break;
        // The new point replaces whichever secant point has the larger |G|; on a tie it replaces
        // B.
        if (std::abs(GA) > std::abs(GB)) {
            alphaA = w.alpha;
            GA = G;
        } else {
            alphaB = w.alpha;
            GB = G;
        }
        if (GA == GB) break;  // no secant through two equal values
        // Limits the extrapolation to three times the A-B distance. With G0 = 100 and G falling as
        // 100(1 - 2 alpha), alpha = 0.1 gives 80 and t = 5, cut to 3, so alpha becomes 0.3. There
        // G = 40 replaces A, t = 40 / (40 - 80) = -1, and alpha = 0.3 + 0.2 = 0.5, where G is
        // zero.
        const double t = std::clamp(GA / (GA - GB), -3.0, 3.0);
        w.alpha = alphaA + t * (alphaB - alphaA);
    }
    w.alphaB = alphaB;
    // xBest is still the start unless some point beat w.GMIN. The heat is not restored with it: it
    // stays that of the last evaluation until finish recomputes it.
    x = xBest;
    if (print) {
        writeRecords(report, searchExitLayout);
        writeVector(report, searchXLayout, x, n);
        writeVector(report, searchNextLayout, w.GNEXT1, n);
        writeVector(report, searchMinLayout, w.GMIN1, n);
        writeRecords(report, searchStepsLayout, {w.AMIN, w.ANEXT, w.GMIN});
    }
    // Taken before the reset below, because replaceRow needs the gradient that belongs to AMIN.
    SearchOutcome outcome{w.GMIN1};
    if (euclidean(w.GMIN1, n) > w.GMIN) {
        // No point beat the best norm known before: back to the start, whose
        // gradient is the one the next cycle must work from.
        x = x0;
        w.GMIN1 = g0;
    }
    return outcome;
}

// Replaces the row of H that contributed most to the step by the
// normalised gradient change seen along p, and its column of S by p.
void replaceRow(PowsqState& w, std::vector<double> p, const std::vector<double>& u, const std::vector<double>& r,
                const std::vector<double>& g, std::size_t n) {
    // GNEXT1 and g are the gradients at ANEXT and AMIN, so y is the gradient change per unit of
    // alpha along p.
    const double step = w.AMIN - w.ANEXT;
    if (step == 0.0) return;  // no gradient change to learn from
    std::vector<double> y(n), v(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = (g[i] - w.GNEXT1[i]) / step;
    const double gg = dotProduct(g.data(), g.data(), n);
    // Removes from y its part along g, so that the new row describes only how the gradient changes
    // at right angles to g. The guard leaves y as it is when g is zero.
    const double c = gg > 0.0 ? dotProduct(y.data(), g.data(), n) / gg : 0.0;
    for (std::size_t i = 0; i < n; ++i) v[i] = y[i] - c * g[i];
    const double length = euclidean(v, n);
    // y was parallel to g or zero, so nothing is left to normalise and the old row stays.
    if (length == 0.0) return;
    const double s = 1.0 / length;
    // The products u[i] r[i] add up to the squared length of the part of the gradient that the
    // rows account for, so the largest marks the row that dominated the step. The lowest index
    // wins a tie.
    std::size_t k = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (std::abs(u[i] * r[i]) > std::abs(u[k] * r[k])) k = i;
    for (std::size_t j = 0; j < n; ++j) {
        // Row and column share the factor s and must change together: S column k has to remain the
        // displacement that produces row k. The minus sign matches the finite-difference rows.
        w.H[k + n * j] = -v[j] * s;
        w.S[j + n * k] = p[j] * s / replacedColumnDivisor;
    }
}

}  // namespace

void POWSQ(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x, double& heat) {
    const JobSettings& k = setup.settings;
    std::ostream& report = io.report();
    const std::size_t n = state.variables.count;
    fillFromVariables(state.variables, x);
    if (state.gradientVector.size() < n) state.gradientVector.resize(n, 0.0);
    const bool debug = k.printPowsq;

    if (k.timeLimitGiven)
        writeRecords(report, timeForThisStepLayout, {k.timeLimitSeconds});
    // The limit applies to each gradient component. A given GNORM overrides both defaults, and LET
    // allows values below 0.001.
    double gradientLimit = k.precise ? preciseGradientLimit : defaultGradientLimit;
    if (k.gnormWordValue) {
        gradientLimit = *k.gnormWordValue;
        if (gradientLimit < singlePrecisionLowest && !k.letWord) {
            writeRecords(report, gnormTooLowLayout, {"  GNORM HAS BEEN SET TOO LOW, RESET TO 0.001"});
            gradientLimit = lowestGradientLimit;
        }
    }
    checkStopRequest(io);
    Budget budget;
    budget.limit = k.timeLimitSeconds;
    budget.stamp = cpuSeconds(io.clock);
    budget.timeLeft = budget.atLastDump = budget.limit;
    state.lastScf = 0;
    int cycles = 0;

    PowsqState w;
    w.H.assign(n * n, 0.0);
    w.S.assign(n * n, 0.0);
    if (k.restart) {
        // Only GMIN1 is in the file. It is copied to gradientVector, from which GMIN is computed
        // below, and to GNEXT1, the reference gradient of any displacements still to be done.
        powsqRestart(setup, state, io, 0, x, w, &x);
        std::copy(w.GMIN1.begin(), w.GMIN1.end(), state.gradientVector.begin());
        w.GNEXT1 = w.GMIN1;
        writeVector(report, xparamLayout, x, n);
        if (w.hessianPoint > 0) writeRecords(report, restartingAtPointLayout, {w.hessianPoint});
        else writeRecords(report, restartingInCyclesLayout);
        heat = w.heat;
    }
    if (debug) {
        writeRecords(report, "(' XPARAM')");
        std::vector<FormatItem> items;
        for (std::size_t i = 0; i < n; ++i)
            items.insert(items.end(), {state.variables.entries[i].atom, state.variables.entries[i].slot, x[i]});
        writeRecords(report, variablesLayout, items);
    }
    if (!k.restart) {
        std::fill(state.gradientVector.begin(), state.gradientVector.end(), 0.0);
        heat = w.heat = COMPFG(setup, state, io, x, true, true);
    }
    if (debug) {
        writeRecords(report, "(' STARTING GRADIENTS')");
        writeVector(report, startingGradientsLayout, state.gradientVector, n);
    }
    w.GMIN = euclidean(state.gradientVector, n);
    w.GMIN1.assign(state.gradientVector.begin(), state.gradientVector.begin() + static_cast<std::ptrdiff_t>(n));
    w.GNEXT1 = w.GMIN1;

    // Re-evaluates at the final x with lastScf set, then puts GMIN1 back into gradientVector, so
    // that the reported gradient is the one the search accepted.
    const auto finish = [&] {
        std::fill(state.gradientVector.begin(), state.gradientVector.end(), 0.0);
        state.lastScf = 1;
        heat = COMPFG(setup, state, io, x, true, true);
        std::copy(w.GMIN1.begin(), w.GMIN1.end(), state.gradientVector.begin());
        state.GNORM = euclidean(w.GMIN1, n);
        state.exitReason = exitReasonPowsq;
    };
    // Nothing to optimise: the start point is the answer.
    if (n == 0) {
        finish();
        return;
    }
    const auto dump = [&](int mode) {
        w.heat = heat;
        powsqRestart(setup, state, io, mode, x, w);
    };
    // The callers go on as if this does not return: the dump comes first, then the job ends.
    const auto timeOut = [&] {
        dump(1);
        stopWithRestartWritten(io);
    };

    double stepSeconds = 0.0;
    if (w.hessianPoint >= 0) {
        // hessianPoint is 1-based. A file dumped after variable 3 comes back as 4, so the loop
        // starts at i = 3; after the last variable it comes back as n + 1, the loop is skipped and
        // only the scaling below is done.
        for (std::size_t i = static_cast<std::size_t>(std::max(w.hessianPoint, 1)) - 1; i < n; ++i) {
            checkStopRequest(io);
            const double t0 = cpuSeconds(io.clock);
            x[i] += finiteDifferenceStep;
            heat = COMPFG(setup, state, io, x, true, true);
            // A single-SCF run ends after the first displacement, with x put back before the final
            // evaluation.
            if (k.oneScf) {
                x[i] -= finiteDifferenceStep;
                finish();
                return;
            }
            if (debug) {
                std::vector<FormatItem> items{static_cast<int>(i) + 1};
                items.insert(items.end(), state.gradientVector.begin(),
                             state.gradientVector.begin() + static_cast<std::ptrdiff_t>(n));
                writeRecords(report, pointGradientLayout, items);
            }
            state.gradientVector[i] += diagonalBump;
            x[i] -= finiteDifferenceStep;
            // Row i is minus the gradient change per unit displacement: a component that rises
            // from 2.0 to 2.1 gives -0.1 / 0.00529167, about -18.9. With this sign, adding rows
            // that match the gradient gives a displacement that cancels it.
            for (std::size_t j = 0; j < n; ++j)
                w.H[i + n * j] = -(state.gradientVector[j] - w.GNEXT1[j]) / finiteDifferenceStep;
            checkStopRequest(io);
            budget.stamp = cpuSeconds(io.clock);
            stepSeconds = budget.stamp - t0;
            budget.timeLeft = budget.limit - (budget.stamp - io.clock.jobStartTime);
            if (k.printDerivativeTime) writeRecords(report, stepTimeLayout, {stepSeconds, budget.timeLeft});
            // Set only when row i is complete, so a dump never counts a half-filled row.
            w.hessianPoint = static_cast<std::int32_t>(i) + 1;
            if (budget.atLastDump - budget.timeLeft > k.dumpIntervalSeconds) {
                budget.atLastDump = budget.timeLeft;
                dump(2);
                budget.restartWritten = true;
            }
            // Stops while there is still time to write the file: a 30 second step with 60 seconds
            // left is already too long.
            if (2.0 * stepSeconds >= budget.timeLeft) timeOut();
        }
        if (debug) {
            writeRecords(report, "(/,/,10X,'UN-NORMALIZED HESSIAN MATRIX')");
            writeVector(report, matrixLayout, w.H, n * n);
        }
        // Scales each row to unit length and puts the matching displacement into S. A row (-3, -4)
        // has scale 0.2 and S = 0.4; moving by 0.4 changes the gradient by (1.2, 1.6), minus twice
        // the scaled row.
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (std::size_t j = 0; j < n; ++j) sum += w.H[i + n * j] * w.H[i + n * j];
            const double rowScale = sum > 0.0 ? 1.0 / std::sqrt(sum) : 1.0;
            for (std::size_t j = 0; j < n; ++j) w.H[i + n * j] *= rowScale;
            w.S[i + n * i] = initialStepFactor * rowScale;
        }
        if (debug) {
            writeRecords(report, "(/,/,10X,'HESSIAN MATRIX')");
            writeVector(report, matrixLayout, w.H, n * n);
        }
        // Set only after scaling, so that a restart neither scales the rows twice nor leaves them
        // unscaled.
        w.hessianPoint = -99;
        // A cycle needs several gradient evaluations, so the first one is estimated at four
        // displacements; the test below then asks for eight.
        stepSeconds *= 4.0;
        if (budget.atLastDump - budget.timeLeft > k.dumpIntervalSeconds) {
            budget.atLastDump = budget.timeLeft;
            dump(2);
            budget.restartWritten = true;
        }
        if (2.0 * stepSeconds >= budget.timeLeft) timeOut();
    }

    std::vector<double> r(n), u(n), p(n), eigenvalues, vectors;
    for (;;) {
        w.P.resize(n);
        // P is symmetric, so only j <= i is computed and stored.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                double sum = 0.0;
                for (std::size_t l = 0; l < n; ++l) sum += w.H[i + n * l] * w.H[j + n * l];
                w.P.values[packedIndex(i, j)] = sum;
            }
        // r = H g, the right-hand side of the normal equations P u = r, whose solution makes the
        // rows weighted by u match the gradient as closely as possible.
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (std::size_t l = 0; l < n; ++l) sum += w.H[i + n * l] * w.GMIN1[l];
            r[i] = sum;
        }
        if (debug) {
            writeRecords(report, "(/,10X,'P MATRIX IN POWSQ')");
            if (io.trace) io.trace->packedMatrix(w.P, static_cast<int>(n));
        }
        // The eigenvalue solver works on a copy, so w.P is intact for a later dump. The code below
        // relies on ascending eigenvalues, with vector e starting at e * n.
        std::vector<double> a = w.P.values;
        HQRII(report, a, static_cast<int>(n), static_cast<int>(n), eigenvalues, vectors);
        // u = P^-1 r over the combinations P can resolve: those below the
        // floor (with Cartesian variables the rigid motions, which change no
        // gradient) are left out, as in a least-squares solution.  Only when
        // no combination is resolved is the softest one followed.
        if (eigenvalues[n - 1] < eigenvalueFloor) {
            std::copy_n(vectors.begin(), n, u.begin());
        } else {
            std::fill(u.begin(), u.end(), 0.0);
            for (std::size_t e = 0; e < n; ++e) {
                if (eigenvalues[e] < eigenvalueFloor) continue;
                const double* v = vectors.data() + e * n;
                // Dividing by an eigenvalue below the floor would magnify this component more than
                // 10000 times, hence the skip above.
                const double coefficient = dotProduct(v, r.data(), n) / eigenvalues[e];
                for (std::size_t i = 0; i < n; ++i) u[i] += coefficient * v[i];
            }
        }
        // Turns the row coefficients into a displacement of the variables.
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (std::size_t j = 0; j < n; ++j) sum += w.S[i + n * j] * u[j];
            p[i] = sum;
        }
        if (debug) {
            writeRecords(report, "(' SEARCH VECTOR')");
            writeVector(report, searchVectorLayout, p, n);
        }
        const SearchOutcome searched = SEARCH(setup, state, io, x, p, w, heat);
        // With one variable there is no other direction to try, so a single search ends the run
        // without a test of the limit.
        if (n == 1) break;
        // Tests components, not the norm: nine variables just under 0.4 pass with a norm near 1.2.
        // It comes after the search, so at least one search is made even from a converged start.
        if (std::all_of(w.GMIN1.begin(), w.GMIN1.end(), [&](double g) { return std::abs(g) < gradientLimit; })) break;
        // Must run before GNEXT1 is overwritten. It also matters after a search that went back to
        // its start, since the changed row is what gives the next cycle a different direction.
        replaceRow(w, p, u, r, searched.bestGradient, n);
        w.GNEXT1 = w.GMIN1;

        checkStopRequest(io);
        const double previousStamp = budget.stamp;
        budget.stamp = cpuSeconds(io.clock);
        ++cycles;
        budget.timeLeft = budget.limit - (budget.stamp - io.clock.jobStartTime);
        const double cycleSeconds = budget.stamp - previousStamp;
        // The largest value that fits the F9.1 field.
        const double shownTimeLeft = std::min(budget.timeLeft, 9999999.9);
        if (budget.restartWritten) {
            writeRecords(report, restartWrittenLayout, {shownTimeLeft, w.GMIN, heat});
            budget.restartWritten = false;
        } else {
            writeRecords(report, cycleLayout, {cycles, std::min(cycleSeconds, 9999.9), shownTimeLeft, w.GMIN, heat});
        }
        if (k.printDerivativeTime) writeRecords(report, stepTimeLayout, {cycleSeconds, budget.timeLeft});
        if (budget.atLastDump - budget.timeLeft > k.dumpIntervalSeconds) {
            budget.atLastDump = budget.timeLeft;
            dump(2);
            budget.restartWritten = true;
        }
        if (2.0 * cycleSeconds >= budget.timeLeft) timeOut();
    }
    finish();
}

}  // namespace quorb
