/*
 * Drives a gradient to zero by minimising its sum of squares, treating the gradient components as
 * residuals. Each cycle takes a damped least-squares direction from an approximate Jacobian kept
 * as Q R, lets LOCMIN search along it, and then corrects the Jacobian from the observed gradient
 * change. After three such cycles, or after a search that ends higher than it began, the direction
 * is instead one built to be orthogonal to the last. NllsqState holds what the iteration needs to
 * continue, so it can be dumped and read back, and the CPU budget decides when that forces a stop.
 */
#include "optimize/nllsq.h"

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
#include "common/stop_job.h"
#include "energy/heat_of_formation.h"
#include "geometry/geometry_print.h"
#include "optimize/optimizer_start.h"
#include "optimize/restart_file.h"

namespace quorb {

namespace {

constexpr double defaultGradientLimit = 0.4;
constexpr double lowestGradientLimit = 0.001;
constexpr int defaultCycleLimit = 100;
// sinceOrthogonal is raised before it is compared, so after a reset to 0 three damped cycles run
// and the fourth is orthogonal.
constexpr int normalCyclesPerOrthogonalSearch = 3;

constexpr std::string_view gnormTooLowLayout = "(/,A)";
constexpr std::string_view cyclesLayout = "(/,10X,'NUMBER OF CYCLES TO BE RUN =',I5)";
constexpr std::string_view downhillLayout =
    "(' ',5X,'ATTEMPT TO GO DOWNHILL IS UNSUCCESSFUL AFTER',I5,5X,'ORTHOGONAL SEARCHES')";
constexpr std::string_view notOptimizableLayout =
    "(' SYSTEM DOES NOT APPEAR TO BE OPTIMIZABLE.',/,' THIS CAN HAPPEN IF (A) IT WAS OPTIMIZED TO BEGIN WITH',/,"
    "' OR                 (B) IT IS NEITHER A GROUND NOR A',' TRANSITION STATE')";
constexpr std::string_view xTestLayout = "('0TEST ON X SATISFIED, NUMBER OF FUNCTION CALLS = ',I5)";
constexpr std::string_view ssqTestLayout = "('0TEST ON SSQ SATISFIED, NUMBER OF FUNCTION CALLS = ',I5)";
constexpr std::string_view restartWrittenLayout =
    "('  RESTART FILE WRITTEN,  TIME LEFT:',F9.1,' GRAD.:',F10.3,' HEAT:',G14.7)";
constexpr std::string_view cycleLayout =
    "(' CYCLE:',I5,' TIME:',F6.1,' TIME LEFT:',F9.1,' GRAD.:',F10.3,' HEAT:',G14.7)";

enum class Finish : int { converged = 10, cycleLimit = 12 };

// A Givens rotation [c s; -s c] that turns (a, b) into (r, 0).
struct Rotation {
    double c = 1.0, s = 0.0;
};

// For (3, 4), r is 5 and the rotation is c = 0.6, s = 0.8. Two zeros give the identity instead of
// a division by zero.
Rotation rotationOf(double a, double b) {
    const double r = std::hypot(a, b);
    if (r == 0.0) return {};
    return {a / r, b / r};
}

// The factored Jacobian J = Q R, n x n, column by column.
struct Factors {
    // Q and R are references into NllsqState, so each update here is also what a restart file
    // receives.
    std::size_t n;
    std::vector<double>& Q;
    std::vector<double>& R;

    double& q(std::size_t i, std::size_t j) { return Q[i + n * j]; }
    double& r(std::size_t i, std::size_t j) { return R[i + n * j]; }

    // Rows i and k of R turned by G, columns i and k of Q by G^T: Q R is unchanged.
    void rotate(std::size_t i, std::size_t k, const Rotation& G) {
        // Whole rows are turned, not just the upper triangle, because addRankOne fills the
        // subdiagonal for a while.
        for (std::size_t j = 0; j < n; ++j) {
            const double a = r(i, j), b = r(k, j);
            r(i, j) = G.c * a + G.s * b;
            r(k, j) = -G.s * a + G.c * b;
        }
        for (std::size_t m = 0; m < n; ++m) {
            const double a = q(m, i), b = q(m, k);
            q(m, i) = G.c * a + G.s * b;
            q(m, k) = -G.s * a + G.c * b;
        }
    }

