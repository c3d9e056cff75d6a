#include "optimize/line_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_settings.h"
#include "common/job_setup.h"
#include "common/molecule_basis.h"
#include "common/optimizer_state.h"
#include "common/output_layout.h"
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

void addStep(std::vector<double>& x, const std::vector<double>& p, double step, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] += step * p[i];
}

// A step longer than bound is cut to the bound, stretched slightly.
double boundedStep(double step, double bound) {
    if (std::abs(step) <= bound) return step;
    return std::copysign(bound, step) * (1.0 + boundStretch * bound / step);
}

// The three bracketing points and what the search has seen so far.
struct SearchPoints {
    std::array<double, 3> X{}, F{};  // step lengths and their energies
    std::array<int, 3> order{};      // indices of X sorted by step length
    double startEnergy = 0.0;
    double lowestEnergy = 0.0;
    double bestEnergy = 0.0;
    double bestAlpha = 0.0;
    std::vector<double> bestPoint;
    bool lowerSeen = false;
    double previousAlpha = 0.0;
    int evaluationCount = 0;

    void noteBest(const std::vector<double>& x, double alpha, double e) {
        if (e < bestEnergy) {
            bestEnergy = e;
            bestPoint = x;
            bestAlpha = alpha;
        }
    }
};

// What stays fixed along one search.
struct SearchLine {
    const LineSearchSettings& settings;
    std::size_t n;
    bool fullScf;
    double largestComponent;  // of p
    double stepBound;         // no step moves a variable by more than 0.4
};

// The first two trial points: a quarter of the previous step, then twice
// as far when it went down, or as far backwards when it went up.
SearchPoints bracket(const JobSetup& setup, CalculationState& state, JobIo& io, const SearchLine& line,
                     std::vector<double>& x, const std::vector<double>& p, double alpha, double startEnergy) {
    SearchPoints pts;
    pts.startEnergy = startEnergy;
    pts.lowestEnergy = startEnergy;
    std::array<double, 3>& X = pts.X;
    std::array<double, 3>& F = pts.F;
    X[0] = 0.0;
    F[0] = startEnergy;
    X[1] = std::min(0.25 * alpha, line.stepBound);
    addStep(x, p, X[1], line.n);
    F[1] = COMPFG(setup, state, io, x, line.fullScf, false);
    pts.bestEnergy = F[1];
    pts.bestPoint = x;
    pts.bestAlpha = X[1];
    pts.lowestEnergy = std::min(pts.lowestEnergy, F[1]);

    if (F[0] > F[1]) {
        X[2] = 2.0 * X[1];
        pts.order = {0, 1, 2};
    } else {
        X[2] = -X[1];
        pts.order = {2, 0, 1};
    }
    addStep(x, p, X[2] - X[1], line.n);
    F[2] = COMPFG(setup, state, io, x, line.fullScf, false);
    pts.lowestEnergy = std::min(pts.lowestEnergy, F[2]);
    pts.noteBest(x, X[2], F[2]);
    pts.lowerSeen = F[2] < startEnergy;
    pts.previousAlpha = X[2];
    pts.evaluationCount = 3;

    if (setup.settings.printLineSearch) writeRecords(io.report(), bracketLayout, {0.0, F[0], X[1], F[1], X[2], F[2]});
    return pts;
}

// The move from the previous step length along the parabola through the
// three points: to its vertex in a valley, else away from the higher end.
// Empty when the three points are too close to define a parabola.
std::optional<double> parabolaMove(const SearchPoints& pts, double stepBound) {
    const std::array<double, 3>& X = pts.X;
    const std::array<double, 3>& F = pts.F;
    const double d1 = X[1] - X[2], d2 = X[2] - X[0], d3 = X[0] - X[1];
    const double denominator = d1 * d2 * d3;
    if (std::abs(denominator) <= 1.0e-20) return std::nullopt;
    // Parabola a*alpha^2 + b*alpha + c through the three points.
    const double a = -(d2 * F[1] + d1 * F[0] + d3 * F[2]) / denominator;
    const double b = (F[0] - F[1]) / d3 - (X[0] + X[1]) * a;
    if (a > 0.0) return boundedStep(-b / (2.0 * a) - pts.previousAlpha, 2.0 * stepBound);
    const auto [i1, i2, i3] = pts.order;
    const double target = F[i3] > F[i1] ? 3.0 * X[i1] - 2.0 * X[i2] : 3.0 * X[i3] - 2.0 * X[i2];
    return boundedStep(target - pts.previousAlpha, stepBound);
}

// The new point replaces the left end, or else the right end; the order is
// sorted again.
void replaceEnd(SearchPoints& pts, double alpha, double newEnergy) {
    std::array<double, 3>& X = pts.X;
    std::array<int, 3>& order = pts.order;
    const int i1 = order[0], i2 = order[1], i3 = order[2];
    const bool replaceLeft = alpha > X[i3] || (alpha > X[i2] && newEnergy < pts.F[i2]) ||
                             (X[i1] < alpha && alpha < X[i2] && newEnergy > pts.F[i2]);
    const int replaced = replaceLeft ? i1 : i3;
    X[static_cast<std::size_t>(replaced)] = alpha;
    pts.F[static_cast<std::size_t>(replaced)] = newEnergy;

    auto compareExchange = [&](int& first, int& second) {
        if (!(X[static_cast<std::size_t>(first)] < X[static_cast<std::size_t>(second)])) std::swap(first, second);
    };
    compareExchange(order[1], order[2]);
    compareExchange(order[0], order[1]);
    compareExchange(order[1], order[2]);
}

