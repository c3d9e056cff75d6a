// LOCMIN: the line search of NLLSQ on the sum of squares of the gradient.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "common/calculation_state.h"
#include "common/dot_product.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "energy/heat_of_formation.h"
#include "optimize/nllsq.h"

namespace quorb {

namespace {

constexpr double boundNumerator = 0.005;  // largest first move of any variable
constexpr double stepTolerance = 0.0002;  // smallest useful move of any variable
constexpr double relativeAlphaTolerance = 1.0e-5;
constexpr double absoluteAlphaTolerance = 0.01;
constexpr int furtherEvaluations = 28;  // after the three bracket points

constexpr std::string_view bracketLayout =
    "(' ---LOCMIN',/,5X,'LEFT   ...',2F19.6,/,5X,'CENTER ...',2F19.6,/,5X,'RIGHT  ...',2F19.6,/,' ')";
constexpr std::string_view stepLayout =
    "(5X,'LEFT   ...',2F19.6,/,5X,'CENTER ...',2F19.6,/,5X,'RIGHT  ...',2F19.6,/,5X,'NEW    ...',2F19.6,/,' ')";
constexpr std::string_view smallStepLayout = "(' EXIT DUE TO SMALL PROJECTED STEP')";
constexpr std::string_view ratioLayout = "(' F/FLAST',F13.6)";
constexpr std::string_view absolutelySmallLayout = "(' EXIT AS STEP IS ABSOLUTELY SMALL ')";
constexpr std::string_view bottomLayout = "(' EXIT DUE TO HAVING REACHED BOTTOM')";

// A difference of step lengths that is exactly zero would divide by zero.
double nonZero(double difference) { return difference == 0.0 ? 1.0e-20 : difference; }

// Carries one search along d. x is moved in place from trial to trial, while best and bestPoint
// keep the lowest g.g evaluated so far.
struct Search {
    const JobSetup& setup;
    CalculationState& state;
    JobIo& io;
    std::vector<double>& x;
    const std::vector<double>& d;
    std::size_t n;
    LocminResult best;
    std::vector<double> bestPoint;
    bool bestSet = false;

    // g.g at x + (alpha - current) d, moving x there.
    double evaluateAt(double move, double alpha) {
        // The move is relative to wherever the last call left x, while alpha is the absolute step
        // length. A caller must pass their matching difference, or the stored alpha no longer
        // describes bestPoint.
        for (std::size_t i = 0; i < n; ++i) x[i] += move * d[i];
        const double heat = COMPFG(setup, state, io, x, true, true);
        const double ssq = dotProduct(state.gradientVector.data(), state.gradientVector.data(), n);
        ++best.evaluations;
        // The first trial is accepted whatever its value, and a later tie keeps the earlier point.
        // The gradient is copied since the next trial's evaluation reuses state.gradientVector.
        if (!bestSet || ssq < best.ssq) {
            bestSet = true;
            best.ssq = ssq;
            best.alpha = alpha;
            best.heat = heat;
            best.gradient.assign(state.gradientVector.begin(), state.gradientVector.begin() + static_cast<std::ptrdiff_t>(n));
            bestPoint = x;
        }
        return ssq;
    }
};

}  // namespace

// The entry point is not a candidate for the result, so the returned ssq can exceed the one passed
// in; NLLSQ tests for that. A positive alf is needed for the initial orders below to be sorted.
LocminResult LOCMIN(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x,
                    std::vector<double>& d, double ssq, double alf) {
    const std::size_t n = state.variables.count;
    const bool print = setup.settings.printLineSearch;
    std::ostream& report = io.report();
    Search s{setup, state, io, x, d, n, {}, {}, false};

    // The small floor keeps the division finite when d is all zeros.
    double largest = 1.0e-11;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(d[i]));
    double bound = boundNumerator / largest;

    const double entrySsq = ssq;
    std::array<double, 3> A{}, F{};  // step lengths and their g.g, by array position
    std::array<int, 3> order{};      // positions sorted by step length
    A[0] = 0.0;
    F[0] = entrySsq;
    A[1] = std::min(0.25 * alf, bound);
    F[1] = s.evaluateAt(A[1], A[1]);
    // No gain ahead means looking behind the start: with A[1] = 0.25 the third point is -0.25 and
    // the sorted positions are 2, 0, 1. Otherwise it is 0.5.
    if (F[0] <= F[1]) {
        A[2] = -A[1];
        order = {2, 0, 1};
    } else {
        A[2] = 2.0 * A[1];
        order = {0, 1, 2};
    }
    // x already stands at A[1], so only the difference is added.
    F[2] = s.evaluateAt(A[2] - A[1], A[2]);
    if (print) writeRecords(report, bracketLayout, {A[0], F[0], A[1], F[1], A[2], F[2]});

