#include "optimize/line_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "common/job.h"
#include "common/output_layout.h"
#include "common/number_readers.h"
#include "energy/heat_of_formation.h"

namespace quorb {

namespace {

constexpr int interpolationSteps = 13;
constexpr double stepBoundNumerator = 0.4;
// The bound of an over-long step is stretched by this (single-precision) fraction.
constexpr double boundStretch = static_cast<double>(0.01f);
constexpr double largestTiny = 0.5;

constexpr std::string_view fullScfLayout = "('  FULL SCF CALCULATIONS:',3X,L1)";
constexpr std::string_view bracketLayout =
    "(' ---QLINMN ',/,5X,'LEFT   ...',F17.8,F17.11,/,5X,'CENTER ...',F17.8,F17.11,/,5X,'RIGHT  ...',F17.8,F17.11,/)";
constexpr std::string_view stepLayout =
    "(5X,'LEFT    ...',F17.8,F17.11,/,5X,'CENTER  ...',F17.8,F17.11,/,5X,'RIGHT   ...',F17.8,F17.11,/,5X,"
    "'NEW     ...',F17.8,F17.11,/)";
constexpr std::string_view tinyLayout = "('  TINY',F14.9)";

void deriveSettings(Job& job) {
    const JobSettings& kw = job.setup.settings;
    LineSearchSettings& s = job.state.optimizer.lineSearch;
    s = LineSearchSettings{};
    s.energyTolerance = kw.precise ? 2.0e-7 : 2.0e-5;
    if (kw.gnormWordValue) s.energyTolerance *= std::min(1.0, *kw.gnormWordValue);
    const bool force = kw.force;
    s.stepTolerance = force ? 1.0e-5 : 1.0e-4;
    const bool partlyFilled = job.setup.basis.closedLevels != job.setup.basis.lastOpenLevel;
    s.cosineThreshold = (kw.configurationInteraction || partlyFilled) ? -2.0 : 0.8;
    s.relativeAlphaTolerance = s.absoluteAlphaTolerance = force ? 1.0e-3 : 1.0e-2;
    s.debug = kw.printLineSearch;
    s.alwaysFullScf = kw.fullScfInSearches;
}

void addStep(std::vector<double>& x, const std::vector<double>& p, double step, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] += step * p[i];
}

// A step longer than bound is cut to the bound, stretched slightly.
double boundedStep(double step, double bound) {
    if (std::abs(step) <= bound) return step;
    return std::copysign(bound, step) * (1.0 + boundStretch * bound / step);
}

}  // namespace

bool lineSearchStarted(const Job& job) { return job.state.optimizer.lineSearchSerial == job.calculationSerial; }

void resumeLineSearch(Job& job) {
    deriveSettings(job);
    job.state.optimizer.lineSearchSerial = job.calculationSerial;
}