// One parabolic step: evaluates the point the parabola points to and
// replaces an end of the bracket with it.  True when the search ends here
// (no parabola, a step too small, or no more change once a lower point is seen).
bool interpolationStep(const JobSetup& setup, CalculationState& state, JobIo& io, const SearchLine& line,
                       SearchPoints& pts, std::vector<double>& x, const std::vector<double>& p, double& alpha,
                       double& energy) {
    const LineSearchSettings& s = line.settings;
    const bool debug = setup.settings.printLineSearch;
    const std::optional<double> parabola = parabolaMove(pts, line.stepBound);
    if (!parabola) return true;
    const double move = *parabola;
    alpha = pts.previousAlpha + move;
    if (pts.evaluationCount > 3 && std::abs(move * line.largestComponent) < s.stepTolerance) return true;

    addStep(x, p, move, line.n);
    const double previousEnergy = energy;
    const double newEnergy = COMPFG(setup, state, io, x, line.fullScf, false);
    energy = newEnergy;
    pts.lowestEnergy = std::min(pts.lowestEnergy, newEnergy);
    pts.noteBest(x, alpha, newEnergy);
    if (newEnergy < pts.startEnergy) pts.lowerSeen = true;

    const auto [i1, i2, i3] = pts.order;
    if (debug)
        writeRecords(io.report(), stepLayout,
                     {pts.X[i1], pts.F[i1], pts.X[i2], pts.F[i2], pts.X[i3], pts.F[i3], alpha, newEnergy});

    const double tiny = std::clamp(0.2 * (pts.startEnergy - pts.lowestEnergy), s.energyTolerance, largestTiny);
    if (debug) writeRecords(io.report(), tinyLayout, {tiny});

    const double alphaTolerance =
        s.relativeAlphaTolerance * std::abs(pts.previousAlpha + alpha) + s.absoluteAlphaTolerance;
    if (pts.lowerSeen &&
        (std::abs(previousEnergy - newEnergy) < tiny || std::abs(alpha - pts.previousAlpha) <= alphaTolerance))
        return true;
    pts.previousAlpha = alpha;
    replaceEnd(pts, alpha, newEnergy);
    ++pts.evaluationCount;
    return false;
}

// Hands back the best point seen; a lower point at negative alpha turns
// the direction round.
void takeBestPoint(const SearchPoints& pts, std::size_t n, std::vector<double>& x, double& alpha,
                   std::vector<double>& p, double& energy, bool& lowerFound) {
    x = pts.bestPoint;
    energy = pts.bestEnergy;
    alpha = pts.bestAlpha;
    lowerFound = energy < pts.startEnergy;
    if (lowerFound && alpha < 0.0) {
        alpha = -alpha;
        for (std::size_t i = 0; i < n; ++i) p[i] = -p[i];
    }
}

}  // namespace

void setUpLineSearch(JobSetup& setup, OptimizerState& optimizer) {
    const JobSettings& kw = setup.settings;
    const MoleculeBasis& basis = setup.basis;
    LineSearchSettings& s = setup.lineSearch;
    s = LineSearchSettings{};
    s.energyTolerance = kw.precise ? 2.0e-7 : 2.0e-5;
    if (kw.gnormWordValue) s.energyTolerance *= std::min(1.0, *kw.gnormWordValue);
    const bool force = kw.force;
    s.stepTolerance = force ? 1.0e-5 : 1.0e-4;
    const bool partlyFilled = basis.closedLevels != basis.lastOpenLevel;
    s.cosineThreshold = (kw.configurationInteraction || partlyFilled) ? -2.0 : 0.8;
    s.relativeAlphaTolerance = s.absoluteAlphaTolerance = force ? 1.0e-3 : 1.0e-2;
    optimizer.lineSearchStarted = false;
}

void LINMIN(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x, double& alpha,
            std::vector<double>& p, double& energy, bool& lowerFound, bool& searchConverged) {
    OptimizerState& st = state.optimizer;
    if (!st.lineSearchStarted) {
        st.lineSearchStarted = true;
        alpha = 1.0;
        state.searchCosine = 99.99;
    }
    const LineSearchSettings& s = setup.lineSearch;
    const std::size_t n = state.variables.count;

    const bool fullScf = state.searchCosine > s.cosineThreshold || setup.settings.fullScfInSearches;
    if (setup.settings.printLineSearch) writeRecords(io.report(), fullScfLayout, {fullScf});

    double largestComponent = 0.0;
    for (std::size_t i = 0; i < n; ++i) largestComponent = std::max(largestComponent, std::abs(p[i]));
    if (largestComponent == 0.0) {  // no direction to search along
        lowerFound = false;
        searchConverged = true;
        return;
    }
    const SearchLine line{s, n, fullScf, largestComponent, stepBoundNumerator / largestComponent};

    SearchPoints pts = bracket(setup, state, io, line, x, p, alpha, energy);
    searchConverged = true;
    bool stopped = false;
    for (int step = 0; step < interpolationSteps && !stopped; ++step)
        stopped = interpolationStep(setup, state, io, line, pts, x, p, alpha, energy);
    searchConverged = stopped;
    takeBestPoint(pts, n, x, alpha, p, energy, lowerFound);
}

}  // namespace quorb