    // J v.
    std::vector<double> times(const std::vector<double>& v) {
        std::vector<double> Rv(n, 0.0), Jv(n, 0.0);
        // Starting at j = i relies on R being upper triangular.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i; j < n; ++j) Rv[i] += r(i, j) * v[j];
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < n; ++k) Jv[i] += q(i, k) * Rv[k];
        return Jv;
    }

    // J += u d^T, keeping Q orthogonal and R upper triangular.
    void addRankOne(const std::vector<double>& u, const std::vector<double>& d) {
        // Since J + u d^T = Q (R + v d^T), the work is to fold v into its first element, add one
        // row, and restore the triangle. n must be at least 1, as n - 1 is unsigned.
        std::vector<double> v(n, 0.0);  // Q^T u
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i) v[k] += q(i, k) * u[i];
        // Going from the bottom up, each rotation clears one element of v and puts at most one
        // nonzero below the diagonal of R in each column.
        for (std::size_t i = n - 1; i >= 1; --i) {
            const Rotation G = rotationOf(v[i - 1], v[i]);
            v[i - 1] = G.c * v[i - 1] + G.s * v[i];
            v[i] = 0.0;
            rotate(i - 1, i, G);
        }
        // Only v[0] is left, so the rank-one term touches just the first row.
        for (std::size_t j = 0; j < n; ++j) r(0, j) += v[0] * d[j];
        // The second sweep runs downwards and removes the subdiagonal again; the explicit zero
        // discards rounding residue.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const Rotation G = rotationOf(r(i, i), r(i + 1, i));
            rotate(i, i + 1, G);
            r(i + 1, i) = 0.0;
        }
    }

    // The d that minimises |R d - y|^2 + lambda^2 |d|^2: the rows of
    // lambda I are rotated into a copy of R, then back substitution.
    std::vector<double> dampedStep(const std::vector<double>& y, double lambda) {
        // R itself must survive, because the Broyden update needs the undamped factors. For n = 1
        // with R = 1, y = -2 and lambda = 2 the result is -2 / (1 + 4) = -0.4.
        std::vector<double> T(R), b(y), w(n);
        const auto t = [&](std::size_t i, std::size_t j) -> double& { return T[i + n * j]; };
        for (std::size_t i = 0; i < n; ++i) {
            std::fill(w.begin(), w.end(), 0.0);
            w[i] = lambda;
            double beta = 0.0;
            for (std::size_t k = i; k < n; ++k) {
                if (w[k] == 0.0) continue;
                const Rotation G = rotationOf(t(k, k), w[k]);
                for (std::size_t j = k; j < n; ++j) {
                    const double a = t(k, j), c = w[j];
                    t(k, j) = G.c * a + G.s * c;
                    w[j] = -G.s * a + G.c * c;
                }
                const double a = b[k];
                b[k] = G.c * a + G.s * beta;
                beta = -G.s * a + G.c * beta;
            }
        }
        std::vector<double> d(n, 0.0);
        for (std::size_t i = n; i-- > 0;) {
            double sum = b[i];
            for (std::size_t j = i + 1; j < n; ++j) sum -= t(i, j) * d[j];
            // A zero pivot gives a zero component instead of a division by zero.
            d[i] = t(i, i) != 0.0 ? sum / t(i, i) : 0.0;
        }
        return d;
    }
};

void setIdentity(std::vector<double>& M, std::size_t n) {
    M.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) M[i + n * i] = 1.0;
}

double euclidean(const std::vector<double>& v, std::size_t n) { return std::sqrt(dotProduct(v.data(), v.data(), n)); }