void LINMIN(Job& job, std::vector<double>& x, double& alpha, std::vector<double>& p, double& energy,
            bool& lowerFound, bool& searchConverged) {
    OptimizerState& state = job.state.optimizer;
    if (state.lineSearchSerial != job.calculationSerial) {
        deriveSettings(job);
        state.lineSearchSerial = job.calculationSerial;
        alpha = 1.0;
        job.state.searchCosine = 99.99;
    }
    const LineSearchSettings& s = state.lineSearch;
    const std::size_t n = job.state.variables.count;

    const bool fullScf = job.state.searchCosine > s.cosineThreshold || s.alwaysFullScf;
    if (s.debug) writeRecords(job.io.report(), fullScfLayout, {fullScf});

    double largestComponent = 0.0;
    for (std::size_t i = 0; i < n; ++i) largestComponent = std::max(largestComponent, std::abs(p[i]));
    const double startEnergy = energy;
    if (largestComponent == 0.0) {  // no direction to search along
        lowerFound = false;
        searchConverged = true;
        return;
    }
    const double stepBound = stepBoundNumerator / largestComponent;
    double lowestEnergy = startEnergy;

    // Bracket: X[k] step lengths, F[k] energies; order[] sorts them by step length.
    std::array<double, 3> X{}, F{};
    X[0] = 0.0;
    F[0] = startEnergy;
    X[1] = std::min(0.25 * alpha, stepBound);
    addStep(x, p, X[1], n);
    F[1] = COMPFG(job, x, fullScf, false);
    double bestEnergy = F[1];
    std::vector<double> bestPoint = x;
    double bestAlpha = X[1];
    lowestEnergy = std::min(lowestEnergy, F[1]);

    std::array<int, 3> order{};
    if (F[0] > F[1]) {
        X[2] = 2.0 * X[1];
        order = {0, 1, 2};
    } else {
        X[2] = -X[1];
        order = {2, 0, 1};
    }
    addStep(x, p, X[2] - X[1], n);
    F[2] = COMPFG(job, x, fullScf, false);
    lowestEnergy = std::min(lowestEnergy, F[2]);
    if (F[2] < bestEnergy) {
        bestEnergy = F[2];
        bestPoint = x;
        bestAlpha = X[2];
    }
    bool lowerSeen = F[2] < startEnergy;
    double previousAlpha = X[2];
    int evaluationCount = 3;

    if (s.debug) writeRecords(job.io.report(), bracketLayout, {0.0, F[0], X[1], F[1], X[2], F[2]});

    searchConverged = true;
    bool stopped = false;
    for (int step = 0; step < interpolationSteps && !stopped; ++step) {
        const double d1 = X[1] - X[2], d2 = X[2] - X[0], d3 = X[0] - X[1];
        const double denominator = d1 * d2 * d3;
        if (std::abs(denominator) <= 1.0e-20) {
            stopped = true;
            break;
        }
        // Parabola a*alpha^2 + b*alpha + c through the three points.
        const double a = -(d2 * F[1] + d1 * F[0] + d3 * F[2]) / denominator;
        const double b = (F[0] - F[1]) / d3 - (X[0] + X[1]) * a;
        const int i1 = order[0], i2 = order[1], i3 = order[2];
        double move = 0.0;
        if (a > 0.0) {  // a valley: go to the vertex
            move = boundedStep(-b / (2.0 * a) - previousAlpha, 2.0 * stepBound);
        } else {  // no valley: extrapolate away from the higher end
            const double target = F[i3] > F[i1] ? 3.0 * X[i1] - 2.0 * X[i2] : 3.0 * X[i3] - 2.0 * X[i2];
            move = boundedStep(target - previousAlpha, stepBound);
        }
        alpha = previousAlpha + move;
        if (evaluationCount > 3 && std::abs(move * largestComponent) < s.stepTolerance) {
            stopped = true;
            break;
        }

        addStep(x, p, move, n);
        const double previousEnergy = energy;
        const double newEnergy = COMPFG(job, x, fullScf, false);
        energy = newEnergy;
        lowestEnergy = std::min(lowestEnergy, newEnergy);
        if (newEnergy < bestEnergy) {
            bestEnergy = newEnergy;
            bestPoint = x;
            bestAlpha = alpha;
        }
        if (newEnergy < startEnergy) lowerSeen = true;

        if (s.debug)
            writeRecords(job.io.report(), stepLayout, {X[i1], F[i1], X[i2], F[i2], X[i3], F[i3], alpha, newEnergy});

        const double tiny = std::clamp(0.2 * (startEnergy - lowestEnergy), s.energyTolerance, largestTiny);
        if (s.debug) writeRecords(job.io.report(), tinyLayout, {tiny});

        if (lowerSeen && (std::abs(previousEnergy - newEnergy) < tiny ||
                          std::abs(alpha - previousAlpha) <=
                              s.relativeAlphaTolerance * std::abs(previousAlpha + alpha) + s.absoluteAlphaTolerance)) {
            stopped = true;
            break;
        }
        previousAlpha = alpha;

        // The new point replaces the left end, or else the right end.
        const bool replaceLeft = alpha > X[i3] || (alpha > X[i2] && newEnergy < F[i2]) ||
                                 (X[i1] < alpha && alpha < X[i2] && newEnergy > F[i2]);
        const int replaced = replaceLeft ? i1 : i3;
        X[static_cast<std::size_t>(replaced)] = alpha;
        F[static_cast<std::size_t>(replaced)] = newEnergy;

        auto compareExchange = [&](int& first, int& second) {
            if (!(X[static_cast<std::size_t>(first)] < X[static_cast<std::size_t>(second)])) std::swap(first, second);
        };
        compareExchange(order[1], order[2]);
        compareExchange(order[0], order[1]);
        compareExchange(order[1], order[2]);
        ++evaluationCount;
    }
    if (!stopped) searchConverged = false;

    x = bestPoint;
    energy = bestEnergy;
    alpha = bestAlpha;
    lowerFound = energy < startEnergy;
    if (lowerFound && alpha < 0.0) {
        alpha = -alpha;
        for (std::size_t i = 0; i < n; ++i) p[i] = -p[i];
    }
}

}  // namespace quorb