    bool found = F[1] < entrySsq || F[2] < entrySsq;
    double previousAlpha = A[2], previousSsq = F[2];
    for (int step = 0; step < furtherEvaluations; ++step) {
        // The allowance beyond the bracket triples before its first use: 0.015 / largest, then
        // 0.045 / largest.
        bound *= 3.0;
        const double d12 = nonZero(A[0] - A[1]), d23 = nonZero(A[1] - A[2]), d31 = nonZero(A[2] - A[0]);
        // Second-order coefficient of the parabola through the three points. It works on array
        // positions, so the sorted order does not matter here.
        const double curvature = -(d31 * F[1] + d23 * F[0] + d12 * F[2]) / (d23 * d31 * d12);
        const int I1 = order[0], I2 = order[1], I3 = order[2];
        double h = 0.0;
        if (curvature <= 0.0) {
            // Without a valley, go past the lower end by twice its distance from the middle: for
            // points 0, 1, 2 falling to the right the target is 3*2 - 2*1 = 4.
            const int end = F[I3] > F[I1] ? I1 : I3;
            h = 3.0 * A[end] - 2.0 * A[I2] - previousAlpha;
        } else {
            // For A = 0, 1, 2 and F = 9, 4, 1 the curvature is 1 and the vertex is -(-5 - 1) / 2 =
            // 3.
            const double vertex = -((F[0] - F[1]) / d12 - curvature * (A[1] + A[0])) / (2.0 * curvature);
            h = vertex - previousAlpha;
            if (h > 0.0) h = std::min(h, A[I3] - previousAlpha + bound);
            else if (h < 0.0) h = std::max(h, A[I1] - previousAlpha - bound);
            if (h == 0.0) break;
        }
        // The first pass is exempt, so a short first move is still evaluated.
        if (step > 0 && std::abs(h * largest) < stepTolerance) {
            if (print) writeRecords(report, smallStepLayout);
            break;
        }
        const double alpha = previousAlpha + h;
        const double newSsq = s.evaluateAt(h, alpha);
        found = found || newSsq < entrySsq;
        if (print) writeRecords(report, stepLayout, {A[I1], F[I1], A[I2], F[I2], A[I3], F[I3], alpha, newSsq});

        // The start lies in the middle of the bracket and the new point close to it.
        if (std::abs(A[I2]) <= 1.0e-10 && std::abs(alpha) / (std::abs(A[I1]) + 1.0e-15) <= 0.3333 &&
            !(0.5 * F[I2] > 2.5 * newSsq - F[I3] - F[I1])) {
            // With both ends at 10 and the middle at 8, a new value of 9.6 or more stops here, as
            // 2.5 * 9.6 - 20 = 4 = 0.5 * 8.
            s.best.converged = true;
            break;
        }
        if (print) writeRecords(report, ratioLayout, {newSsq / previousSsq});
        // The stopping tests below wait until some point beats the start and the last trial gained
        // less than 0.5 percent: 200 to 199.2 qualifies, 200 to 198 does not.
        if (found && newSsq / previousSsq > 0.995) {
            if (std::abs(alpha - previousAlpha) <=
                relativeAlphaTolerance * std::abs(alpha + previousAlpha) + absoluteAlphaTolerance) {
                if (print) writeRecords(report, absolutelySmallLayout);
                break;
            }
            // Stops when the new value lies within 5 percent of the total gain from a bracket
            // value: after falling from 200 to 100, within 5.
            const double nearest = std::min({std::abs(newSsq - F[1]), std::abs(newSsq - F[2]), std::abs(newSsq - F[0])});
            if (0.05 * (entrySsq - s.best.ssq) > nearest) {
                if (print) writeRecords(report, bottomLayout);
                break;
            }
        }
        previousAlpha = alpha;
        previousSsq = newSsq;

        // The new point replaces one end of the bracket, which is re-sorted.
        const int replaced =
            (alpha > A[I3] || (alpha > A[I2] && newSsq < F[I2]) || (A[I1] < alpha && alpha < A[I2] && newSsq > F[I2]))
                ? I1
                : I3;
        A[static_cast<std::size_t>(replaced)] = alpha;
        F[static_cast<std::size_t>(replaced)] = newSsq;
        // Only the positions in order are swapped; A and F stay put. Three exchanges sort any
        // arrangement of three.
        const auto exchange = [&](int a, int b) {
            if (!(A[static_cast<std::size_t>(order[a])] < A[static_cast<std::size_t>(order[b])]))
                std::swap(order[a], order[b]);
        };
        exchange(1, 2);
        exchange(0, 1);
        exchange(1, 2);
    }

    // x still stands at the last trial, which need not be the best one.
    x = s.bestPoint;
    LocminResult result = std::move(s.best);
    // Flipping both signs leaves alpha * d unchanged and hands NLLSQ a positive step length.
    if (result.alpha < 0.0) {
        result.alpha = -result.alpha;
        for (std::size_t i = 0; i < n; ++i) d[i] = -d[i];
    }
    return result;
}

}  // namespace quorb