// The CPU budget of the run.
struct Budget {
    double timeLeft = 0.0;
    // Value of timeLeft when the last restart dump was made, so the difference is the CPU time
    // used since.
    double atLastDump = 0.0;
    double stamp = 0.0;
    // Set after a periodic dump; the next accepted cycle then reports the dump in place of its
    // usual line.
    bool dumpMarked = false;
};

// Seconds since the last stamp, charged to the budget.
double chargeCycle(JobIo& io, Budget& budget) {
    checkStopRequest(io);
    const double now = cpuSeconds(io.clock);
    const double cycleSeconds = now - budget.stamp;
    budget.stamp = now;
    budget.timeLeft -= cycleSeconds;
    return cycleSeconds;
}

// Stores the current point and SCF count before writing, so that the restart resumes at an x that
// belongs to the saved g, Q and R. It does not return.
[[noreturn]] void timeOut(const JobSetup& setup, CalculationState& state, JobIo& io, NllsqState& nllsq,
                          const std::vector<double>& x) {
    nllsq.x0.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(state.variables.count));
    nllsq.counters.savedScfCount = state.scfCount;
    nllsqRestart(setup, state, io, 1, nllsq);
    stopWithRestartWritten(io);
}

}  // namespace

void NLLSQ(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x, double& heat) {
    const JobSettings& k = setup.settings;
    std::ostream& report = io.report();
    const std::size_t n = state.variables.count;
    fillFromVariables(state.variables, x);
    if (state.gradientVector.size() < n) state.gradientVector.resize(n, 0.0);

    double gradientLimit = k.gnormWordValue.value_or(defaultGradientLimit);
    // A limit below 0.001 is raised to it unless letWord is set.
    if (gradientLimit < lowestGradientLimit && !k.letWord) {
        writeRecords(report, gnormTooLowLayout, {"  GNORM HAS BEEN SET TOO LOW, RESET TO 0.001"});
        gradientLimit = lowestGradientLimit;
    }
    int cycleLimit = defaultCycleLimit;
    if (k.cycleLimit) {
        cycleLimit = *k.cycleLimit;
        writeRecords(report, cyclesLayout, {cycleLimit});
    }
    checkStopRequest(io);
    Budget budget;
    budget.stamp = cpuSeconds(io.clock);
    // Time the job used before this point is charged too: with a limit of 3600 s and 100 s gone,
    // 3500 s remain.
    budget.timeLeft = k.timeLimitSeconds - (budget.stamp - io.clock.jobStartTime);
    budget.atLastDump = k.timeLimitSeconds;

    // Converged is assumed from the start; the cycle limit is the one exit below that overwrites
    // it.
    state.exitReason = static_cast<int>(Finish::converged);
    state.lastScf = 0;
    NllsqState nllsq;
    // Evaluates again at the final x, because LOCMIN may have made its last evaluation at another
    // point. lastScf is set before that call, and GNORM comes from the gradient it leaves.
    const auto finish = [&] {
        state.lastScf = 1;
        heat = COMPFG(setup, state, io, x, true, true);
        state.GNORM = euclidean(state.gradientVector, n);
    };

    if (k.restart) {
        nllsqRestart(setup, state, io, 0, nllsq);
        state.scfCount = nllsq.counters.savedScfCount;
        // The limit counts new cycles: with 40 done earlier and a limit of 100, the run may reach
        // cycle 140.
        cycleLimit += nllsq.counters.cyclesDone;
        std::copy(nllsq.x0.begin(), nllsq.x0.end(), x.begin());
        heat = nllsq.heat;
    } else {
        heat = COMPFG(setup, state, io, x, true, true);
        if (k.oneScf || n == 0) {
            finish();
            return;
        }
        nllsq.g.assign(state.gradientVector.begin(), state.gradientVector.begin() + static_cast<std::ptrdiff_t>(n));
        nllsq.ssq = dotProduct(nllsq.g.data(), nllsq.g.data(), n);
        nllsq.heat = heat;
        nllsq.counters.evaluations = 1;
        // With Q and R both the identity, the first direction is -g / (1 + g.g), a shortened
        // steepest descent step.
        setIdentity(nllsq.Q, n);
        setIdentity(nllsq.R, n);
        nllsq.d.assign(n, 0.0);
        // About 0.1 for moderate x: a norm of 10 gives (0.00001 + 0.001) * 100 = 0.101.
        nllsq.alf = (euclidean(x, n) * 1.0e-6 + 0.001) * 100.0;
    }
    // Reached with no variables only after a restart; the factor updates below need at least one.
    if (n == 0) {
        finish();
        return;
    }

    NllsqCounters& c = nllsq.counters;
    Factors J{n, nllsq.Q, nllsq.R};
    std::vector<double>& d = nllsq.d;
    const int maxOrthogonalSearches = static_cast<int>(n);
    int consecutiveOrthogonal = 0;
    for (;;) {
        ++c.cyclesDone;
        ++c.sinceOrthogonal;
        // The damping is the gradient norm, so steps are held short far from a solution and
        // approach the undamped ones as g vanishes.
        const double lambda = std::sqrt(nllsq.ssq);
        if (c.sinceOrthogonal > normalCyclesPerOrthogonalSearch) {
            // A direction orthogonal to the last one: up to a factor, a
            // column of the Householder reflection that maps it onto the first axis.
            ++c.orthogonalIndex;
            ++consecutiveOrthogonal;
            // The count rises before the test, so at most n - 1 orthogonal searches run in a row.
            // One variable has no orthogonal direction, and its first request ends the run.
            if (consecutiveOrthogonal >= maxOrthogonalSearches) {
                writeRecords(report, downhillLayout, {maxOrthogonalSearches});
                finish();
                return;
            }
            // Wraps to 2, not 1, because the first column of the reflection is parallel to d
            // itself.
            if (c.orthogonalIndex > static_cast<std::int32_t>(n)) c.orthogonalIndex = 2;
            const std::size_t axis = std::min<std::size_t>(static_cast<std::size_t>(c.orthogonalIndex), n) - 1;
            c.sinceOrthogonal = 0;
            // w and first are saved because the lines below overwrite d. For d = (3, 4), s = 5 and
            // the second axis, the result is (32, -24), and 3*32 - 4*24 = 0.
            const double s = nllsq.dnorm, w = d[axis], first = d[0];
            d[0] = (d[0] + std::copysign(s, d[0])) * w;
            for (std::size_t j = 1; j < n; ++j) d[j] *= w;
            d[axis] -= (std::abs(first) + s) * s;
        } else {
            consecutiveOrthogonal = 0;
            std::vector<double> y(n, 0.0);  // -Q^T g
            for (std::size_t kk = 0; kk < n; ++kk)
                for (std::size_t i = 0; i < n; ++i) y[kk] -= J.q(i, kk) * nllsq.g[i];
            // Minimises |J d + g|^2 + lambda^2 |d|^2; as Q is orthogonal, this becomes the
            // triangular problem with y = -Q^T g.
            d = J.dampedStep(y, lambda);
        }

        double absoluteSum = 0.0;
        for (std::size_t j = 0; j < n; ++j) absoluteSum += std::abs(d[j]);
        // A vanishing direction cannot be searched, for example when the gradient is zero at the
        // start.
        if (absoluteSum < 1.0e-20)
            stopWithError(io, formatRecords(notOptimizableLayout) + formatGeometry(setup, state, state.geometry));
        const double D = std::max(dotProduct(d.data(), d.data(), n), 1.0e-20);
        const double previousNorm = nllsq.dnorm;
        nllsq.dnorm = std::sqrt(D);
        nllsq.alf = std::min(nllsq.alf, 1.0e20);
        // Keeps alf times |d| as it was: alf = 0.5 with the norm going from 4 to 2 becomes 1. The
        // first cycle has no earlier norm to use.
        if (c.cyclesDone > 1) nllsq.alf = std::min(nllsq.alf * previousNorm / nllsq.dnorm, 1.0e30);
        if (nllsq.alf * nllsq.dnorm < 1.0e-4) nllsq.alf = 0.001 / nllsq.dnorm;

        nllsq.x0.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
        const double startSsq = nllsq.ssq;
        const LocminResult found = LOCMIN(setup, state, io, x, d, nllsq.ssq, nllsq.alf);
        c.evaluations += found.evaluations;
        const double cycleSeconds = chargeCycle(io, budget);

        if (found.ssq > startSsq) {
            // Back to the start of the cycle; the next search is orthogonal.
            std::copy(nllsq.x0.begin(), nllsq.x0.end(), x.begin());
            // The increment at the top of the loop then exceeds the limit of 3. J, g and ssq are
            // still those of the restored point, since their updates come after this branch.
            c.sinceOrthogonal = normalCyclesPerOrthogonalSearch + 1;
            nllsq.dnorm = previousNorm;
            if (2.0 * cycleSeconds < budget.timeLeft) continue;
            timeOut(setup, state, io, nllsq, x);
        }

        // Broyden's update of J for the step s = alf d: J += (dg - J s) s^T / s.s.
        nllsq.alf = found.alpha;
        // Must use the old factors and the old g, so it comes before both are replaced. After the
        // update J maps alf d exactly onto the gradient change: J = 1, d = -0.4, alf = 1 and a
        // change of -0.2 give J = 0.5.
        const std::vector<double> Jd = J.times(d);
        std::vector<double> u(n);
        for (std::size_t i = 0; i < n; ++i)
            u[i] = (found.gradient[i] - nllsq.g[i] - nllsq.alf * Jd[i]) / (nllsq.alf * D);
        J.addRankOne(u, d);
        nllsq.g = found.gradient;
        nllsq.ssq = found.ssq;
        nllsq.heat = heat = found.heat;

        if (std::sqrt(nllsq.alf * D) <= 1.0e-12 * euclidean(x, n) + 1.0e-10) {
            writeRecords(report, xTestLayout, {c.evaluations});
            finish();
            return;
        }
        const bool everyComponentSmall =
            std::all_of(nllsq.g.begin(), nllsq.g.end(), [&](double gi) { return std::abs(gi) < gradientLimit; });
        // Both tests must hold. With the default limit of 0.4 the second implies ssq < 0.16 n, so
        // the first matters only for limits above about 1.41.
        if (nllsq.ssq < 2.0 * static_cast<double>(n) && everyComponentSmall) {
            writeRecords(report, ssqTestLayout, {c.evaluations});
            finish();
            return;
        }
        // Tested after convergence, so a run that converges on its last permitted cycle counts as
        // converged.
        if (c.cyclesDone >= cycleLimit) {
            finish();
            state.exitReason = static_cast<int>(Finish::cycleLimit);
            return;
        }

        // The caps keep the numbers within the F9.1 and F6.1 fields.
        const double shownTimeLeft = std::min(budget.timeLeft, 9999999.9);
        const double gradientNorm = std::sqrt(nllsq.ssq);
        if (budget.dumpMarked) {
            writeRecords(report, restartWrittenLayout, {shownTimeLeft, gradientNorm, heat});
            budget.dumpMarked = false;
        } else {
            writeRecords(report, cycleLayout,
                         {c.cyclesDone, std::min(cycleSeconds, 9999.9), shownTimeLeft, gradientNorm, heat});
        }
        if (budget.atLastDump - budget.timeLeft > k.dumpIntervalSeconds) {
            budget.atLastDump = budget.timeLeft;
            budget.dumpMarked = true;
            // x0 still holds the start of this cycle; the dump needs the accepted point that
            // matches the updated g, Q and R.
            nllsq.x0.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
            c.savedScfCount = state.scfCount;
            nllsqRestart(setup, state, io, 2, nllsq);
        }
        // Stops while there is still time for about two cycles like the last, leaving room to
        // write the restart file.
        if (budget.timeLeft <= 2.0 * cycleSeconds) timeOut(setup, state, io, nllsq, x);
    }
}

}  // namespace quorb
