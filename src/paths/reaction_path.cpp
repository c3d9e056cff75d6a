#include "paths/reaction_path.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/physical_constants.h"
#include "common/run_clock.h"
#include "common/stop_job.h"
#include "optimize/flepo.h"
#include "optimize/optimizer_start.h"
#include "optimize/restart_file.h"

namespace quorb {

namespace {

constexpr std::string_view restartingLayout = "(/,/,10X,' RESTARTING AT POINT',I3)";
constexpr std::string_view enterFlepoLayout = "('  ABOUT TO ENTER FLEPO FROM PATH')";
constexpr std::string_view initialPointLayout = "('  OPTIMIZED VALUES OF PARAMETERS, INITIAL POINT')";
constexpr std::string_view secondPointLayout =
    "(1X,16('*****'),/,/,17X,'REACTION COORDINATE = ',F12.4,2X,A10,19X,/,/,1X,16('*****'))";
constexpr std::string_view laterPointLayout =
    "(1X,16('*****'),/,/,19X,'REACTION COORDINATE = ',F12.4,2X,A10,19X,/,/,1X,16('*****'))";
constexpr std::string_view unstableLayout =
    "(' GEOMETRY TOO UNSTABLE FOR EXTRAPOLATION TO BE USED',/,' - THE LAST GEOMETRY IS BEING USED TO START THE "
    "NEXT',' CALCULATION')";

constexpr std::string_view noPointsLayout = "(/,/,10X,' PATH: NO POINTS FOLLOW THE INPUT VALUE')";

constexpr int lastPathPoint = 100;
constexpr std::string_view badPointLayout = "(/,/,10X,' THE RESTART FILE NAMES NO POINT OF THIS PATH')";
// Largest move of a variable that the extrapolation may propose (A or
// radians); the single-precision value of 0.2.
constexpr double largestExtrapolatedMove = 0.20000000298023224;
constexpr double reportDegreesPerRadian = 57.29577951;

// Values at or below this mark the end of the list of points.
constexpr double endOfList = -100.0;

// Point k (1-based) of the list; the entry after the last one ends it.
double pathPoint(const ReactionPath& path, int k) {
    const auto i = static_cast<std::size_t>(k - 1);
    return i < path.pathPoints.size() ? path.pathPoints[i] : -1.0e12;
}

const char* unitLabel(int slot) { return slot == 1 ? "ANGSTROMS " : "DEGREES   "; }

double shownValue(const ReactionPath& path, double value) {
    return path.pathSlot == 1 ? value : value * reportDegreesPerRadian;
}

double& reactionCoordinate(const ReactionPath& path, CalculationState& state) {
    return state.geometry.atom(path.pathAtom).coordinates[static_cast<std::size_t>(path.pathSlot - 1)];
}

std::vector<double> currentValues(const CalculationState& state) {
    std::vector<double> x(state.variables.count);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = state.variables.entries[i].value;
    return x;
}

// One optimisation at the reaction coordinate as it stands, then the
// heading of the point (when given) and its report.
void optimizePoint(const JobSetup& setup, CalculationState& state, JobIo& io, const PointReport& report,
                   std::vector<double>& x, std::string_view heading, const FormatItems& headingItems) {
    double heat = 0.0;
    FLEPO(setup, state, io, x, heat);
    for (std::size_t i = 0; i < state.variables.count; ++i) state.variables.entries[i].value = x[i];
    state.heatOfFormation = heat;
    if (!heading.empty()) writeRecords(io.report(), heading, headingItems);
    report(heat, io.clock.jobStartTime);
    io.clock.jobStartTime = cpuSeconds(io.clock);
}

// The path's place between two points: the optimiser's dump of the point
// just finished, with the history as it stands before the next point and
// that point's number stored negative (not begun).  Ends the job.
[[noreturn]] void dumpBeforePoint(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x,
                                  int point) {
    OptimizerState& st = state.optimizer;
    st.path.pointIndex = -point;
    st.counters.restartMode = RestartMode::timeUpDump;
    st.counters.savedScfCount = state.scfCount;
    st.counters.spare[0] = st.lineSearchStarted ? 1 : 0;
    st.reals.searchCosine = state.searchCosine;
    double time = cpuSeconds(io.clock) - io.clock.jobStartTime;
    double heat = state.heatOfFormation;
    optimizerRestart(setup, state, io, time, x, st.probeGradient, st.lastPoint, heat, st.counters, st.reals);
    stopWithRestartWritten(io);
}

// A stop request, or less time left than two of the longest points took:
// the path stops between points.
struct PathClock {
    double runStart = 0.0;
    double pointStart = 0.0;
    double longestPoint = 0.0;
};

bool stopBeforePoint(const JobSetup& setup, JobIo& io, PathClock& clock) {
    const bool stopRequested = checkStopRequest(io);
    const double now = cpuSeconds(io.clock);
    clock.longestPoint = std::max(clock.longestPoint, now - clock.pointStart);
    clock.pointStart = now;
    return stopRequested || setup.settings.timeLimitSeconds - (now - clock.runStart) < 2.0 * clock.longestPoint;
}

}  // namespace

double extrapolatePathValue(const std::array<double, 3>& X, const std::array<double, 3>& a, double x) {
    const auto [X0, X1, X2] = X;
    if (X1 == X2) return a[2];
    const double m = (X0 * X0 - X1 * X1) * (X1 - X2) - (X1 * X1 - X2 * X2) * (X0 - X1);
    const double C = std::abs(m) < 1.0e-8 ? 0.0 : ((X1 - X2) * (a[0] - a[1]) - (X0 - X1) * (a[1] - a[2])) / m;
    const double B = (a[1] - a[2]) / (X1 - X2) - C * (X1 + X2);
    return a[2] + B * (x - X2) + C * (x * x - X2 * X2);
}

PathEnd runReactionPath(const JobSetup& setup, CalculationState& state, JobIo& io, const PointReport& report) {
    const ReactionPath& path = setup.path;
    PathHistory& history = state.optimizer.path;
    const std::size_t n = state.variables.count;
    history = PathHistory{};
    history.variableHistory.assign(n, {0.0, 0.0, 0.0});
    std::vector<double> x = currentValues(state);

    PathClock clock{io.clock.jobStartTime, cpuSeconds(io.clock), 0.0};

    // A resumed run reads where the path stood; FLEPO's own restore at its
    // first call then brings back the interrupted optimisation.  A path
    // stopped between points starts the next point afresh from the
    // geometry of the last one, and FLEPO reads no file.
    bool resuming = false;
    if (setup.settings.restart) {
        OptimizerCounters counters;
        counters.restartMode = RestartMode::restore;
        OptimizerReals reals;
        double time = 0.0, energy = 0.0;
        std::vector<double> stored(n), probe(n), last(n);
        optimizerRestart(setup, state, io, time, stored, probe, last, energy, counters, reals);
        resuming = true;
        if (history.pointIndex < 0) {
            history.pointIndex = -history.pointIndex;
            x = stored;
            state.optimizer.started = true;
            startCpuBudget(setup.settings, state.optimizer, io);
            resuming = false;
        }
        if (history.pointIndex < 1 || history.pointIndex > lastPathPoint) stopWithError(io, formatRecords(badPointLayout));
        writeRecords(io.report(), restartingLayout, {history.pointIndex});
    }

    if (history.pointIndex < 2) {
        writeRecords(io.report(), enterFlepoLayout);
        io.clock.jobStartTime = cpuSeconds(io.clock);
        optimizePoint(setup, state, io, report, x, initialPointLayout, {});
        resuming = false;
    }

    if (history.pointIndex < 3) {
        const double second = pathPoint(path, 2);
        if (second < endOfList) stopWithError(io, formatRecords(noPointsLayout));
        reactionCoordinate(path, state) = second;
        if (history.pointIndex == 1) {
            history.coordinateHistory = {pathPoint(path, 1), pathPoint(path, 1), second};
            for (std::size_t i = 0; i < n; ++i) history.variableHistory[i][0] = history.variableHistory[i][1] = x[i];
            history.pointIndex = 2;
            if (stopBeforePoint(setup, io, clock)) dumpBeforePoint(setup, state, io, x, 2);
        }
        optimizePoint(setup, state, io, report, x, secondPointLayout,
                      {shownValue(path, second), unitLabel(path.pathSlot)});
        for (std::size_t i = 0; i < n; ++i) history.variableHistory[i][2] = x[i];
        history.pointIndex = 3;
        resuming = false;
    }

    for (; history.pointIndex <= lastPathPoint; ++history.pointIndex) {
        const double X = pathPoint(path, history.pointIndex);
        if (X < endOfList) return PathEnd::listEnded;
        // The interrupted point was extrapolated and its history shifted
        // before the dump: only the optimisation is taken up again.
        if (!resuming) {
            if (stopBeforePoint(setup, io, clock)) dumpBeforePoint(setup, state, io, x, history.pointIndex);
            bool unstable = false;
            std::vector<double> start(n);
            for (std::size_t i = 0; i < n; ++i) {
                std::array<double, 3>& a = history.variableHistory[i];
                start[i] = extrapolatePathValue(history.coordinateHistory, a, X);
                if (!(std::abs(start[i] - a[2]) <= largestExtrapolatedMove)) unstable = true;
                a[0] = a[1];
                a[1] = a[2];
            }
            for (std::size_t i = 0; i < n; ++i) x[i] = unstable ? history.variableHistory[i][2] : start[i];
            const auto& h = history.coordinateHistory;
            history.coordinateHistory = {h[1], h[2], X};
            reactionCoordinate(path, state) = X;
            // The warning belongs after the heading of its point.
            writeRecords(io.report(), laterPointLayout, {shownValue(path, X), unitLabel(path.pathSlot)});
            if (unstable) writeRecords(io.report(), unstableLayout);
        } else {
            reactionCoordinate(path, state) = X;
            writeRecords(io.report(), laterPointLayout, {shownValue(path, X), unitLabel(path.pathSlot)});
        }
        resuming = false;
        optimizePoint(setup, state, io, report, x, "", {});
        for (std::size_t i = 0; i < n; ++i) history.variableHistory[i][2] = x[i];
    }
    return PathEnd::hundredPoints;
}

}  // namespace quorb
